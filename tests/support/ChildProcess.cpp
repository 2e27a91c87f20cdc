/*
 * Runs programs for tests and gathers their exit status and output, either from an argument list
 * with a time bound or as a shell line without one. Both ways give the child a scratch TMPDIR that
 * lives until the call returns, and both turn a wait status into the same result codes.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ScopedLog.h"

extern char** environ;

namespace orvane::test {

namespace {

int waitForChild(pid_t child, std::chrono::seconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // Polls instead of blocking so that the bound can be kept. A child that exits with 3 gives
        // 3, one ended by SIGKILL (9) gives 109.
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    // Reaps the killed child, which would otherwise stay behind as a zombie.
    waitpid(child, nullptr, 0);
    return -2;
}

// This process's environment with TMPDIR naming folder.
std::vector<std::string> environmentWithTmpdir(const std::string& folder)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
            entries.emplace_back(*entry);
    entries.push_back("TMPDIR=" + folder);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    // The pointers lead into the strings of texts, so texts must stay alive and unchanged while
    // they are used. The closing null ends the list for posix_spawn.
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildResult runChildProcess(const std::vector<std::string>& argv, std::chrono::seconds bound)
{
    ChildResult result;
    if (argv.empty())
        return result;
    ScratchDir scratch;
    const std::string outputPath = scratch.path() + "/child.log";
    // The child's TMPDIR: what the child leaves there goes when it ended.
    ScratchDir childTmp;
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWithTmpdir(childTmp.path());
    std::vector<char*> args = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open: stderr becomes a duplicate of the new stdout, so both share one file
    // offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    result.status = waitForChild(child, bound);
    std::ifstream file(outputPath);
    std::stringstream text;
    text << file.rdbuf();
    result.output = text.str();
    return result;
}

ChildResult runShellCommand(const std::string& command)
{
    ChildResult result;
    // As for runChildProcess: the command's TMPDIR goes when it ended.
    ScratchDir childTmp;
    // Exported in a statement of its own, so that it holds for the whole command, including later
    // parts of a pipeline or list.
    const std::string line = "TMPDIR='" + childTmp.path() + "'; export TMPDIR; " + command;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return result;
}

}  // namespace orvane::test
