#pragma once

#include <memory>
#include <string>
#include <vector>

class ConsoleLogger;

namespace orvane::test {

// One line of the engine log: "L:thread:microseconds:message".
struct LogLine {
    char level = 0;
    unsigned long thread = 0;
    unsigned long long time = 0;
    std::string message;
};

// Splits a log line; false when it is not in the line format.
bool parseLogLine(const std::string& line, LogLine& out);

// A mktemp -d folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// The lines of a log file, and the message parts (after "L:tid:time:") of its lines of one level.
std::vector<std::string> logFileLines(const std::string& path);
std::vector<std::string> logFileMessages(const std::string& path, char level);

// Opens the engine log in a scratch folder for the life of a test, so that
// tests can read back the lines the code under test wrote.
class ScopedLog {
public:
    ScopedLog();
    ~ScopedLog();

    const std::string& path() const { return _path; }

    // Closes the log (closing banner); later lines are dropped.
    void close();

    // The file's lines as they stand (every line is flushed when written).
    std::vector<std::string> lines() const;

    // The message parts (after "L:tid:time:") of the lines of the given level ('I' or 'E').
    std::vector<std::string> messages(char level) const;

    // Whether a line of the given level holds text.
    bool contains(char level, const std::string& text) const;

private:
    ScratchDir _dir;
    std::string _path;
    std::unique_ptr<ConsoleLogger> _logger;
};

}  // namespace orvane::test
