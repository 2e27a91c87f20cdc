// A hosted plug-in that changes its channels while it renders on another
// thread: the host's thread rebuilds the buffers at its GUI idle, and the
// render never sees them half made.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "modules/VSTModule.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "test_vst/TestVSTPlaying.h"

namespace orvane {
namespace {

TEST(VSTModuleConcurrency, IOChangesAtIdleWhileTheAudioThreadRenders)
{
    test::ScratchDir dir;
    test::TestContext context(44100, 256);
    auto module = std::make_unique<VSTModule>("0", "Voice", test::installTestVST(dir.path(), "Voice-sine.so"));
    ASSERT_TRUE(module->init(&context, context.getDSPInfo())) << test::takeLastError();
    module->start();

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        float* out[2] = {left.data(), right.data()};
        std::vector<MIDIEvent> events;
        while (!stop.load()) {
            events.clear();
            if (blocks.load() % 8 == 0)
                events.push_back(MIDIEvent{0x90, 69, 100, 0, 0});
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            // Blocks longer than the module's buffers are rendered in parts.
            module->processMIDIStereo(events, nullptr, out, blocks.load() % 2 ? 512 : 256, false);
            for (float sample : left)
                if (!std::isfinite(sample) || std::fabs(sample) > 1.0f)
                    finite.store(false);
            blocks.fetch_add(1);
        }
    });
    for (int change = 0; change < 200; ++change) {
        module->callVendorSpecific(testvst::kIOChangeVendorIndex, change % 2 ? 2 : 0, nullptr, 0.0f);
        module->guiIdle(0.0);
        std::this_thread::yield();
    }
    // The render went on through the changes.
    const long before = blocks.load();
    while (blocks.load() < before + 10)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
    module->stop();
}

}  // namespace
}  // namespace orvane
