/*
 * Reads engine log files back for tests and gives each test a log in a temporary folder of its
 * own. A search runs from contains through messages, logFileMessages and logFileLines to
 * parseLogLine, so every query reads the file again from disk. The members of ScopedLog are built
 * as folder, path, logger and destroyed in reverse, so the logger is gone before its folder is
 * removed.
 */
#include "support/ScopedLog.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/ConsoleLogger.h"

namespace orvane::test {

namespace {

// Reads the decimal digits of line from pos up to the next ':'.
bool readNumber(const std::string& line, size_t& pos, unsigned long long& value)
{
    const size_t end = line.find(':', pos);
    // An empty field, as in "I::5:text", is refused just like a missing colon.
    if (end == std::string::npos || end == pos)
        return false;
    value = 0;
    for (size_t i = pos; i < end; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(line[i] - '0');
    }
    // Steps over the colon so that the next call starts at the next field; a failed call leaves
    // pos where it was.
    pos = end + 1;
    return true;
}

}  // namespace

bool parseLogLine(const std::string& line, LogLine& out)
{
    if (line.size() < 2 || (line[0] != 'I' && line[0] != 'E') || line[1] != ':')
        return false;
    size_t pos = 2;
    unsigned long long thread = 0;
    unsigned long long time = 0;
    if (!readNumber(line, pos, thread) || !readNumber(line, pos, time))
        return false;
    // out is written only after both numbers have parsed, so a refused line leaves it untouched.
    out.level = line[0];
    out.thread = static_cast<unsigned long>(thread);
    out.time = time;
    // The message is all that follows the third colon and may hold colons itself: "I:7:120:a:b"
    // gives thread 7, time 120 and message "a:b".
    out.message = line.substr(pos);
    return true;
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which then
    // holds the real path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

ScopedLog::ScopedLog() : _path(_dir.path() + "/OrvaneEngine_x64.log"), _logger(new ConsoleLogger(_path))
{
}

ScopedLog::~ScopedLog()
{
    close();
}

void ScopedLog::close()
{
    _logger.reset();
}

std::vector<std::string> ScopedLog::lines() const
{
    return logFileLines(_path);
}

std::vector<std::string> ScopedLog::messages(char level) const
{
    return logFileMessages(_path, level);
}

std::vector<std::string> logFileLines(const std::string& path)
{
    std::vector<std::string> result;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

std::vector<std::string> logFileMessages(const std::string& path, char level)
{
    std::vector<std::string> result;
    for (const std::string& line : logFileLines(path)) {
        LogLine parsed;
        if (parseLogLine(line, parsed) && parsed.level == level)
            result.push_back(parsed.message);
    }
    return result;
}

bool ScopedLog::contains(char level, const std::string& text) const
{
    for (const std::string& message : messages(level))
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace orvane::test
