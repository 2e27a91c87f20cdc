#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "OrvaneEngineManager.h"
#include "graph/FXStrip.h"
#include "support/StereoBuffer.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

namespace orvane {
namespace {

using test::LatencyEffect;
using test::StereoBuffer;

constexpr float kCentre = 0.70710677f;

// Stands for the graph: remembers the last sums it heard.
class LastSumListener : public FXStripLatencyChangeListener {
public:
    void fxStripLatencyChanged(int, unsigned int samples) override { latency.store(samples); }
    void fxStripTailChanged(int, unsigned int samples) override { tail.store(samples); }
    std::atomic<unsigned int> latency{0};
    std::atomic<unsigned int> tail{0};
};

// The render tries the graph lock once per block, as the graph's render does;
// effects are added and removed under it; gain, pan, bypass and meter requests
// come from the host's thread without it; latency notices come from a plug-in
// thread of their own.
TEST(FXStripConcurrency, ControlsNoticesAndRemovalsDuringProcessing)
{
    // The engine manager exists before any thread reaches it, as in the engine: failed meter
    // reads and removals below set its last error from two threads at once.
    EngineManager::getInstance();
    test::TestContext context(44100, 256);
    FXStrip strip(4, &context, context.getDSPInfo(), 10000);
    LastSumListener listener;
    strip.addFXStripLatencyChangeListener(&listener, 10000);
    auto* steadyA = new LatencyEffect(10, 100);
    auto* steadyB = new LatencyEffect(20, 0);
    strip.addEffect(0, steadyA);
    strip.addEffect(1, steadyB);

    std::mutex graphLock;
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0};

    std::thread render([&] {
        StereoBuffer in(256, 1.0f, 1.0f);
        StereoBuffer out(256);
        while (!done.load()) {
            std::unique_lock<std::mutex> lock(graphLock, std::try_to_lock);
            if (!lock.owns_lock())
                continue;
            strip.processStereo(nullptr, 0.0, in.channels(), out.channels(), 256, false);
            ++rendered;
        }
    });
    std::thread notices([&] {
        std::mt19937 random(1);
        for (int i = 0; i < 3000 || (rendered.load() < 2000 && i < 1000000); ++i) {
            steadyA->changeLatency(random() % 600);
            steadyB->changeTail(random() % 600);
        }
    });
    std::thread structure([&] {
        std::mt19937 random(2);
        for (int i = 0; i < 400 || (rendered.load() < 2000 && i < 1000000); ++i) {
            std::lock_guard<std::mutex> lock(graphLock);
            const int position = 2 + static_cast<int>(random() % 2);
            if (!strip.removeEffect(position))
                strip.addEffect(position, new LatencyEffect(random() % 300, random() % 300));
        }
    });

    std::mt19937 random(3);
    float lastGain = 1.0f;
    bool lastBypass = false;
    for (int i = 0; i < 3000 || (rendered.load() < 2000 && i < 1000000); ++i) {
        lastGain = static_cast<float>(random() % 100) / 50.0f;
        strip.setPreGain(lastGain);
        strip.setPan(static_cast<float>(random() % 100) / 99.0f);
        lastBypass = random() % 2 == 0;
        strip.setBypass(lastBypass);
        EXPECT_EQ(strip.isBypassed(), lastBypass);
        EXPECT_EQ(strip.getPreGain(), lastGain);
        bool clip;
        float max, hold, peak;
        strip.getAudioStat(static_cast<int>(random() % 2), clip, max, hold, peak);
        if (i % 100 == 0)
            strip.enableAudioStat(true);
    }
    notices.join();
    structure.join();
    done.store(true);
    render.join();
    EXPECT_GT(rendered.load(), 0);

    // Every change was followed by a sum over the effects present; the last
    // notice told the final sums.
    unsigned int latency = 0;
    unsigned int tail = 0;
    for (int position = 0; position < 4; ++position) {
        if (Module* effect = strip.findEffect("test", position)) {
            latency += effect->getLatency();
            tail += effect->getTail();
        }
    }
    EXPECT_EQ(strip.getLatency(), latency);
    EXPECT_EQ(strip.getTail(), tail);
    EXPECT_EQ(listener.latency.load(), latency);
    EXPECT_EQ(listener.tail.load(), tail);

    // No request was lost: the strip settles on the last gain and bypass state.
    strip.setPan(0.5f);
    strip.setBypass(lastBypass);
    strip.updateBypassDelay();
    StereoBuffer in(256, 1.0f, 1.0f);
    StereoBuffer out(256);
    for (int i = 0; i < 40; ++i)
        strip.processStereo(nullptr, 0.0, in.channels(), out.channels(), 256, false);
    EXPECT_EQ(strip.isBypassed(), lastBypass);
    EXPECT_NEAR(out.left[255], lastGain * kCentre, 1e-6f);
    EXPECT_NEAR(out.right[0], lastGain * kCentre, 1e-6f);
}

}  // namespace
}  // namespace orvane
