/*
 * Writes log lines to one file stream shared by the whole process. A line is put together in a
 * LineBuffer without the lock, then written in one go under the mutex. ConsoleLogger opens the
 * stream if there is none, and its destructor closes it. While the stream pointer is null, lines
 * are dropped.
 */
#include "base/ConsoleLogger.h"

#include <pthread.h>

#include <ctime>
#include <mutex>
#include <sstream>

#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"

// Changed under the log mutex; null means no log is open.
std::atomic<std::ofstream*> g_pluginStream{nullptr};

namespace {

// Guards writes to the stream and its closing; held for one write at a time.
std::mutex& logMutex()
{
    // Created at first use, so logging works even while other static objects are being
    // constructed.
    static std::mutex m;
    return m;
}

const char* const kDashes =
    "-------------------------------------------------------------------------------";

std::string localTimeText()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::string text = asctime_r(&local, buf) ? buf : "";
    // asctime_r ends its text with a newline, which would split the log line.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

namespace orvane::log {

void beginLine(std::ostream& out, char level)
{
    out << level << ':' << static_cast<unsigned long>(pthread_self()) << ':' << orvane::microseconds() << ':';
}

// Moves the inline text to the string and empties the inline area, so the order of characters is
// kept and there is room again.
void LineBuffer::spill()
{
    _spilled.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(_inline, _inline + sizeof(_inline));
}

LineBuffer::int_type LineBuffer::overflow(int_type c)
{
    spill();
    // The spill has just made room, so this sputc does not come back into overflow.
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

// A short line is returned straight from the inline buffer. Once something has spilled, the rest
// is moved over as well, so the text lies in one piece.
const char* LineBuffer::data()
{
    if (_spilled.empty())
        return pbase();
    spill();
    return _spilled.data();
}

std::size_t LineBuffer::size()
{
    if (_spilled.empty())
        return static_cast<std::size_t>(pptr() - pbase());
    spill();
    return _spilled.size();
}

void writeLine(const char* line, std::size_t size)
{
    std::lock_guard<std::mutex> guard(logMutex());
    // Loaded under the lock, so the stream cannot be closed and deleted during the write.
    std::ofstream* stream = g_pluginStream.load(std::memory_order_acquire);
    if (stream == nullptr)
        return;
    stream->write(line, static_cast<std::streamsize>(size));
    stream->flush();
}

void writeLine(LineBuffer& line)
{
    const char* text = line.data();
    // data has already moved any remainder, so the spill inside size appends nothing and text
    // stays valid.
    writeLine(text, line.size());
}

}  // namespace orvane::log

ConsoleLogger::ConsoleLogger(const std::string& path) : _path(path)
{
    std::ofstream* stream = nullptr;
    {
        // The block ends before the opening lines are logged, because writeLine locks the same
        // mutex and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(logMutex());
        stream = g_pluginStream.load(std::memory_order_acquire);
        if (stream == nullptr) {
            stream = new std::ofstream(_path, std::ios::out | std::ios::trunc);
            g_pluginStream.store(stream, std::memory_order_release);
        }
        if (!stream->good())
            return;
    }
    const std::string time = localTimeText();
    ORV_LOG_I(_path << " opened on: " << time);
    ORV_LOG_I(kDashes);
}

ConsoleLogger::~ConsoleLogger()
{
    const std::string time = localTimeText();
    std::ostringstream dashes;
    orvane::log::beginLine(dashes, 'I');
    dashes << kDashes << '\n';
    std::ostringstream closed;
    orvane::log::beginLine(closed, 'I');
    closed << _path << " closed on: " << time << '\n';

    // Both lines are prepared before locking and written directly, so no other line can come
    // between them and the closing.
    std::lock_guard<std::mutex> guard(logMutex());
    std::ofstream* stream = g_pluginStream.load(std::memory_order_acquire);
    if (stream == nullptr)
        return;
    *stream << dashes.str() << closed.str();
    stream->flush();
    stream->close();
    // Cleared before the delete and under the lock, so a waiting writeLine finds null rather than
    // a dead stream.
    g_pluginStream.store(nullptr, std::memory_order_release);
    delete stream;
}
