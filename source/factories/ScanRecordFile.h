#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::scan {

// The record files of the plug-in scans (scan caches, file lists, crash-guard filters): plain text,
// one record per line, fields joined by a separator, no header, no escaping. A file grows by one
// line (mode "a"), every line flushed at once, so a crash loses at most the line being written; or
// it is rewritten whole, into a new file (mode "w") that replaces the old one only when it was
// written completely, so a crash or a full disk during a rewrite leaves the old file. A reader gets every line, the last one even without a line
// feed; lines longer than kMaxLineBytes are handed over marked as over-long (their first bytes
// only) and never parsed as records.
//
// A format plugs in as a small struct with
//     using Record = ...;
//     static std::optional<Record> parse(const RecordLine& line);   // nullopt: a bad line
//     static std::string format(const Record& record);              // one line, no line feed
// and is read and written with loadRecords, saveRecords and appendRecord below.
//
// Threads: none of its own; every function runs on the caller's thread, with no lock.

inline constexpr std::size_t kMaxLineBytes = 16384;

// One line as read, without its line feed.
struct RecordLine {
    std::string text;       // at most kMaxLineBytes bytes
    bool overLong = false;  // the line was longer and is cut
};

enum class ReadOutcome { Missing, Unreadable, Read };

bool fileExists(const std::string& path);

// Calls onLine for every line of the file, in file order.
ReadOutcome readLines(const std::string& path, const std::function<void(const RecordLine&)>& onLine);

// An open record file; writes nothing when the open failed (an empty path always fails). A
// rewrite goes to path + ".new", renamed over path when the writer closes without a failed write;
// a rewrite that fails so logs an E line unless the caller reports it itself (Quiet).
class RecordWriter {
public:
    enum class Mode { Rewrite, Append };
    enum class FailureLine { Logged, Quiet };
    RecordWriter(const std::string& path, Mode mode, FailureLine failureLine = FailureLine::Logged);
    ~RecordWriter();  // closes when close was not called
    // Closes the file; a rewrite takes the file's place now. True when every line reached the
    // file (and a rewrite replaced it); false as well when the open had failed.
    bool close();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    bool isOpen() const { return _file != nullptr; }
    // Writes the line and a line feed, then flushes. A line holding a line break would become two
    // bad lines, so it is refused (false) and nothing is written.
    bool writeLine(const std::string& line);

private:
    std::FILE* _file = nullptr;
    std::string _path;     // the file a rewrite replaces; empty when appending
    std::string _newPath;  // where a rewrite is written
    FailureLine _failureLine;
};

// The fields of a line split at every separator, empty fields kept; a line without the
// separator has no fields.
std::vector<std::string> splitFields(const std::string& text, char separator);

// The fields of a line whose first field may itself hold the separator: the last count - 1
// fields are taken from the right, the first field is everything before them. Nullopt when the
// line has fewer than count - 1 separators.
std::optional<std::vector<std::string>> splitFieldsFromRight(const std::string& text, char separator,
                                                             std::size_t count);

// Joins fields [first, last) with the separator.
std::string joinFields(const std::vector<std::string>& fields, std::size_t first, std::size_t last,
                       char separator);

// Reads a decimal number the way strtol does in base 10: blanks skipped, an optional sign, the
// digits up to the first other character; no digits gives 0. Nullopt when the value lies outside
// [min, max].
std::optional<int64_t> readDecimal(std::string_view field, int64_t min, int64_t max);

// Whether the field is a whole decimal number (an optional '-' and digits only) in [min, max].
bool isWholeDecimal(std::string_view field, int64_t min, int64_t max);

// Text received from a plug-in made fit for a record field: the separator ';', CR and LF become
// blanks, so what is in memory and what is in the file agree.
std::string recordText(std::string_view text);

// Whether the text holds a line break (such a value cannot be kept in a line).
bool holdsLineBreak(std::string_view text);

// Format-driven reading and writing.
template <class Format>
ReadOutcome loadRecords(const std::string& path, const std::function<void(typename Format::Record&&)>& onRecord,
                        const std::function<void(const RecordLine&)>& onBadLine = {})
{
    return readLines(path, [&](const RecordLine& line) {
        std::optional<typename Format::Record> record;
        if (!line.overLong)
            record = Format::parse(line);
        if (record)
            onRecord(std::move(*record));
        else if (onBadLine)
            onBadLine(line);
    });
}

// True when the file holds every record now.
template <class Format, class Range, class Project>
bool saveRecords(const std::string& path, const Range& range, Project project,
                 RecordWriter::FailureLine failureLine = RecordWriter::FailureLine::Logged)
{
    RecordWriter writer(path, RecordWriter::Mode::Rewrite, failureLine);
    bool written = writer.isOpen();
    for (const auto& item : range)
        written = writer.writeLine(Format::format(project(item))) && written;
    return writer.close() && written;
}

template <class Format>
void appendRecord(const std::string& path, const typename Format::Record& record)
{
    RecordWriter writer(path, RecordWriter::Mode::Append);
    if (writer.isOpen())
        writer.writeLine(Format::format(record));
}

}  // namespace orvane::scan
