/*
 * Checks the gain and pan modules, which share one ramp mechanism: a setter publishes a target,
 * the next block picks it up, and the gain in force moves there in equal steps over
 * builtInRampLength frames. A new module starts from silence, so many tests first run a block
 * longer than the ramp to settle it before they measure. Constant inputs of 1 make the output
 * equal the gain itself. The later tests cover the shortcuts for steady gains, the return value of
 * a send and the peak scan made while writing, each of which must agree with the plain path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "modules/GainModule.h"
#include "modules/PanModule.h"
#include "support/StereoBuffer.h"
#include "support/TestContext.h"

namespace orvane {
namespace {

using test::StereoBuffer;
using test::TestContext;

// A rate and the ramp length wanted there. At 48000 Hz, 48000 × 256 / 44100 = 278.6 rounds up to
// 279.
struct RampCase {
    int rate;
    uint32_t length;
};

// ceil(rate × 256 / 44100) at every accepted rate.
const RampCase kRampLengths[] = {{22050, 128}, {44100, 256}, {48000, 279}, {64000, 372},
                                 {88200, 512}, {96000, 558}, {176400, 1024}, {192000, 1115}};

// A module of each kind, initialised at 44100 Hz.
class BuiltInModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        gain.init(&context, context.getDSPInfo());
        pan.init(&context, context.getDSPInfo());
    }

    // Declared before the modules that are given its address, so it is destroyed after them.
    TestContext context;
    StereoGainModule gain;
    StereoPanModule pan;
};

TEST(StereoGainModule, RampLengthAtEveryAcceptedRate)
{
    for (const RampCase& c : kRampLengths) {
        SCOPED_TRACE(c.rate);
        TestContext context(c.rate, 2048);
        EXPECT_EQ(builtInRampLength(context.getDSPInfo()), c.length);

        // A new module fades in from silence to unity over exactly one ramp.
        StereoGainModule gain;
        gain.init(&context, context.getDSPInfo());
        // 2048 frames hold the longest ramp, 1115, and leave a steady part to check behind it.
        StereoBuffer in(2048, 1.0f, -1.0f);
        StereoBuffer out(2048);
        gain.processStereo(in.channels(), out.channels(), 2048, false);
        EXPECT_EQ(out.left[0], 0.0f);
        for (uint32_t k = 1; k < c.length; ++k) {
            ASSERT_GT(out.left[k], out.left[k - 1]) << k;
            ASSERT_LT(out.left[k], 1.0f) << k;
            ASSERT_EQ(out.right[k], -out.left[k]) << k;
        }
        // Frame k has gain k / length, so the last ramp frame is one step short of unity: 278/279
        // at 48000 Hz. The tolerance is for steps such as 1/279, which a float cannot hold
        // exactly.
        EXPECT_NEAR(out.left[c.length - 1], (c.length - 1.0) / c.length, 1e-5);
        for (uint32_t k = c.length; k < 2048; ++k)
            ASSERT_EQ(out.left[k], 1.0f) << k;
        // Power-of-two lengths step exactly.
        if ((c.length & (c.length - 1)) == 0) {
            for (uint32_t k = 0; k < c.length; ++k)
                ASSERT_EQ(out.left[k], static_cast<float>(k) / c.length) << k;
        }
    }
}

TEST_F(BuiltInModuleTest, GainFadeInThenSteadyAt44100)
{
    StereoBuffer in(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    gain.processStereo(in.channels(), out.channels(), 512, false);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(out.left[k], k / 256.0f) << k;
    for (int k = 256; k < 512; ++k)
        ASSERT_EQ(out.left[k], 1.0f) << k;
    gain.processStereo(in.channels(), out.channels(), 512, false);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(out.right[k], 1.0f) << k;
}

TEST_F(BuiltInModuleTest, GainShortBlocksKeepRamping)
{
    StereoBuffer in(64, 1.0f, 1.0f);
    StereoBuffer out(64);
    // Four blocks of 64 make up one ramp of 256. The position must carry over between calls: frame
    // 10 of block 2 has gain 138/256.
    for (int block = 0; block < 4; ++block) {
        gain.processStereo(in.channels(), out.channels(), 64, false);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(out.left[k], (block * 64 + k) / 256.0f) << block << ":" << k;
    }
    gain.processStereo(in.channels(), out.channels(), 64, false);
    EXPECT_EQ(out.left[0], 1.0f);
}

TEST_F(BuiltInModuleTest, GainNewTargetRestartsFromTheGainReached)
{
    StereoBuffer in(128, 1.0f, 1.0f);
    StereoBuffer out(128);
    gain.processStereo(in.channels(), out.channels(), 128, false);  // reaches 0.5
    gain.setGain(0.0f);
    // The getter gives the new target at once, although the gain in force is still 0.5 until the
    // next block starts.
    EXPECT_EQ(gain.getGain(), 0.0f);
    StereoBuffer ones(512, 1.0f, 1.0f);
    StereoBuffer ramp(512);
    gain.processStereo(ones.channels(), ramp.channels(), 512, false);
    // From 0.5 down to 0 in steps of 0.5/256 over a full ramp.
    EXPECT_EQ(ramp.left[0], 0.5f);
    // Half of the ramp is done: 0.5 - 128 × 0.5/256 = 0.25. A ramp that began again from 1 would
    // give 0.5 here.
    EXPECT_EQ(ramp.left[128], 0.25f);
    EXPECT_GT(ramp.left[255], 0.0f);
    EXPECT_EQ(ramp.left[256], 0.0f);
}

TEST_F(BuiltInModuleTest, GainSetGainTwiceStartsOneRampAndTargetIsReported)
{
    StereoBuffer in(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    gain.processStereo(in.channels(), out.channels(), 512, false);

    gain.setGain(1.0f);  // the current target: nothing
    gain.processStereo(in.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left[0], 1.0f);

    gain.setGain(0.5f);
    gain.setGain(0.5f);
    // NaN is ignored and leaves the target at 0.5. If it got in, the samples that follow would
    // become NaN.
    gain.setGain(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(gain.getGain(), 0.5f);
    StereoBuffer first(64);
    gain.processStereo(in.channels(), first.channels(), 64, false);
    EXPECT_EQ(gain.getGain(), 0.5f);  // the target, not the gain in force
    EXPECT_EQ(first.left[0], 1.0f);
    // The first frame keeps the old gain, so frame 63 is 63 steps down, at about 0.877.
    EXPECT_EQ(first.left[63], 1.0f - 63 * (0.5f / 256));
    gain.processStereo(in.channels(), out.channels(), 512, false);
    // The block before used 64 frames of the ramp, so index 191 is ramp frame 255, one step above
    // the target, and 192 is the first frame on it.
    EXPECT_EQ(out.left[191], 0.5f + 0.5f / 256);
    EXPECT_EQ(out.left[192], 0.5f);
}

TEST_F(BuiltInModuleTest, GainAccumulatesAndWorksInPlace)
{
    gain.setGain(0.5f);
    StereoBuffer in(512, 1.0f, 2.0f);
    StereoBuffer out(512);
    gain.processStereo(in.channels(), out.channels(), 512, false);  // settle at 0.5
    StereoBuffer sum(512, 10.0f, 20.0f);
    gain.processStereo(in.channels(), sum.channels(), 512, true);
    // Accumulation adds the scaled input to what is there: 10 + 0.5 × 1 here and 20 + 0.5 × 2 = 21
    // on the right.
    EXPECT_EQ(sum.left[7], 10.5f);
    EXPECT_EQ(sum.right[511], 21.0f);
    gain.processStereo(in.channels(), in.channels(), 512, false);
    EXPECT_EQ(in.left[3], 0.5f);
    EXPECT_EQ(in.right[3], 1.0f);
}

// A gain back at exactly 1 passes the signal through bit for bit; a send held
// at 0 adds nothing, while a gain of 0 without accumulation still writes in × 0.
TEST_F(BuiltInModuleTest, GainSteadyAtUnityOrZero)
{
    StereoBuffer ones(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    gain.processStereo(ones.channels(), out.channels(), 512, false);  // the fade-in ends at 1
    EXPECT_TRUE(gain.passesThrough());
    gain.setGain(0.25f);
    EXPECT_FALSE(gain.passesThrough());  // a pending change counts at once
    // 300 frames are more than the ramp of 256, so the gain rests at 0.25 before the way back
    // begins.
    gain.processStereo(ones.channels(), out.channels(), 300, false);
    gain.setGain(1.0f);
    gain.processStereo(ones.channels(), out.channels(), 100, false);
    EXPECT_FALSE(gain.passesThrough());  // ramping back
    gain.processStereo(ones.channels(), out.channels(), 512, false);
    EXPECT_LT(out.left[155], 1.0f);
    // 100 of the 256 ramp frames went by in the block before, which leaves 156. The end must be
    // exactly 1, since a rounding remainder would keep passesThrough() false.
    EXPECT_EQ(out.left[156], 1.0f);  // the ramp ends exactly on 1
    EXPECT_TRUE(gain.passesThrough());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    StereoBuffer odd(7);
    // Values that show whether the samples were really left alone: a negative zero, numbers so
    // small that arithmetic may flush them to zero, and a NaN.
    odd.left = {-0.0f, 1e-40f, nan, -3.0f, 0.1f, 1.0f / 3.0f, -1e-40f};
    odd.right = odd.left;
    StereoBuffer copy(7);
    gain.processStereo(odd.channels(), copy.channels(), 7, false);
    for (size_t i = 0; i < 7; ++i) {
        // Signs are compared apart because -0.0f == 0.0f holds, and NaN needs its own test because
        // it does not equal itself.
        EXPECT_EQ(std::signbit(copy.left[i]), std::signbit(odd.left[i])) << i;
        EXPECT_TRUE(copy.left[i] == odd.left[i] || (std::isnan(copy.left[i]) && std::isnan(odd.left[i]))) << i;
    }
    StereoBuffer sum(7, 2.0f, 2.0f);
    gain.processStereo(odd.channels(), sum.channels(), 7, true);
    EXPECT_EQ(sum.left[3], -1.0f);
    EXPECT_EQ(sum.right[4], 2.0f + 0.1f);

    StereoGainModule send;
    send.init(&context, context.getDSPInfo());
    send.setGain(0.0f);
    // The first block settles the send at 0; only then can the next one take the path that adds
    // nothing.
    send.processStereo(ones.channels(), out.channels(), 512, false);
    StereoBuffer bus(512, 0.5f, -0.5f);
    send.processStereo(ones.channels(), bus.channels(), 512, true);
    EXPECT_EQ(bus.left, std::vector<float>(512, 0.5f));
    EXPECT_EQ(bus.right, std::vector<float>(512, -0.5f));
    StereoBuffer negative(512, -1.0f, -1.0f);
    send.processStereo(negative.channels(), out.channels(), 512, false);
    // -1 × 0 is negative zero, so the sign bit proves that the input was multiplied and the buffer
    // not just filled with zeros.
    EXPECT_TRUE(std::signbit(out.left[0]));
    EXPECT_FALSE(send.passesThrough());
}

// Publishes a gain of 1 into the module it is armed with, once, right after
// the module looked for a change.
StereoGainModule* publishAfterLook = nullptr;

void publishOnce(const RampedStereoModule& module)
{
    // Other modules that reach the hook are passed over. The pointer is cleared before the gain is
    // set, so the change is published once however many blocks follow.
    if (&module == publishAfterLook) {
        StereoGainModule* gain = publishAfterLook;
        publishAfterLook = nullptr;
        gain->setGain(1.0f);
    }
}

// A send takes a change once per block: the look that decides whether it
// adds anything takes none, and the block that adds takes it at its start, so
// what a block reports written is what it wrote.
TEST_F(BuiltInModuleTest, SendAddsWhatItReportsAndTakesAChangeOnce)
{
    StereoGainModule send;
    send.init(&context, context.getDSPInfo());
    send.setGain(0.0f);
    StereoBuffer ones(256, 1.0f, 1.0f);
    StereoBuffer bus(256);
    EXPECT_FALSE(send.addsNothing());  // the change to 0 is pending
    // A new module's gain in force is already 0, yet the pending change still starts a ramp. The
    // block counts as written even though it adds only zeros, and its 256 frames finish the ramp.
    EXPECT_TRUE(send.addStereo(ones.channels(), bus.channels(), 256));  // 0 to 0 over the ramp
    EXPECT_TRUE(send.addsNothing());
    const std::vector<float> left(256, 0.5f), right(256, -0.5f);
    bus.fill(0.5f, -0.5f);
    // False means the bus was not touched, which the two comparisons below confirm.
    EXPECT_FALSE(send.addStereo(ones.channels(), bus.channels(), 256));
    EXPECT_EQ(bus.left, left);
    EXPECT_EQ(bus.right, right);

    send.setGain(1.0f);
    EXPECT_FALSE(send.addsNothing());
    EXPECT_FALSE(send.addsNothing());  // looking took nothing
    EXPECT_TRUE(send.addStereo(ones.channels(), bus.channels(), 256));
    EXPECT_EQ(bus.left[0], 0.5f);  // the ramp's first sample keeps the old gain
    // Frame 128 of 256 has gain 0.5, added to the 0.5 on the bus.
    EXPECT_EQ(bus.left[128], 0.5f + 0.5f);
    send.setGain(0.0f);
    send.addStereo(ones.channels(), bus.channels(), 256);  // ramps down to 0
    ASSERT_TRUE(send.addsNothing());

    // Published after the block's look: the block adds nothing and says so,
    // the next one starts the ramp at its first sample.
    publishAfterLook = &send;
    RampedStereoModule::afterLook = &publishOnce;
    bus.fill(0.5f, -0.5f);
    EXPECT_FALSE(send.addStereo(ones.channels(), bus.channels(), 256));
    // The hook is static and would stay set for later blocks and tests, so it is removed right
    // after the one block that needs it.
    RampedStereoModule::afterLook = nullptr;
    // Proves that the hook ran and published the gain; without this check the block could add
    // nothing simply because no change was made.
    ASSERT_EQ(publishAfterLook, nullptr);
    EXPECT_EQ(bus.left, left);
    EXPECT_TRUE(send.addStereo(ones.channels(), bus.channels(), 256));
    EXPECT_EQ(bus.left[0], 0.5f);
    EXPECT_EQ(bus.left[64], 0.5f + 0.25f);
}

TEST_F(BuiltInModuleTest, GainRateChangeDuringRampJumpsToTarget)
{
    StereoBuffer in(64, 1.0f, 1.0f);
    StereoBuffer out(64);
    // Stops a quarter of the way through the fade-in, so the rate changes with a ramp still
    // running.
    gain.processStereo(in.channels(), out.channels(), 64, false);
    const DSPInfo* faster = context.resetDSPInfo(96000, 512);
    gain.setDSPInfo(faster);
    gain.processStereo(in.channels(), out.channels(), 64, false);
    // The rest of the old ramp is dropped and the target of 1 applies from the first frame. Going
    // on with the ramp would have given 0.25.
    EXPECT_EQ(out.left[0], 1.0f);
    // The next change ramps over the new length.
    gain.setGain(0.0f);
    StereoBuffer ramp(1024);
    StereoBuffer ones(1024, 1.0f, 1.0f);
    gain.processStereo(ones.channels(), ramp.channels(), 1024, false);
    // At 96000 Hz a ramp is 558 frames, so frame 557 is the last one above 0.
    EXPECT_GT(ramp.left[557], 0.0f);
    EXPECT_EQ(ramp.left[558], 0.0f);
}

// A pan position and the gain wanted on each side.
struct PanCase {
    float pan;
    float left;
    float right;
};

TEST(StereoPanModule, ConstantPowerGainsWithoutClamping)
{
    // The gains are cos and sin of pan × π/2. At 1 the left gain is the tiny remainder that cos
    // gives for π/2 in double precision, not 0. At 2 the angle is π and the left gain is -1, which
    // shows that the position is not limited to 0..1.
    const PanCase cases[] = {
        {0.0f, 1.0f, 0.0f},
        {0.5f, 0.70710677f, 0.70710677f},
        {1.0f, 6.1232343e-17f, 1.0f},
        {0.25f, static_cast<float>(std::cos(0.25 * 1.5707963267948966)),
         static_cast<float>(std::sin(0.25 * 1.5707963267948966))},
        {2.0f, -1.0f, static_cast<float>(std::sin(3.141592653589793))},
    };
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.pan);
        EXPECT_EQ(StereoPanModule::leftGain(c.pan), c.left);
        EXPECT_EQ(StereoPanModule::rightGain(c.pan), c.right);

        TestContext context;
        StereoPanModule pan;
        pan.init(&context, context.getDSPInfo());
        pan.setPan(c.pan);
        EXPECT_EQ(pan.getPan(), c.pan);
        StereoBuffer in(512, 1.0f, 1.0f);
        StereoBuffer out(512);
        pan.processStereo(in.channels(), out.channels(), 512, false);
        // The first block holds the ramp up from silence. Only the second is steady from its first
        // frame, where the output must equal the gain exactly.
        pan.processStereo(in.channels(), out.channels(), 512, false);
        EXPECT_EQ(out.left[0], c.left);
        EXPECT_EQ(out.right[0], c.right);
    }
}

TEST_F(BuiltInModuleTest, PanNewModuleFadesInToCentre)
{
    StereoBuffer in(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    pan.processStereo(in.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_EQ(out.right[0], 0.0f);
    EXPECT_LT(out.left[255], 0.70710677f);
    // The default position is centre, 0.5, so both sides settle at cos(π/4) after the same 256
    // frames as a gain.
    EXPECT_EQ(out.left[256], 0.70710677f);
    EXPECT_EQ(out.right[511], 0.70710677f);
}

TEST_F(BuiltInModuleTest, PanBalanceNeverCrossesChannels)
{
    pan.setPan(0.0f);
    StereoBuffer in(512, 0.0f, 1.0f);  // right only
    StereoBuffer out(512);
    pan.processStereo(in.channels(), out.channels(), 512, false);
    pan.processStereo(in.channels(), out.channels(), 512, false);
    for (int k = 0; k < 512; ++k) {
        // The left gain is 1 but its input is silent, and the right input meets a gain of 0. Sound
        // on the left would mean that the right channel had been mixed across.
        ASSERT_EQ(out.left[k], 0.0f);
        ASSERT_EQ(out.right[k], 0.0f);
    }
    pan.setPan(1.0f);
    StereoBuffer sum(512, 3.0f, 3.0f);
    pan.processStereo(in.channels(), sum.channels(), 512, true);
    EXPECT_EQ(sum.left[0], 3.0f);
    EXPECT_EQ(sum.right[0], 3.0f);  // the ramp starts from the old gain 0
    // The right gain has gone from 0 to 1 by frame 256, so the input of 1 is added in full to the
    // 3 already there.
    EXPECT_EQ(sum.right[511], 4.0f);
}

// A measured block writes what a plain one writes and finds the peak a
// separate scan finds: through the first ramp, steady at centre (a scale),
// steady at the left edge (unity on the left, zero on the right) and in place.
TEST(StereoPanModule, MeasuredBlocksMatchPlainOnes)
{
    TestContext context;
    // Both modules get the same settings and block sizes, so their ramps stay in step and each
    // block can be compared.
    StereoPanModule plain, measured;
    plain.init(&context, context.getDSPInfo());
    measured.init(&context, context.getDSPInfo());
    std::vector<float> left(300), right(300);
    for (size_t k = 0; k < left.size(); ++k) {
        // Every seventh sample becomes a zero, some of them negative, and the right channel has
        // one NaN, so the input also holds values that a peak scan or a shortcut could treat
        // differently.
        left[k] = std::sin(0.05f * static_cast<float>(k)) * (k % 7 == 0 ? -0.0f : 1.0f);
        right[k] = k == 77 ? std::numeric_limits<float>::quiet_NaN() : -left[k];
    }
    float* in[2] = {left.data(), right.data()};
    for (int block = 0; block < 8; ++block) {
        // The new position is set on both before the same block, which then holds the whole ramp;
        // the blocks after it are steady at the left edge.
        if (block == 4) {
            plain.setPan(0.0f);
            measured.setPan(0.0f);
        }
        // One short block of an odd length, for code that works through a block in groups and has
        // a remainder left over.
        const unsigned int n = block == 2 ? 37u : 300u;
        StereoBuffer expected(n), actual(n, 5.0f, 5.0f);
        plain.processStereo(in, expected.channels(), n, false);
        BlockPeak peaks[2];
        float** target = actual.channels();
        std::vector<float> inPlaceL, inPlaceR;
        // Works on copies, because writing over the shared input would change what it holds.
        if (block == 7) {  // in place
            inPlaceL.assign(left.begin(), left.begin() + n);
            inPlaceR.assign(right.begin(), right.begin() + n);
            float* pair[2] = {inPlaceL.data(), inPlaceR.data()};
            measured.processStereoScanned(pair, pair, n, peaks);
            std::copy(inPlaceL.begin(), inPlaceL.end(), actual.left.begin());
            std::copy(inPlaceR.begin(), inPlaceR.end(), actual.right.begin());
        } else {
            measured.processStereoScanned(in, target, n, peaks);
        }
        for (int c = 0; c < 2; ++c) {
            const std::vector<float>& want = c == 0 ? expected.left : expected.right;
            const std::vector<float>& got = c == 0 ? actual.left : actual.right;
            // Compared byte by byte: a NaN then matches itself, and zeros of different sign do not
            // match.
            for (unsigned int k = 0; k < n; ++k)
                ASSERT_TRUE(std::memcmp(&want[k], &got[k], sizeof(float)) == 0) << block << " " << c << " " << k;
            // The reference peak is scanned from the plain output after the fact. Both its size
            // and the start of the chunk it was found in have to agree.
            const BlockPeak scanned = scanPeak(want.data(), n);
            EXPECT_EQ(peaks[c].magnitude, scanned.magnitude) << block << " " << c;
            EXPECT_EQ(peaks[c].chunkStart, scanned.chunkStart) << block << " " << c;
        }
    }
}

}  // namespace
}  // namespace orvane
