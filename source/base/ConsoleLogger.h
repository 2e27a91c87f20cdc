#pragma once

#include <atomic>
#include <cstddef>
#include <fstream>
#include <streambuf>
#include <string>

// The open engine log; null while no log is open. Lines are written through
// the macros of ConsoleLoggerMacro.h.
extern std::atomic<std::ofstream*> g_pluginStream;

// Opens the engine log with its opening banner and closes it with the closing
// banner. The engine manager owns exactly one.
class ConsoleLogger {
public:
    explicit ConsoleLogger(const std::string& path);
    ~ConsoleLogger();

    ConsoleLogger(const ConsoleLogger&) = delete;
    ConsoleLogger& operator=(const ConsoleLogger&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

namespace orvane::log {

// Collects one line on the writer's stack, so that a line costs no heap memory
// (the audio thread writes lines too); only a line longer than the buffer
// spills its excess to the heap.
class LineBuffer : public std::streambuf {
public:
    LineBuffer() { setp(_inline, _inline + sizeof(_inline)); }

    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // The whole line; valid until the next output.
    const char* data();
    std::size_t size();

protected:
    int_type overflow(int_type c) override;

private:
    void spill();

    char _inline[1024];
    std::string _spilled;
};

// Writes one finished line and flushes it, holding the log's lock only for the
// write; drops it while no log is open.
void writeLine(const char* line, std::size_t size);
void writeLine(LineBuffer& line);

// Starts a line: level, thread id, microseconds since boot, each followed by ':'.
void beginLine(std::ostream& out, char level);

}  // namespace orvane::log
