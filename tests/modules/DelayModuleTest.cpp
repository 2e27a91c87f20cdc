/*
 * Checks a stereo delay that keeps its past input in a ring whose size is a power of two. Most
 * tests send in a ramp that numbers its frames, so each output value names the input frame it came
 * from and a delay of d shows as a shift by d. Setting a delay may replace the ring at once, while
 * requestDelayTime leaves that to a later growToDelay. The counter that a test passes to run()
 * carries the numbering from one call to the next.
 */
#include <gtest/gtest.h>

#include "modules/DelayModule.h"
#include "support/StereoBuffer.h"
#include "support/TestContext.h"

namespace orvane {
namespace {

using test::StereoBuffer;
using test::TestContext;

// A ramp 1, 2, 3 ... on the left and its negative on the right, from start.
void fillRamp(StereoBuffer& buffer, int start)
{
    // Numbering starts at 1, so that a 0 in the output can only mean silence from the ring.
    for (size_t i = 0; i < buffer.left.size(); ++i) {
        buffer.left[i] = static_cast<float>(start + static_cast<int>(i) + 1);
        buffer.right[i] = -buffer.left[i];
    }
}

class StereoDelayModuleTest : public testing::Test {
protected:
    void SetUp() override { delay.init(&context, context.getDSPInfo()); }

    // Runs blocks of the ramp through the delay and returns the left output.
    std::vector<float> run(int blocks, int frames, int& counter)
    {
        // The output starts at 99, so a frame the delay leaves unwritten shows up. The right
        // channel must mirror the left, which catches channels that are swapped or read at
        // different positions.
        std::vector<float> left;
        for (int b = 0; b < blocks; ++b) {
            StereoBuffer in(frames);
            StereoBuffer out(frames, 99.0f, 99.0f);
            fillRamp(in, counter);
            counter += frames;
            delay.processStereo(in.channels(), out.channels(), frames, false);
            for (int i = 0; i < frames; ++i) {
                EXPECT_EQ(out.right[i], -out.left[i]);
                left.push_back(out.left[i]);
            }
        }
        return left;
    }

