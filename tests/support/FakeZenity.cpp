/*
 * Puts a shell script in place of the dialog program and talks to it through files in a scratch
 * folder. The script writes its arguments to argv and replies from answer and status; environment
 * changes are undone by the destructor.
 */
#include "support/FakeZenity.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::test {

FakeZenity::FakeZenity()
{
    const std::string script = _dir.path() + "/zenity";
    // Each start empties argv first, so only the latest one is kept. Arguments end in a zero byte,
    // which lets spaces and line breaks inside them survive.
    std::ofstream(script) << "#!/bin/sh\n"
                             "dir=\"$(dirname \"$0\")\"\n"
                             ": > \"$dir/argv\"\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$dir/argv\"; done\n"
                             "cat \"$dir/answer\" 2>/dev/null\n"
                             "exit \"$(cat \"$dir/status\" 2>/dev/null || echo 1)\"\n";
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    setEnv("PATH", _dir.path() + ":" + (path ? path : "/usr/bin:/bin"));
    setEnv("DISPLAY", std::string(":97"));
    // Until the test says otherwise, a start prints nothing and exits with 1.
    answer("", 1);
}

FakeZenity::~FakeZenity()
{
    for (const auto& [name, value] : _saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void FakeZenity::setEnv(const char* name, const std::optional<std::string>& value)
{
    // Only the first change saves the old value; a second would save the fake's own setting and
    // restore that.
    if (!_saved.count(name)) {
        const char* old = std::getenv(name);
        _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The reply stays in force for every start until the next call.
void FakeZenity::answer(const std::string& output, int status)
{
    std::ofstream(_dir.path() + "/answer", std::ios::binary) << output;
    std::ofstream(_dir.path() + "/status") << status << "\n";
}

std::optional<std::vector<std::string>> FakeZenity::lastArguments() const
{
    std::ifstream in(_dir.path() + "/argv", std::ios::binary);
    // No file means no start, whereas an empty file gives an empty list: started without
    // arguments.
    if (!in)
        return std::nullopt;
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(all.substr(start, end - start));
    return args;
}

void FakeZenity::forgetStarts()
{
    ::unlink((_dir.path() + "/argv").c_str());
}

}  // namespace orvane::test
