#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/AlsaNullConfig.h"
#include "support/JackServer.h"

extern char** environ;

namespace orvane::test {
namespace {

// Runs the child against a fresh server it kills; the child's every step must
// return in time, and the child itself must end.
int runChild(const std::string& mode)
{
    AlsaNullConfig alsa;
    JackServer::Options options;
    options.name = "orvtest-killed-by-bounded-stop";
    JackServer server(options);
    if (!server.ready())
        return -1;
    const std::string pid = std::to_string(server.pid());
    const char* argv[] = {BOUNDED_STOP_CHILD, pid.c_str(), mode.c_str(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, BOUNDED_STOP_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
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
    EXPECT_EQ(runChild("at-once"), 0);
}

TEST(BoundedStop, StopAfterTheDeathIsNoticedNeverTouchesTheLibrary)
{
    EXPECT_EQ(runChild("noticed"), 0);
}

}  // namespace
}  // namespace orvane::test