    // Declared before the delay, which is given its address, so it is destroyed after it.
    TestContext context;
    StereoDelayModule delay;
};

TEST_F(StereoDelayModuleTest, RingGrowsToThePowerOfTwoAboveTheDelay)
{
    EXPECT_EQ(delay.getRingSize(), 1u);
    // The ring is the smallest power of two strictly above the delay, so 4 needs 8. The order of
    // the rows matters, as one module takes them all: 5 after 8 still reports 16, because a ring
    // does not shrink.
    const std::pair<unsigned int, uint32_t> cases[] = {
        {0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 16}, {5, 16}, {1000, 1024}, {1024, 2048},
        {(1u << 21) - 2, 1u << 21}, {(1u << 21) + 5, 1u << 21}};
    for (const auto& [time, ring] : cases) {
        delay.setDelayTime(time);
        EXPECT_EQ(delay.getRingSize(), ring) << time;
    }
}

TEST_F(StereoDelayModuleTest, ZeroDelayPassesThroughAndLeavesTheRing)
{
    StereoBuffer in(64);
    fillRamp(in, 0);
    StereoBuffer out(64);
    delay.processStereo(in.channels(), out.channels(), 64, false);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
    StereoBuffer sum(64, 0.5f, 0.5f);
    delay.processStereo(in.channels(), sum.channels(), 64, true);
    // Frame 9 carries 10, added to the 0.5 already there; on the right 0.5 - 10 = -9.5.
    EXPECT_EQ(sum.left[9], 10.5f);
    EXPECT_EQ(sum.right[9], -9.5f);
    EXPECT_EQ(delay.getRingSize(), 1u);
}

TEST_F(StereoDelayModuleTest, DelayFiveOnANewModule)
{
    delay.setDelayTime(5);
    EXPECT_EQ(delay.getRingSize(), 8u);
    int counter = 0;
    // 48 frames go round the ring of 8 six times, so an error in wrapping would break the
    // sequence.
    const std::vector<float> out = run(3, 16, counter);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
    for (int i = 5; i < 48; ++i)
        EXPECT_EQ(out[i], static_cast<float>(i - 5 + 1)) << i;
}

TEST_F(StereoDelayModuleTest, DelayEqualToTheRingGrowsIt)
{
    delay.setDelayTime(7);
    int counter = 0;
    run(1, 32, counter);
    // In a ring of 8 a delay of 8 would land on the slot of the current frame, so the ring has to
    // grow to 16.
    delay.setDelayTime(8);
    EXPECT_EQ(delay.getRingSize(), 16u);
    // A new ring starts from zeros.
    const std::vector<float> out = run(2, 32, counter);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
    for (int i = 8; i < 64; ++i)
        EXPECT_EQ(out[i], static_cast<float>(32 + i - 8 + 1)) << i;
}

TEST_F(StereoDelayModuleTest, LoweringTheDelayKeepsTheRingAndItsContents)
{
    delay.setDelayTime(7);
    int counter = 0;
    run(1, 32, counter);
    delay.setDelayTime(3);
    EXPECT_EQ(delay.getRingSize(), 8u);
    // The first value is 32 - 3 + 1 = 30, where a delay of 7 would have given 26.
    const std::vector<float> out = run(1, 32, counter);
    // Jumps forward by four frames, without silence.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], static_cast<float>(32 + i - 3 + 1)) << i;
}

TEST_F(StereoDelayModuleTest, StopClearsTheRingsAndKeepsTheDelay)
{
    delay.setDelayTime(4);
    int counter = 0;
    run(1, 16, counter);
    delay.stop();
    EXPECT_EQ(delay.getDelayTime(), 4u);
    const std::vector<float> out = run(1, 16, counter);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(out[4], 17.0f);
}

TEST_F(StereoDelayModuleTest, InPlaceProcessing)
{
    delay.setDelayTime(2);
    StereoBuffer buffer(8);
    fillRamp(buffer, 0);
    // Each input sample has to reach the ring before the output overwrites it, or the zeros of the
    // first two frames would come back as signal.
    delay.processStereo(buffer.channels(), buffer.channels(), 8, false);
    EXPECT_EQ(buffer.left, (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(StereoDelayModuleTest, BogusDelayIsClampedToTheLongestRing)
{
    delay.setDelayTime(static_cast<unsigned int>(-256));  // a negative latency read as unsigned
    EXPECT_EQ(delay.getDelayTime(), StereoDelayModule::kMaxDelay);
    EXPECT_EQ(delay.getRingSize(), 1u << 21);
    // An impulse comes out exactly kMaxDelay frames later.
    const unsigned int frames = 32768;
    StereoBuffer in(frames);
    StereoBuffer out(frames);
    in.left[0] = 1.0f;
    unsigned int seenAt = 0;
    // Runs one block past the delay, so the impulse falls inside the loop. It is cleared after the
    // first block, since the same input buffer is sent each time.
    for (unsigned int done = 0; done < StereoDelayModule::kMaxDelay + frames; done += frames) {
        delay.processStereo(in.channels(), out.channels(), frames, false);
        in.left[0] = 0.0f;
        for (unsigned int i = 0; i < frames; ++i)
            if (out.left[i] != 0.0f)
                seenAt = done + i;
    }
    EXPECT_EQ(seenAt, StereoDelayModule::kMaxDelay);
}

TEST_F(StereoDelayModuleTest, RequestedDelayWaitsForItsRing)
{
    delay.setDelayTime(5);
    int counter = 0;
    run(1, 16, counter);
    // Asked without growing: held to the ring of 8 (delay 7) meanwhile.
    delay.requestDelayTime(20);
    EXPECT_EQ(delay.getRingSize(), 8u);
    std::vector<float> out = run(1, 16, counter);
    // Frame 17 of the ramp seen through a delay of 7 is frame 10.
    EXPECT_EQ(out[0], 16.0f + 1 - 7);
    delay.growToDelay();
    EXPECT_EQ(delay.getRingSize(), 32u);
    out = run(2, 16, counter);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
    // The grown ring starts empty, so 20 zeros come before frame 33, the first one fed after
    // growing.
    EXPECT_EQ(out[20], 33.0f);
}

TEST_F(StereoDelayModuleTest, FeedKeepsTheDelayedSignalCurrent)
{
    delay.setDelayTime(4);
    StereoBuffer in(16);
    fillRamp(in, 0);
    delay.feed(in.channels(), 16);
    int counter = 16;
    const std::vector<float> out = run(1, 16, counter);
    // The 16 frames fed without output are in the ring: frame 17 less the delay of 4 is 13.
    EXPECT_EQ(out[0], 13.0f);
    EXPECT_EQ(out[4], 17.0f);
}

}  // namespace
}  // namespace orvane
