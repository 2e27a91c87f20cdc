#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

// What a program run as a child process gave.
struct ChildResult {
    // Its exit code; 100 + the signal when a signal ended it; -1 when it could
    // not be started; -2 when it outlived the bound (it is killed then).
    int status = -1;
    std::string output;  // what it wrote to stdout and stderr
};

// Runs argv[0] with argv and this process's environment, waiting at most bound.
ChildResult runChildProcess(const std::vector<std::string>& argv,
                            std::chrono::seconds bound = std::chrono::seconds(90));

// Runs a shell command line and collects what it writes to stdout (a command that wants its
// stderr too says 2>&1), waiting for its end; the status as runChildProcess gives it.
ChildResult runShellCommand(const std::string& command);

}  // namespace orvane::test
