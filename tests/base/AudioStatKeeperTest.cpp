/*
 * Feeds small hand-made blocks to the stereo and mono level meters and checks what a read gives
 * back: clip flag, decaying maximum, hold and signed last peak. In the stereo tests blocks go in
 * through meterBlock() and readings come out through read(). A successful read uses up what its
 * channel had ready, so a second read of that channel needs another block in between. Level and
 * hold carry over from block to block, so expected values depend on which blocks came before and
 * which of them were read.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/AudioStatKeeper.h"
#include "support/LastError.h"
#include "support/StereoBuffer.h"

namespace orvane {
namespace {

using test::StereoBuffer;

struct Reading {
    bool ok = false;
    bool clip = false;
    float max = -1.0f;
    float hold = -1.0f;
    float lastPeak = -1.0f;
};

// Changes the meter: a successful call also restarts the channel's maximum and clears its clip
// flag, so an extra call alters later expectations.
Reading read(StereoAudioStatKeeper& meter, int channel)
{
    Reading r;
    r.ok = meter.getStats(channel, r.clip, r.max, r.hold, r.lastPeak);
    return r;
}

// The rate counts blocks per second, not frames: 10 ms blocks come 100 times a second. The frame
// count is taken from left, so right must be at least as long. The vectors are copies because the
// channel array holds non-const pointers.
void meterBlock(StereoAudioStatKeeper& meter, std::vector<float> left, std::vector<float> right, double rate = 100.0,
                double blockMs = 10.0)
{
    float* channels[2] = {left.data(), right.data()};
    meter.processStereo(channels, static_cast<int>(left.size()), rate, blockMs);
}

TEST(StereoAudioStatKeeper, ClipAboveThresholdStaysUntilRead)
{
    StereoAudioStatKeeper meter;
    // The two samples bracket the threshold: 1.0001 is still no clip, 1.0002 is one. The silent
    // block after them must not clear the flag.
    meterBlock(meter, {1.0001f, 0.0f}, {1.0002f, 0.0f});
    meterBlock(meter, {0.0f}, {0.0f});
    Reading left = read(meter, 0);
    Reading right = read(meter, 1);
    ASSERT_TRUE(left.ok);
    ASSERT_TRUE(right.ok);
    EXPECT_FALSE(left.clip);
    EXPECT_TRUE(right.clip);
    meterBlock(meter, {0.0f}, {0.0f});
    EXPECT_FALSE(read(meter, 1).clip);
}

TEST(StereoAudioStatKeeper, ReadsNeedANewBlockAndAValidChannel)
{
    StereoAudioStatKeeper meter;
    test::takeLastError();
    EXPECT_FALSE(read(meter, 0).ok);
    EXPECT_EQ(test::takeLastError(), "Stats are not ready");
    meterBlock(meter, {0.5f}, {0.25f});
    EXPECT_FALSE(read(meter, 2).ok);
    EXPECT_FALSE(read(meter, -1).ok);
    EXPECT_TRUE(read(meter, 0).ok);
    Reading again = read(meter, 0);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(test::takeLastError(), "Stats are not ready");
    EXPECT_EQ(again.max, -1.0f);  // untouched
    EXPECT_EQ(again.lastPeak, -1.0f);
    // The other channel is read on its own.
    Reading right = read(meter, 1);
    EXPECT_TRUE(right.ok);
    EXPECT_EQ(right.max, 0.25f);
}

TEST(StereoAudioStatKeeper, LevelHalvesEveryTenthOfASecond)
{
    // With 10 ms blocks the level is multiplied by 0.5^(10/100), about 0.933, per block; ten
    // blocks give one half, so 0.8 falls to 0.4.
    const float decay = static_cast<float>(std::pow(0.5, 10.0 / 100.0));
    EXPECT_NEAR(decay, 0.93303299f, 1e-7f);

    // Read after every block: the maximum is the decaying level itself.
    StereoAudioStatKeeper meter;
    meterBlock(meter, {0.8f}, {0.8f});
    EXPECT_EQ(read(meter, 0).max, 0.8f);
    float level = 0.8f;
    for (int k = 1; k <= 10; ++k) {
        meterBlock(meter, {0.0f}, {0.0f});
        // Multiplied step by step in float, since a single power for k blocks could round
        // differently and the check is for exact equality.
        level = level * decay;
        EXPECT_EQ(read(meter, 0).max, level) << k;
    }
    EXPECT_NEAR(level, 0.4f, 1e-6f);

    // Unread, the maximum keeps the peak.
    for (int k = 0; k < 10; ++k)
        meterBlock(meter, {0.0f}, {0.0f});
    meterBlock(meter, {0.0f}, {0.8f});
    for (int k = 0; k < 10; ++k)
        meterBlock(meter, {0.0f}, {0.0f});
    EXPECT_EQ(read(meter, 1).max, 0.8f);
}

TEST(StereoAudioStatKeeper, HoldLastsOneSecond)
{
    // Blocks of 441 frames at 44100 Hz: 10 ms.
    StereoAudioStatKeeper meter;
    std::vector<float> peak(441, 0.0f);
    peak[100] = 0.9f;
    std::vector<float> silence(441, 0.0f);
    for (int block = 0; block < 120; ++block) {
        meterBlock(meter, block == 0 ? peak : silence, silence, 100.0, 10.0);
        Reading r = read(meter, 0);
        ASSERT_TRUE(r.ok);
        // The peak's own block counts as the first 10 ms, so block 99 completes the second and
        // already reads 0, not the decayed level. Reading after each block does not shorten the
        // hold.
        EXPECT_EQ(r.hold, block <= 98 ? 0.9f : 0.0f) << block;
    }
}

TEST(StereoAudioStatKeeper, LastPeakKeepsItsSign)
{
    StereoAudioStatKeeper meter;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Left has its largest magnitude at -0.7, and the sign survives. Right has a tie of 0.5 and
    // -0.5, which the earlier sample wins.
    meterBlock(meter, {0.1f, -0.7f, 0.6f}, {0.5f, -0.5f, 0.0f});
    EXPECT_EQ(read(meter, 0).lastPeak, -0.7f);
    EXPECT_EQ(read(meter, 1).lastPeak, 0.5f);
    meterBlock(meter, {nan, 0.2f, nan}, {nan, nan, nan});
    EXPECT_EQ(read(meter, 0).lastPeak, 0.2f);
    Reading right = read(meter, 1);
    EXPECT_EQ(right.lastPeak, 0.0f);
    EXPECT_FALSE(std::isnan(right.max));
}

// Blocks long enough to be scanned several samples at a time: the reading is
// the first sample of the largest magnitude wherever it lies, NaNs never win.
struct PeakCase {
    const char* name;
    unsigned int frames;
    std::vector<std::pair<unsigned int, float>> samples;  // the rest is 0.25
    float max;
    float lastPeak;
};

TEST(StereoAudioStatKeeper, PeakOfLongBlocks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PeakCase cases[] = {
        {"first of a tie with the opposite sign", 64, {{9, -0.5f}, {2, 0.5f}, {40, -0.5f}}, 0.5f, 0.5f},
        {"tie inside one group of four", 64, {{13, -0.75f}, {14, 0.75f}}, 0.75f, -0.75f},
        {"in the last, partial group", 67, {{66, -0.9f}}, 0.9f, -0.9f},
        {"first sample", 8, {{0, -2.0f}}, 2.0f, -2.0f},
        {"NaN beside the peak", 33, {{4, nan}, {5, 0.6f}, {6, nan}, {31, nan}}, 0.6f, 0.6f},
        {"infinity", 16, {{11, -std::numeric_limits<float>::infinity()}},
         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()},
        {"tie on both sides of a chunk's end", 512, {{200, 0.5f}, {31, -0.5f}, {32, 0.5f}}, 0.5f, -0.5f},
        {"a later chunk beats an earlier record", 512, {{3, 0.4f}, {100, -0.8f}, {300, 0.8f}}, 0.8f, -0.8f},
        {"in the last, partial chunk", 70, {{64, 0.3f}, {69, -0.7f}}, 0.7f, -0.7f},
        {"a chunk of NaNs before the peak", 96, {{0, nan}, {1, nan}, {2, nan}, {3, nan}, {40, 0.3f}}, 0.3f, 0.3f},
    };
    for (const PeakCase& c : cases) {
        SCOPED_TRACE(c.name);
        StereoAudioStatKeeper meter;
        std::vector<float> left(c.frames, 0.25f), right(c.frames, 0.0f);
        for (auto [index, value] : c.samples)
            left[index] = value;
        meterBlock(meter, left, right);
        const Reading reading = read(meter, 0);
        EXPECT_EQ(reading.max, c.max);
        EXPECT_EQ(reading.hold, c.max);
        EXPECT_EQ(reading.lastPeak, c.lastPeak);
    }

    // Silence of negative zeros reads as a positive zero.
    StereoAudioStatKeeper meter;
    meterBlock(meter, std::vector<float>(40, -0.0f), std::vector<float>(40, nan));
    EXPECT_FALSE(std::signbit(read(meter, 0).lastPeak));
    EXPECT_EQ(read(meter, 1).max, 0.0f);
}

// Any length and any mix of ties, signs and NaNs: the plain loop's reading.
TEST(StereoAudioStatKeeper, PeakMatchesThePlainScan)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t seed = 12345u;
    // Lengths 1 to 80 one by one, then 87, 94 and so on to 297, which gives many different partial
    // groups and chunks at the end.
    for (unsigned int frames = 1; frames <= 300; frames += frames < 80 ? 1 : 7) {
        std::vector<float> left(frames);
        for (float& sample : left) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte picks the sample: 0 to 7 give NaN, the rest one of nine values from
            // -0.5 to 0.5. For example 17 % 9 is 8, so (8 - 4) / 8 = 0.5. The fixed seed repeats
            // the same samples on each run.
            const uint32_t pick = seed >> 24;
            // Few distinct magnitudes, so ties are common.
            sample = pick < 8 ? nan : static_cast<float>(static_cast<int>(pick % 9) - 4) / 8.0f;
        }
        float peak = 0.0f;
        for (float sample : left)
            peak = std::fabs(sample) > peak ? std::fabs(sample) : peak;
        float first = 0.0f;
        for (float sample : left)
            if (peak > 0.0f && std::fabs(sample) == peak) {
                first = sample;
                break;
            }
        StereoAudioStatKeeper meter;
        meterBlock(meter, left, std::vector<float>(frames, 0.0f));
        const Reading reading = read(meter, 0);
        ASSERT_EQ(reading.max, peak) << frames;
        // Bits are compared so that +0 and -0 count as different.
        ASSERT_EQ(std::bit_cast<uint32_t>(reading.lastPeak), std::bit_cast<uint32_t>(first)) << frames;
    }
}

TEST(StereoAudioStatKeeper, EmptyBlockDecaysAndMarksReady)
{
    StereoAudioStatKeeper meter;
    meterBlock(meter, {0.8f}, {0.8f});
    // This read restarts the maximum; without it the last check would find 0.8 instead of the
    // decayed 0.8 * 0.933.
    read(meter, 0);
    meterBlock(meter, {}, {});
    Reading r = read(meter, 0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.lastPeak, 0.0f);
    EXPECT_EQ(r.max, 0.8f * static_cast<float>(std::pow(0.5, 0.1)));
}

TEST(StereoAudioStatKeeper, ReinitClearsAllButTheLastPeak)
{
    StereoAudioStatKeeper meter;
    meterBlock(meter, {2.0f}, {-0.3f});
    meter.reinit();
    EXPECT_FALSE(read(meter, 0).ok);
    EXPECT_FALSE(read(meter, 1).ok);
    // An empty block makes both channels readable without adding a signal, so anything above 0
    // would be left over from before reinit().
    meterBlock(meter, {}, {});
    Reading left = read(meter, 0);
    ASSERT_TRUE(left.ok);
    EXPECT_FALSE(left.clip);
    EXPECT_EQ(left.max, 0.0f);
    EXPECT_EQ(left.hold, 0.0f);
    EXPECT_EQ(left.lastPeak, 0.0f);  // the empty block's
    meter.reinit();
    meterBlock(meter, {0.1f}, {0.1f});
    EXPECT_EQ(read(meter, 0).max, 0.1f);  // the level started again from 0
}

TEST(StereoAudioStatKeeper, LongBlockSetsAndClearsTheHold)
{
    StereoAudioStatKeeper meter;
    // The block itself lasts the full second, so the hold is set and runs out within one call,
    // while the maximum keeps 0.5.
    meterBlock(meter, {0.5f}, {0.5f}, 1.0, 1000.0);
    Reading r = read(meter, 0);
    EXPECT_EQ(r.hold, 0.0f);
    EXPECT_EQ(r.max, 0.5f);
}

TEST(AudioStatKeeper, MonoReadingWithItsOwnDecay)
{
    AudioStatKeeper meter;
    bool clip = true;
    float max = -1, hold = -1, lastPeak = -1;
    test::takeLastError();
    EXPECT_FALSE(meter.getStats(clip, max, hold, lastPeak));
    EXPECT_EQ(test::takeLastError(), "Stats are not ready");
    EXPECT_EQ(max, -1.0f);

    std::vector<float> block(441, 0.0f);
    block[0] = -1.5f;
    // The mono meter takes the sample rate, not blocks per second: 441 frames at 44100 Hz are 10
    // ms.
    meter.process(block.data(), 441, 44100.0, 10.0);
    ASSERT_TRUE(meter.getStats(clip, max, hold, lastPeak));
    EXPECT_TRUE(clip);
    EXPECT_EQ(max, 1.5f);
    EXPECT_EQ(hold, 1.5f);
    EXPECT_EQ(lastPeak, -1.5f);
    block[0] = 0.0f;
    meter.process(block.data(), 441, 44100.0, 10.0);
    ASSERT_TRUE(meter.getStats(clip, max, hold, lastPeak));
    // The variable still held true from the read before, so this read must have written the false.
    EXPECT_FALSE(clip);
    EXPECT_EQ(max, 1.5f * static_cast<float>(std::pow(0.5, 10.0 / 100.0)));
    meter.reinit();
    EXPECT_FALSE(meter.getStats(clip, max, hold, lastPeak));
}

}  // namespace
}  // namespace orvane
