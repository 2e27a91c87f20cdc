#include "support/ScopedLog.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/ConsoleLogger.h"

namespace orvane::test {

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

ScratchDir::~ScratchDir()
{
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
        if (line.size() < 2 || line[0] != level || line[1] != ':')
            continue;
        const size_t tidEnd = line.find(':', 2);
        const size_t timeEnd = tidEnd == std::string::npos ? tidEnd : line.find(':', tidEnd + 1);
        if (timeEnd != std::string::npos)
            result.push_back(line.substr(timeEnd + 1));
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
