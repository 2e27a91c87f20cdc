/*
 * Reads and writes line-based record files and converts single fields between text and values.
 * Reading pulls the file through a fixed chunk buffer, reassembles lines across chunk borders and
 * hands each to a callback before the next is built. Writing goes through a writer that owns its
 * stream: lines are flushed one by one, and closing decides whether a rewrite takes the old file's
 * place. The field helpers keep no state; the writer uses two of them to refuse a line and to log
 * it on one line.
 */
#include "factories/ScanRecordFile.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"

namespace orvane::scan {

bool fileExists(const std::string& path)
{
    struct stat status;
    // True for anything stat can reach, a directory included, so readLines checks the file type
    // itself.
    return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

ReadOutcome readLines(const std::string& path, const std::function<void(const RecordLine&)>& onLine)
{
    if (!fileExists(path))
        return ReadOutcome::Missing;
    std::FILE* file = std::fopen(path.c_str(), "r");
    struct stat status;
    // Opening a directory for reading can succeed, so the type is taken from the open stream;
    // anything but a regular file ends as Unreadable.
    if (file != nullptr && (::fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr)
        return ReadOutcome::Unreadable;

    RecordLine line;
    bool pending = false;  // bytes of an unfinished line were read
    char chunk[4096];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0)
            break;
        std::size_t start = 0;
        while (start < got) {
            const void* found = std::memchr(chunk + start, '\n', got - start);
            const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - chunk) : got;
            // Counts what earlier chunks already added. A line of exactly 16384 bytes fits; with
            // one byte more, the piece exceeds the room, the excess is dropped and the line is
            // marked, while scanning goes on to its line feed.
            const std::size_t room = kMaxLineBytes - line.text.size();
            const std::size_t piece = end - start;
            if (piece > room) {
                line.text.append(chunk + start, room);
                line.overLong = true;
            } else {
                line.text.append(chunk + start, piece);
            }
            pending = true;
            if (found == nullptr)
                break;
            onLine(line);
            line = RecordLine{};
            pending = false;
            start = end + 1;
        }
    }
    // A read error ends the file where it stands; what was read counts.
    if (pending)
        onLine(line);
    std::fclose(file);
    return ReadOutcome::Read;
}

RecordWriter::RecordWriter(const std::string& path, Mode mode, FailureLine failureLine) : _failureLine(failureLine)
{
    if (path.empty())
        return;
    if (mode == Mode::Append) {
        _file = std::fopen(path.c_str(), "a");
        return;
    }
    // Only a rewrite sets the two paths; close tells the modes apart by the empty _newPath.
    _path = path;
    _newPath = path + ".new";
    _file = std::fopen(_newPath.c_str(), "w");
}

RecordWriter::~RecordWriter() { close(); }

bool RecordWriter::close()
{
    if (_file == nullptr)
        return false;
    // The error flag is sticky, so it covers every earlier write, and it must be read before
    // fclose ends the stream.
    const bool written = std::ferror(_file) == 0;
    const bool closed = std::fclose(_file) == 0;
    // Makes a second close, or the destructor after close, return false without touching the
    // stream again.
    _file = nullptr;
    if (_newPath.empty())
        return written && closed;
    if (!written || !closed || std::rename(_newPath.c_str(), _path.c_str()) != 0) {
        if (_failureLine == FailureLine::Logged)
            ORV_LOG_E("Scan record file not rewritten, the old one stays: " << _path);
        std::remove(_newPath.c_str());
        return false;
    }
    return true;
}

bool RecordWriter::writeLine(const std::string& line)
{
    if (_file == nullptr)
        return false;
    if (holdsLineBreak(line)) {
        ORV_LOG_E("Scan record not written, it holds a line break: " << recordText(line));
        return false;
    }
    // Results are not checked here: true means the line was accepted, and a failed write shows up
    // in close.
    std::fwrite(line.data(), 1, line.size(), _file);
    std::fputc('\n', _file);
    std::fflush(_file);
    return true;
}

std::vector<std::string> splitFields(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    KSimpleStringTokenizer(text, std::string(1, separator), fields);
    return fields;
}

std::optional<std::vector<std::string>> splitFieldsFromRight(const std::string& text, char separator,
                                                             std::size_t count)
{
    if (count == 0)
        return std::nullopt;
    std::vector<std::string> fields(count);
    std::size_t end = text.size();
    for (std::size_t field = count - 1; field > 0; --field) {
        // At end 0, end - 1 would wrap round and search the whole text again. For "a;b;7;9" with
        // count 3, the loop takes "9", then "7", and leaves "a;b" as the first field.
        const std::size_t found = end == 0 ? std::string::npos : text.rfind(separator, end - 1);
        if (found == std::string::npos)
            return std::nullopt;
        fields[field] = text.substr(found + 1, end - found - 1);
        end = found;
    }
    fields[0] = text.substr(0, end);
    return fields;
}

std::string joinFields(const std::vector<std::string>& fields, std::size_t first, std::size_t last,
                       char separator)
{
    std::string joined;
    for (std::size_t i = first; i < last && i < fields.size(); ++i) {
        // Tests the index, not whether joined is empty, so an empty first field keeps its
        // separator: "" and "b" give ";b".
        if (i != first)
            joined += separator;
        joined += fields[i];
    }
    return joined;
}

std::optional<int64_t> readDecimal(std::string_view field, int64_t min, int64_t max)
{
    std::size_t at = 0;
    while (at < field.size() && (field[at] == ' ' || (field[at] >= '\t' && field[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) {
        negative = field[at] == '-';
        ++at;
    }
    // Accumulated as a negative number, so that the smallest int64 fits.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at) {
        const int digit = field[at] - '0';
        // Checks before multiplying, as signed overflow is undefined. At -922337203685477580 a
        // digit 8 still fits and gives the lowest int64; a 9 is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest int64 has no positive counterpart, so it is valid only with a minus sign.
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

bool isWholeDecimal(std::string_view field, int64_t min, int64_t max)
{
    std::size_t at = field.empty() || field[0] != '-' ? 0 : 1;
    // Catches both an empty field and a lone "-", which readDecimal would read as 0.
    if (at == field.size())
        return false;
    for (std::size_t i = at; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9')
            return false;
    return readDecimal(field, min, max).has_value();
}

std::string recordText(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean)
        if (c == ';' || c == '\r' || c == '\n')
            c = ' ';
    return clean;
}

bool holdsLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace orvane::scan
