/*
 * Runs module code on one thread while the test's own thread changes or reads the same object, and
 * checks results that a lost update would alter. An atomic flag ends the looping side: the audio
 * thread raises it in the delay and meter tests, the control thread in the gain test, while the
 * listener test runs a fixed count on both sides. The final checks come after the join, once the
 * other thread has finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "base/AudioStatKeeper.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "support/StereoBuffer.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

namespace orvane {
namespace {

using test::StereoBuffer;

// The delay is changed and its ring grown on a control thread while it
// processes: every output sample is silence or an input sample from the past.
TEST(StereoDelayModuleConcurrency, GrowingWhileProcessingNeverReadsOutsideTheRing)
{
    test::TestContext context;
    StereoDelayModule delay;
    delay.init(&context, context.getDSPInfo());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};

    std::thread audio([&] {
        StereoBuffer in(256);
        StereoBuffer out(256);
        float counter = 0.0f;
        for (int block = 0; block < 4000; ++block) {
            for (int i = 0; i < 256; ++i) {
                // The counter runs on across blocks up to 4000 * 256 = 1024000, below 2^24, so a
                // float holds each value exactly and no two input samples are equal.
                in.left[i] = ++counter;
                in.right[i] = -counter;
            }
            delay.processStereo(in.channels(), out.channels(), 256, false);
            for (int i = 0; i < 256; ++i) {
                const float value = out.left[i];
                // The current input is the largest value so far, so a larger output cannot come
                // from the past; the floor test rejects a blend such as 2.5.
                const bool fromThePast = value == 0.0f || (value >= 1.0f && value <= in.left[i] && value == std::floor(value));
                if (!fromThePast || out.right[i] != -value)
                    ++bad;
            }
        }
        done.store(true);
    });
    std::mt19937 random(4);
    while (!done.load()) {
        const unsigned int time = random() % 5000;
        if (random() % 3 == 0) {
            delay.requestDelayTime(time);  // as a latency notice would
            delay.growToDelay();
        } else {
            delay.setDelayTime(time);
        }
        if (random() % 50 == 0)
            delay.stop();
    }
    audio.join();
    EXPECT_EQ(bad.load(), 0);
}

// Targets set on the host's thread are taken once per block: the last one wins.
TEST(StereoGainModuleConcurrency, LastTargetIsNeverLost)
{
    test::TestContext context;
    StereoGainModule gain;
    gain.init(&context, context.getDSPInfo());
    std::atomic<bool> done{false};
    std::thread audio([&] {
        StereoBuffer in(64, 1.0f, 1.0f);
        StereoBuffer out(64);
        while (!done.load())
            gain.processStereo(in.channels(), out.channels(), 64, false);
    });
    float last = 0.0f;
    for (int i = 1; i <= 20000; ++i) {
        // Neighbouring targets differ, so a stale one shows: 20000 % 97 is 18, which makes the
        // last target 1.8, while the one before it was 1.7.
        last = static_cast<float>(i % 97) / 10.0f;
        gain.setGain(last);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(gain.getGain(), last);
    StereoBuffer in(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    // This call takes a target that is still waiting; the next block must hold it from its first
    // sample, which equals the gain because the input is 1.0.
    gain.processStereo(in.channels(), out.channels(), 512, false);
    gain.processStereo(in.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left[0], last);
}

// Reads on the host's thread never swallow a clip or a peak metered at the
// same moment: the one loud block is reported exactly once.
TEST(AudioStatKeeperConcurrency, ReadsDoNotLoseAClipOrAPeak)
{
    for (int round = 0; round < 50; ++round) {
        StereoAudioStatKeeper meter;
        std::atomic<bool> done{false};
        // The loud block is the last of its round and moves from 500 to 1137 over the rounds, so
        // it meets the reader at varied moments.
        const int loudBlock = 500 + round * 13;
        std::thread audio([&] {
            StereoBuffer quiet(64, 0.5f, 0.5f);
            StereoBuffer loud(64, 2.0f, -2.0f);
            for (int block = 0; block <= loudBlock; ++block)
                meter.processStereo(block == loudBlock ? loud.channels() : quiet.channels(), 64, 689.0, 1.45);
            done.store(true);
        });
        int clips = 0;
        int peaks = 0;
        auto readBoth = [&] {
            for (int channel = 0; channel < 2; ++channel) {
                bool clip = false;
                float max = 0, hold, peak;
                if (meter.getStats(channel, clip, max, hold, peak)) {
                    clips += clip ? 1 : 0;
                    peaks += max == 2.0f ? 1 : 0;
                }
            }
        };
        while (!done.load())
            readBoth();
        audio.join();
        // Picks up what was metered after the loop's last read. Each channel counts once, hence 2:
        // a lost report gives less, a repeated one more.
        readBoth();
        EXPECT_EQ(clips, 2) << round;
        EXPECT_EQ(peaks, 2) << round;
    }
}

// Listeners come and go while a module announces changes from another thread.
TEST(ModuleConcurrency, ListenersChangeWhileNoticesRun)
{
    struct Counter : LatencyChangeListener {
        void latencyChanged(int, unsigned int) override { ++calls; }
        void tailChanged(int, unsigned int) override { ++calls; }
        std::atomic<int> calls{0};
    };
    test::LatencyEffect module(0);
    Counter steady;
    Counter moving;
    module.addLatencyChangeListener(&steady, 1);
    std::thread notices([&] {
        for (int i = 0; i < 5000; ++i)
            module.changeLatency(static_cast<unsigned int>(i));
    });
    for (int i = 0; i < 5000; ++i) {
        module.addLatencyChangeListener(&moving, i);
        module.removeLatencyChangeListener(&moving);
    }
    notices.join();
    // Both callbacks count, so 5000 means one call per change and no tail notice; the count of
    // moving depends on timing and is not checked.
    EXPECT_EQ(steady.calls.load(), 5000);
}

}  // namespace
}  // namespace orvane
