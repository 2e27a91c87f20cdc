#pragma once

#include <atomic>
#include <fstream>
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

// Writes one finished line and flushes it, holding the log's lock only for the
// write; drops it while no log is open.
void writeLine(const std::string& line);

// Starts a line: level, thread id, microseconds since boot, each followed by ':'.
void beginLine(std::ostream& out, char level);

}  // namespace orvane::log
