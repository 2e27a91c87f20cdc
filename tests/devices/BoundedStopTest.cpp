#include <gtest/gtest.h>

#include <string>

#include "support/AlsaNullConfig.h"
#include "support/ChildProcess.h"
#include "support/JackServer.h"

namespace orvane::test {
namespace {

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
    const ChildResult child = runChildProcess({BOUNDED_STOP_CHILD, std::to_string(server.pid()), mode});
    output = child.output;
    return child.status;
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

// A plug-in whose processing hangs keeps an offline block from ending, on the audio thread or on a
// DSP worker: each change that waits for the block is refused within its bound, with its text, and
// happens once the block ends.
class HangingBlock : public testing::TestWithParam<const char*> {};

TEST_P(HangingBlock, TheChangeIsRefusedInTimeAndHappensOnceTheBlockEnds)
{
    const ChildResult child = runChildProcess({HANGING_BLOCK_CHILD, GetParam()}, std::chrono::seconds(120));
    EXPECT_EQ(child.status, 0) << child.output;
}

INSTANTIATE_TEST_SUITE_P(Changes, HangingBlock, testing::Values("remove", "stop", "shutdown", "settings", "offline", "workers",
                                                         "workersplaying", "effect", "sendeffect"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace orvane::test
