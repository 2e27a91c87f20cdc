#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/AlsaNullConfig.h"
#include "support/JackServer.h"
#include "support/ScopedLog.h"

extern char** environ;

namespace orvane::test {
namespace {

int waitForChild(pid_t child);

// Runs the child against a fresh server it kills; the child's every step must
// return in time, and the child itself must end. output: what it printed.
int runChild(const std::string& mode, std::string& output)
{
    AlsaNullConfig alsa;
    JackServer::Options options;
    options.name = "orvtest-killed-by-bounded-stop";
    JackServer server(options);
    if (!server.ready()) {
        output = server.log();
        return -1;
    }
    ScratchDir scratch;
    const std::string outputPath = scratch.path() + "/child.log";
    const std::string pid = std::to_string(server.pid());
    const char* argv[] = {BOUNDED_STOP_CHILD, pid.c_str(), mode.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, BOUNDED_STOP_CHILD, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    const int status = waitForChild(child);
    std::ifstream file(outputPath);
    std::stringstream text;
    text << file.rdbuf();
    output = text.str();
    return status;
}

// The child's exit code; 100 + signal when a signal ended it; -2 when it hung.
int waitForChild(pid_t child)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -2;  // hung
}

TEST(BoundedStop, StopBeforeTheDeathIsNoticedReturnsWithinTheBound)
{
    std::string output;
    EXPECT_EQ(runChild("at-once", output), 0) << output;
}

TEST(BoundedStop, StopAfterTheDeathIsNoticedNeverTouchesTheLibrary)
{
    std::string output;
    EXPECT_EQ(runChild("noticed", output), 0) << output;
}

}  // namespace
}  // namespace orvane::test
