#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "graph/FXStrip.h"
#include "modules/DSPInfo.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/StereoBuffer.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

namespace orvane {
namespace {

using test::ConstantInstrument;
using test::CountedModule;
using test::LatencyEffect;
using test::ScaleEffect;
using test::StereoBuffer;
using test::TestContext;

constexpr float kCentre = 0.70710677f;

struct Notice {
    char kind;
    int id;
    unsigned int samples;
    bool operator==(const Notice&) const = default;
};

class RecordingStripListener : public FXStripLatencyChangeListener {
public:
    void fxStripLatencyChanged(int busId, unsigned int samples) override { notices.push_back({'L', busId, samples}); }
    void fxStripTailChanged(int busId, unsigned int samples) override { notices.push_back({'T', busId, samples}); }
    std::vector<Notice> notices;
};

class FXStripTest : public testing::Test {
protected:
    explicit FXStripTest(int rate = 44100, int frames = 512) : context(rate, frames) {}

    std::unique_ptr<FXStrip> makeStrip(int positions = 4, int busId = 10000)
    {
        return std::make_unique<FXStrip>(positions, &context, context.getDSPInfo(), busId);
    }

    // Runs blocks of a constant until the built-in ramps have settled.
    void settle(FXStrip& strip, unsigned int frames = 512)
    {
        StereoBuffer in(frames, 1.0f, 1.0f);
        StereoBuffer out(frames);
        for (unsigned int done = 0; done < 4096; done += frames)
            strip.processStereo(nullptr, 0.0, in.channels(), out.channels(), frames, false);
    }

    // One block of a constant; the left output.
    std::vector<float> block(FXStrip& strip, unsigned int frames, float value = 1.0f)
    {
        StereoBuffer in(frames, value, value);
        StereoBuffer out(frames);
        strip.processStereo(nullptr, 0.0, in.channels(), out.channels(), frames, false);
        EXPECT_EQ(out.left, out.right);
        return out.left;
    }

    // An inverting effect in the first position when asked, the pan set and the ramps settled.
    void panAndSettle(FXStrip& strip, float pan, bool inverting)
    {
        if (inverting) {
            ASSERT_TRUE(strip.addEffect(0, new ScaleEffect(-1.0f)));
        }
        strip.setPan(pan);
        settle(strip);
    }

    // The meters of two strips on channel agree bit for bit.
    static void expectSameMeter(FXStrip& a, FXStrip& b, int channel)
    {
        bool clip[2] = {};
        float max[2], hold[2], last[2];
        ASSERT_TRUE(a.getAudioStat(channel, clip[0], max[0], hold[0], last[0]));
        ASSERT_TRUE(b.getAudioStat(channel, clip[1], max[1], hold[1], last[1]));
        EXPECT_EQ(clip[0], clip[1]) << channel;
        EXPECT_EQ(std::bit_cast<uint32_t>(max[0]), std::bit_cast<uint32_t>(max[1])) << channel;
        EXPECT_EQ(std::bit_cast<uint32_t>(hold[0]), std::bit_cast<uint32_t>(hold[1])) << channel;
        EXPECT_EQ(std::bit_cast<uint32_t>(last[0]), std::bit_cast<uint32_t>(last[1])) << channel;
    }

    // Runs input through the strip four ways: into a buffer of fill, in
    // place, added into a buffer of addFill, and into a bypass crossfade. The
    // input is never written but in place; the first three give wet(sample),
    // added to addFill when adding.
    static void expectInputNeverWritten(FXStrip& strip, const std::vector<float>& input, float fill, float addFill,
                                        const std::function<float(float)>& wet)
    {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(mode);
            const bool accumulate = mode == 2;
            StereoBuffer in(512), out(512, accumulate ? addFill : fill, accumulate ? addFill : fill);
            in.left = input;
            in.right = input;
            float** target = mode == 1 ? in.channels() : out.channels();
            if (mode == 3)
                strip.setBypass(true);
            strip.processStereo(nullptr, 0.0, in.channels(), target, 512, accumulate);
            for (size_t i = 0; i < input.size(); ++i) {
                if (mode != 1) {
                    ASSERT_EQ(std::signbit(in.left[i]), std::signbit(input[i])) << i;
                    ASSERT_EQ(in.left[i], input[i]) << i;
                    ASSERT_EQ(in.right[i], input[i]) << i;
                }
                if (mode < 3) {
                    const float want = accumulate ? addFill + wet(input[i]) : wet(input[i]);
                    ASSERT_EQ(target[0][i], want) << i;
                    ASSERT_EQ(std::signbit(target[1][i]), std::signbit(want)) << i;
                }
            }
        }
    }

    TestContext context;
};

TEST_F(FXStripTest, EmptyStripAppliesGainsAndPan)
{
    auto strip = makeStrip();
    // A new strip starts silent and fades in.
    std::vector<float> first = block(*strip, 512);
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_LT(first[100], kCentre);
    settle(*strip);
    strip->setPreGain(0.5f);
    strip->setPostGain(4.0f);
    EXPECT_EQ(strip->getPreGain(), 0.5f);
    EXPECT_EQ(strip->getPostGain(), 4.0f);
    block(*strip, 512);
    std::vector<float> steady = block(*strip, 512, 2.0f);
    for (float sample : steady)
        ASSERT_EQ(sample, 2.0f * 0.5f * 4.0f * kCentre);

    // Accumulate adds the strip's output to out.
    StereoBuffer in(512, 2.0f, 2.0f);
    StereoBuffer out(512, 1.0f, -1.0f);
    strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, true);
    EXPECT_EQ(out.left[5], 1.0f + 4.0f * kCentre);
    EXPECT_EQ(out.right[5], -1.0f + 4.0f * kCentre);

    // In place.
    strip->processStereo(nullptr, 0.0, in.channels(), in.channels(), 512, false);
    EXPECT_EQ(in.left[511], 4.0f * kCentre);

    // The same once the post-gain is back at unity, which the strip leaves out.
    strip->setPostGain(1.0f);
    settle(*strip);
    StereoBuffer again(512, 2.0f, 2.0f);
    StereoBuffer sum(512, 1.0f, -1.0f);
    strip->processStereo(nullptr, 0.0, again.channels(), sum.channels(), 512, true);
    EXPECT_EQ(sum.left[5], 1.0f + 2.0f * 0.5f * kCentre);
    EXPECT_EQ(sum.right[511], -1.0f + 2.0f * 0.5f * kCentre);
    strip->processStereo(nullptr, 0.0, again.channels(), again.channels(), 512, false);
    EXPECT_EQ(again.left[0], 2.0f * 0.5f * kCentre);
    EXPECT_EQ(again.right[511], 2.0f * 0.5f * kCentre);
}

// Exact silence through a strip of gains only gives the zeros the gains make
// of it, signs included; anything that could make it more goes the full way.
TEST_F(FXStripTest, SilentBlocksKeepWhatTheFullPathGives)
{
    auto strip = makeStrip(2);
    settle(*strip);
    strip->setPreGain(-1.0f);
    settle(*strip);
    StereoBuffer silence(512);
    StereoBuffer out(512, 3.0f, 3.0f);
    strip->processStereo(nullptr, 0.0, silence.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left, std::vector<float>(512, 0.0f));
    EXPECT_TRUE(std::signbit(out.left[0]) && std::signbit(out.right[511]));
    strip->processStereo(nullptr, 0.0, silence.channels(), silence.channels(), 512, false);
    EXPECT_TRUE(std::signbit(silence.left[7]));

    // Accumulating -0 leaves out as it was; accumulating +0 turns -0 into +0.
    StereoBuffer zero(512);
    StereoBuffer sum(512, -0.0f, 2.0f);
    strip->processStereo(nullptr, 0.0, zero.channels(), sum.channels(), 512, true);
    EXPECT_TRUE(std::signbit(sum.left[3]));
    EXPECT_EQ(sum.right[3], 2.0f);
    strip->setPreGain(1.0f);
    settle(*strip);
    strip->processStereo(nullptr, 0.0, zero.channels(), sum.channels(), 512, true);
    EXPECT_FALSE(std::signbit(sum.left[3]));

    // A change waiting in silence still ramps during it, over the usual length.
    strip->setPostGain(0.5f);
    strip->processStereo(nullptr, 0.0, zero.channels(), out.channels(), 512, false);
    EXPECT_EQ(block(*strip, 512), std::vector<float>(512, 0.5f * kCentre));

    // The meter sees silent blocks: the level decays, the hold stays, the last peak is 0.
    bool clip = false;
    float level = 0, hold = 0, lastPeak = 0, max = 0, heldBefore = 0;
    ASSERT_TRUE(strip->getAudioStat(0, clip, level, hold, lastPeak));
    block(*strip, 512);
    ASSERT_TRUE(strip->getAudioStat(0, clip, level, heldBefore, lastPeak));
    EXPECT_EQ(lastPeak, 0.5f * kCentre);
    strip->processStereo(nullptr, 0.0, zero.channels(), out.channels(), 512, false);
    ASSERT_TRUE(strip->getAudioStat(0, clip, max, hold, lastPeak));
    const double blocksPerSecond = 1000.0 / static_cast<float>(512 * 1000.0 / 44100);
    EXPECT_EQ(max, level * static_cast<float>(std::pow(0.5, 10.0 / blocksPerSecond)));
    EXPECT_EQ(hold, heldBefore);
    EXPECT_EQ(lastPeak, 0.0f);

    // An infinite gain makes NaN of silence; an effect may sound from it.
    strip->setPostGain(std::numeric_limits<float>::infinity());
    settle(*strip);
    strip->processStereo(nullptr, 0.0, zero.channels(), out.channels(), 512, false);
    EXPECT_TRUE(std::isnan(out.left[0]) && std::isnan(out.right[511]));
    strip->setPostGain(1.0f);
    settle(*strip);
    ASSERT_TRUE(strip->addEffect(1, new ConstantInstrument(0.25f, 0.5f)));
    strip->processStereo(nullptr, 0.0, zero.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left[0], 0.25f * kCentre);
    EXPECT_EQ(out.right[511], 0.5f * kCentre);
}

TEST_F(FXStripTest, PanIsABalance)
{
    auto strip = makeStrip();
    strip->setPan(0.0f);
    EXPECT_EQ(strip->getPan(), 0.0f);
    settle(*strip);
    StereoBuffer in(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left[0], 1.0f);
    EXPECT_EQ(out.right[0], 0.0f);
}

TEST_F(FXStripTest, EffectsRunInSeriesAndEmptyPositionsPassThrough)
{
    auto strip = makeStrip(4);
    auto* first = new ScaleEffect(2.0f);
    auto* last = new ScaleEffect(3.0f);
    ASSERT_TRUE(strip->addEffect(0, first));
    ASSERT_TRUE(strip->addEffect(2, last));
    EXPECT_EQ(strip->getSlotForEffect(first), 0);
    EXPECT_EQ(strip->getSlotForEffect(last), 2);
    EXPECT_EQ(strip->getSlotForEffect(nullptr), 1);  // the first empty position
    settle(*strip);
    OVSyncInfo sync{};
    StereoBuffer in(512, 1.0f, 1.0f);
    StereoBuffer out(512);
    strip->processStereo(&sync, 1024.0, in.channels(), out.channels(), 512, false);
    EXPECT_EQ(out.left[0], 6.0f * kCentre);
    EXPECT_EQ(first->lastSync, &sync);
    EXPECT_EQ(last->lastSamplePosition, 1024.0);
    EXPECT_EQ(first->getBusID(), 10000);
    EXPECT_EQ(last->getSlotID(), 2);
}

// With the pre-gain at unity the first effect reads the strip's input itself:
// the output is what the copy gave, and the input is never written, in place
// or not, accumulating or not, through a bypass crossfade too.
TEST_F(FXStripTest, EffectsReadTheInputWithoutWritingIt)
{
    auto strip = makeStrip(4);
    ASSERT_TRUE(strip->addEffect(0, new ScaleEffect(2.0f)));
    ASSERT_TRUE(strip->addEffect(3, new ScaleEffect(-1.0f)));
    settle(*strip);
    std::vector<float> input(512);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i % 5 == 0 ? -0.0f : std::sin(0.1f * static_cast<float>(i));
    expectInputNeverWritten(*strip, input, 9.0f, 0.5f, [](float x) { return ((x * 2.0f) * -1.0f) * kCentre; });
}

// Adding into a buffer, a strip with an effect pans and adds in one pass: the
// samples (signed zeros and NaNs bit for bit) and the meters are those of
// writing the block and adding it, at every pan and block length.
TEST_F(FXStripTest, AddingInOnePassGivesWhatWritingThenAddingGives)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float pan : {0.0f, 0.5f, 0.8f, 1.0f}) {
        for (unsigned int frames : {512u, 45u, 7u}) {
            SCOPED_TRACE(testing::Message() << "pan " << pan << ", " << frames << " frames");
            auto adding = makeStrip(2), writing = makeStrip(2);
            for (auto* strip : {adding.get(), writing.get()})
                ASSERT_NO_FATAL_FAILURE(panAndSettle(*strip, pan, true));
            StereoBuffer in(frames), mixed(frames), expected(frames), written(frames);
            for (unsigned int i = 0; i < frames; ++i) {
                const float x = i % 4 == 0 ? -0.0f : i % 4 == 1 ? 0.0f : std::sin(0.3f * static_cast<float>(i));
                in.left[i] = x;
                in.right[i] = i == 5 ? nan : -x;
                mixed.left[i] = expected.left[i] = i % 3 == 0 ? -0.0f : 0.125f * static_cast<float>(i % 7);
                mixed.right[i] = expected.right[i] = i % 2 == 0 ? -0.0f : 0.0f;
            }
            in.left[3] = -0.9f;  // ties of magnitude: the first one is the peak
            in.left[frames - 1] = 0.9f;
            adding->processStereo(nullptr, 0.0, in.channels(), mixed.channels(), frames, true);
            writing->processStereo(nullptr, 0.0, in.channels(), written.channels(), frames, false);
            for (unsigned int i = 0; i < frames; ++i) {
                expected.left[i] = expected.left[i] + written.left[i];
                expected.right[i] = expected.right[i] + written.right[i];
                ASSERT_EQ(std::bit_cast<uint32_t>(mixed.left[i]), std::bit_cast<uint32_t>(expected.left[i])) << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(mixed.right[i]), std::bit_cast<uint32_t>(expected.right[i])) << i;
            }
            for (int c = 0; c < 2; ++c)
                ASSERT_NO_FATAL_FAILURE(expectSameMeter(*adding, *writing, c));
        }
    }
}

// The output block panned in place with another block added in the same pass
// gives what processing it, then adding the block while measuring it, gives:
// samples bit for bit (signed zeros, NaNs, infinities), the strip's meter and
// the sums' peaks, with and without an effect, around the loops' 4- and
// 32-sample steps, ties of opposite sign first in either order.
TEST_F(FXStripTest, AddingInThePanPassGivesWhatAddingAfterwardsGives)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool effect : {false, true}) {
        for (float pan : {0.0f, 0.5f, 0.8f, 1.0f}) {
            for (unsigned int frames : {1u, 3u, 4u, 5u, 31u, 32u, 33u, 36u, 63u, 64u, 65u, 100u, 512u}) {
                SCOPED_TRACE(testing::Message() << "effect " << effect << ", pan " << pan << ", " << frames);
                auto fused = makeStrip(2), twin = makeStrip(2);
                for (auto* strip : {fused.get(), twin.get()})
                    ASSERT_NO_FATAL_FAILURE(panAndSettle(*strip, pan, effect));
                StereoBuffer block(frames), expected(frames), addend(frames);
                for (unsigned int i = 0; i < frames; ++i) {
                    const float x = i % 4 == 0 ? -0.0f : i % 4 == 1 ? 0.0f : std::sin(0.3f * static_cast<float>(i));
                    block.left[i] = x;
                    block.right[i] = -x;
                    addend.left[i] = i % 3 == 0 ? -0.0f : 0.125f * static_cast<float>(i % 7);
                    addend.right[i] = i % 2 == 0 ? -0.0f : 0.0f;
                }
                // Ties of magnitude and opposite sign, the panned block's on
                // the left, the sums' on the right; a NaN, infinities.
                block.left[frames / 2] = -0.95f;
                block.left[frames - 1] = 0.95f;
                block.right[frames / 3] = 0.0f;
                block.right[frames - 1] = 0.0f;
                addend.right[frames / 3] = 3.0f;
                addend.right[frames - 1] = -3.0f;
                if (frames > 5) {
                    block.right[5] = nan;
                    block.left[frames - 2] = inf;
                    addend.left[frames - 2] = -inf;
                    addend.right[4] = -inf;
                }
                expected.left = block.left;
                expected.right = block.right;
                BlockPeak sums[2], expectedSums[2];
                ASSERT_TRUE(
                    fused->processStereoAndAdd(nullptr, 0.0, block.channels(), addend.channels(), frames, sums));
                twin->processStereo(nullptr, 0.0, expected.channels(), expected.channels(), frames, false);
                for (int c = 0; c < 2; ++c)
                    expectedSums[c] = addSamplesScanned(addend[c].data(), expected[c].data(), frames);
                for (int c = 0; c < 2; ++c) {
                    for (unsigned int i = 0; i < frames; ++i)
                        ASSERT_EQ(std::bit_cast<uint32_t>(block[c][i]), std::bit_cast<uint32_t>(expected[c][i]))
                            << c << " " << i;
                    EXPECT_EQ(std::bit_cast<uint32_t>(sums[c].magnitude),
                              std::bit_cast<uint32_t>(expectedSums[c].magnitude))
                        << c;
                    EXPECT_EQ(sums[c].chunkStart, expectedSums[c].chunkStart) << c;
                    ASSERT_NO_FATAL_FAILURE(expectSameMeter(*fused, *twin, c));
                }
            }
        }
    }
}

// While the pan ramps or a crossfade runs the block is only processed; the
// caller adds.
TEST_F(FXStripTest, AddingInThePanPassWaitsForASteadyPanAndNoCrossfade)
{
    auto strip = makeStrip(2);
    settle(*strip);
    StereoBuffer block(64, 0.5f, 0.5f), addend(64, 1.0f, 1.0f);
    BlockPeak sums[2];
    strip->setPan(0.2f);
    EXPECT_FALSE(strip->processStereoAndAdd(nullptr, 0.0, block.channels(), addend.channels(), 64, sums));
    settle(*strip);
    strip->setBypass(true);
    block.fill(0.5f, 0.5f);
    EXPECT_FALSE(strip->processStereoAndAdd(nullptr, 0.0, block.channels(), addend.channels(), 64, sums));
    EXPECT_LT(block.left[0], 1.0f);  // processed, nothing added
}

// Without effects the pan reads the input itself when it writes the output;
// accumulating, or crossfading, the input is still never written.
TEST_F(FXStripTest, AStripWithoutEffectsReadsTheInputWithoutWritingIt)
{
    auto strip = makeStrip(2);
    settle(*strip);
    std::vector<float> input(512);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = i % 3 == 0 ? -0.0f : std::cos(0.07f * static_cast<float>(i));
    expectInputNeverWritten(*strip, input, 0.25f, 0.25f, [](float x) { return x * kCentre; });
}

TEST_F(FXStripTest, PartialEffectOutputLeavesSilence)
{
    auto strip = makeStrip(2);
    auto* partial = new ScaleEffect(1.0f);
    partial->framesWritten = 10;
    ASSERT_TRUE(strip->addEffect(0, partial));
    ASSERT_TRUE(strip->addEffect(1, new ScaleEffect(1.0f)));
    settle(*strip);
    std::vector<float> out = block(*strip, 512);
    EXPECT_EQ(out[9], kCentre);
    for (size_t i = 10; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(FXStripTest, MeterReadsTheStripsOwnContribution)
{
    auto strip = makeStrip();
    settle(*strip);
    bool clip = true;
    float max = 0, hold = 0, lastPeak = 0;
    StereoBuffer in(512, 0.5f, 0.5f);
    StereoBuffer out(512, 10.0f, 10.0f);
    for (int i = 0; i < 100; ++i)  // the level of the louder settling blocks decays
        strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, true);
    strip->getAudioStat(0, clip, max, hold, lastPeak);
    strip->getAudioStat(1, clip, max, hold, lastPeak);
    strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, true);
    ASSERT_TRUE(strip->getAudioStat(1, clip, max, hold, lastPeak));
    EXPECT_FALSE(clip);
    EXPECT_EQ(max, 0.5f * kCentre);
    EXPECT_EQ(lastPeak, 0.5f * kCentre);
    EXPECT_FALSE(strip->getAudioStat(2, clip, max, hold, lastPeak));
    EXPECT_TRUE(strip->getAudioStat(0, clip, max, hold, lastPeak));

    strip->enableAudioStat(false);
    strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, true);
    EXPECT_FALSE(strip->getAudioStat(0, clip, max, hold, lastPeak));
    strip->enableAudioStat(true);
    strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, true);
    EXPECT_TRUE(strip->getAudioStat(0, clip, max, hold, lastPeak));
}

TEST_F(FXStripTest, PositionErrorsReportTheirTexts)
{
    test::ScopedLog log;
    auto strip = makeStrip(3, 7);
    std::atomic<int> alive{0};
    auto* module = new CountedModule(alive);
    test::takeLastError();

    EXPECT_FALSE(strip->addEffect(3, module));
    EXPECT_EQ(test::takeLastError(), "Invalid slot");
    EXPECT_TRUE(log.contains('E', "FXStrip::addEffect bad slot number: 3"));
    EXPECT_FALSE(strip->addEffect(-1, module));
    EXPECT_EQ(test::takeLastError(), "Invalid slot");
    EXPECT_TRUE(log.contains('E', "FXStrip::addEffect bad slot number: -1"));

    ASSERT_TRUE(strip->addEffect(1, module));
    auto* second = new CountedModule(alive);
    EXPECT_FALSE(strip->addEffect(1, second));
    EXPECT_EQ(test::takeLastError(), "Already an effect in slot");
    EXPECT_TRUE(log.contains('E', "FXStrip::addEffect already an effect in slot: 1"));
    EXPECT_EQ(strip->getSlotForEffect(module), 1);
    EXPECT_EQ(alive, 2);  // the refused module stays the caller's
    delete second;

    EXPECT_FALSE(strip->removeEffect(0));
    EXPECT_EQ(test::takeLastError(), "No effect in slot");
    EXPECT_TRUE(log.contains('E', "FXStrip::removeEffect no effect in slot: 0"));
    EXPECT_FALSE(strip->removeEffect(5));
    EXPECT_EQ(test::takeLastError(), "Invalid slot");
    EXPECT_TRUE(log.contains('E', "FXStrip::removeEffect bad slot number: 5"));
    EXPECT_EQ(strip->findEffect("showEffectUI", 2), nullptr);
    EXPECT_TRUE(log.contains('E', "FXStrip::showEffectUI no effect in slot: 2"));
    EXPECT_EQ(strip->findEffect("showEffectUI", 1), module);

    EXPECT_TRUE(strip->removeEffect(1));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(strip->getSlotForEffect(module), -1);

    // The strip deletes what it holds.
    strip->addEffect(0, new CountedModule(alive));
    strip.reset();
    EXPECT_EQ(alive, 0);
}

TEST_F(FXStripTest, StripWithoutPositionsStillProcesses)
{
    auto strip = makeStrip(0);
    std::atomic<int> alive{0};
    CountedModule module(alive);
    EXPECT_FALSE(strip->addEffect(0, &module));
    EXPECT_FALSE(strip->removeEffect(0));
    settle(*strip);
    EXPECT_EQ(block(*strip, 512)[0], kCentre);
}

TEST_F(FXStripTest, LatencyAndTailSumsNotifyOnlyOnChange)
{
    test::ScopedLog log;
    auto strip = makeStrip(4, 10001);
    RecordingStripListener listener;
    RecordingStripListener other;
    strip->addFXStripLatencyChangeListener(&listener, 1);
    strip->addFXStripLatencyChangeListener(&listener, 10001);  // the id is replaced
    strip->addFXStripLatencyChangeListener(nullptr, 3);
    EXPECT_FALSE(strip->removeFXStripLatencyChangeListener(&other));
    EXPECT_FALSE(strip->removeFXStripLatencyChangeListener(nullptr));

    auto* a = new LatencyEffect(100, 1000);
    auto* b = new LatencyEffect(28, 0);
    ASSERT_TRUE(strip->addEffect(0, a));
    ASSERT_TRUE(strip->addEffect(2, b));
    EXPECT_EQ(strip->getLatency(), 128u);
    EXPECT_EQ(strip->getTail(), 1000u);
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{'L', 10001, 100}, {'T', 10001, 1000}, {'L', 10001, 128}}));
    listener.notices.clear();

    b->changeLatency(128);
    EXPECT_TRUE(log.contains('I', "latency for effect: 2 changed to 128"));
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{'L', 10001, 228}}));
    b->changeLatency(128);  // same sum: not told again
    b->changeTail(50);
    EXPECT_TRUE(log.contains('I', "tail for effect: 2 changed to 50"));
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{'L', 10001, 228}, {'T', 10001, 1050}}));
    listener.notices.clear();

    ASSERT_TRUE(strip->removeEffect(0));
    EXPECT_EQ(strip->getLatency(), 128u);
    EXPECT_EQ(strip->getTail(), 50u);
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{'L', 10001, 128}, {'T', 10001, 50}}));

    EXPECT_TRUE(strip->removeFXStripLatencyChangeListener(&listener));
    b->changeLatency(1);
    EXPECT_EQ(listener.notices.size(), 2u);
}

TEST_F(FXStripTest, StartStopAndDSPInfoReachTheEffects)
{
    auto strip = makeStrip(2);
    auto* effect = new ScaleEffect(1.0f);
    strip->addEffect(1, effect);
    strip->start();
    strip->stop();
    EXPECT_EQ(effect->starts, 1);
    EXPECT_EQ(effect->stops, 1);
    const DSPInfo* small = context.resetDSPInfo(48000, 64);
    strip->setDSPInfo(small);
    EXPECT_EQ(effect->dspInfoChanges, 1);
    settle(*strip, 64);
    EXPECT_EQ(block(*strip, 64)[63], kCentre);
}

TEST_F(FXStripTest, LongBlocksAreProcessedInPartsOfTheBufferSize)
{
    const DSPInfo* small = context.resetDSPInfo(44100, 64);
    auto strip = std::make_unique<FXStrip>(2, &context, small, 10000);
    auto* effect = new ScaleEffect(2.0f);
    strip->addEffect(0, effect);
    settle(*strip, 64);
    StereoBuffer in(200, 1.0f, 1.0f);
    StereoBuffer out(200);
    const int before = effect->blocks;
    strip->processStereo(nullptr, 100.0, in.channels(), out.channels(), 200, false);
    EXPECT_EQ(effect->blocks - before, 4);  // 64 + 64 + 64 + 8
    EXPECT_EQ(effect->lastSamplePosition, 292.0);
    for (float sample : out.left)
        ASSERT_EQ(sample, 2.0f * kCentre);
}

// The crossfade sample map: effects path = 2 × input, bypass path = input.
struct CrossfadeCase {
    int rate;
    unsigned int frames;
    int rampLength;
    int blocks;  // blocks in which the crossfade runs
};

class FXStripCrossfade : public testing::TestWithParam<CrossfadeCase> {};

TEST_P(FXStripCrossfade, SampleMapIntoAndOutOfBypass)
{
    const CrossfadeCase c = GetParam();
    TestContext context(c.rate, static_cast<int>(c.frames));
    const DSPInfo* dsp = context.getDSPInfo();
    ASSERT_EQ(dsp->_rampLength, c.rampLength);
    FXStrip strip(1, &context, dsp, -1);
    auto* effect = new ScaleEffect(2.0f);
    ASSERT_TRUE(strip.addEffect(0, effect));
    StereoBuffer in(c.frames, 1.0f, 1.0f);
    StereoBuffer out(c.frames);
    for (int i = 0; i < 2048 / static_cast<int>(c.frames) + 1; ++i)
        strip.processStereo(nullptr, 0.0, in.channels(), out.channels(), c.frames, false);

    for (bool intoBypass : {true, false}) {
        SCOPED_TRACE(intoBypass ? "into bypass" : "out of bypass");
        strip.setBypass(intoBypass);
        EXPECT_EQ(strip.isBypassed(), intoBypass);
        const int L = c.rampLength;
        unsigned int t = 0;  // frames since the crossfade began
        for (int b = 0; b < c.blocks + 2; ++b) {
            const int callsBefore = effect->blocks;
            strip.processStereo(nullptr, 0.0, in.channels(), out.channels(), c.frames, false);
            const bool effectsRan = effect->blocks > callsBefore;
            EXPECT_EQ(effectsRan, intoBypass ? b < c.blocks : true) << b;
            for (unsigned int i = 0; i < c.frames; ++i, ++t) {
                float expected;
                if (t + 1 < static_cast<unsigned int>(L)) {
                    const float up = static_cast<float>(dsp->_ramp[t]);
                    const float down = static_cast<float>(1.0 - dsp->_ramp[t]);
                    expected = intoBypass ? 2.0f * down + 1.0f * up : 2.0f * up + 1.0f * down;
                } else {
                    expected = intoBypass ? 1.0f : 2.0f;
                }
                ASSERT_EQ(out.left[i], expected * 1.0f * kCentre) << "block " << b << " frame " << i;
                ASSERT_EQ(out.right[i], out.left[i]);
            }
        }
        EXPECT_EQ(strip.isBypassed(), intoBypass);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, FXStripCrossfade,
                         testing::Values(CrossfadeCase{44100, 512, 264, 1}, CrossfadeCase{44100, 64, 264, 5},
                                         CrossfadeCase{48000, 512, 288, 1}, CrossfadeCase{48000, 64, 288, 5}));

TEST_F(FXStripTest, BypassOnAnActiveStripCrossfadesFromTheBypassPath)
{
    auto strip = makeStrip(1);
    strip->addEffect(0, new ScaleEffect(2.0f));
    settle(*strip);
    strip->setBypass(false);
    EXPECT_FALSE(strip->isBypassed());
    std::vector<float> out = block(*strip, 512);
    EXPECT_EQ(out[0], 1.0f * kCentre);  // all bypass path at the start
    EXPECT_EQ(out[300], 2.0f * kCentre);
}

TEST_F(FXStripTest, NewDSPInfoDuringCrossfadeKeepsThePosition)
{
    const DSPInfo* dsp64 = context.resetDSPInfo(44100, 64);
    FXStrip strip(1, &context, dsp64, 3);
    auto* effect = new ScaleEffect(2.0f);
    strip.addEffect(0, effect);
    settle(strip, 64);
    for (int i = 0; i < 40; ++i)
        block(strip, 64);
    strip.setBypass(true);
    for (int i = 0; i < 4; ++i)
        block(strip, 64);  // crossfade position 256
    strip.setDSPInfo(context.resetDSPInfo(22050, 64));  // ramp of 132
    std::vector<float> out = block(strip, 64);
    for (float sample : out)
        ASSERT_EQ(sample, 1.0f * kCentre);  // the effects silenced, the bypass path whole
    const int calls = effect->blocks;
    block(strip, 64);
    EXPECT_EQ(effect->blocks, calls);  // bypassed
}

TEST_F(FXStripTest, BypassPathIsDelayedByTheStripLatency)
{
    auto strip = makeStrip(1);
    ASSERT_TRUE(strip->addEffect(0, new LatencyEffect(100)));
    settle(*strip);
    // A rising ramp: both paths carry it 100 frames late, so the crossfade
    // and the bypassed strip stay on the same line.
    float value = 0.0f;
    auto rampBlock = [&](std::vector<float>& left) {
        StereoBuffer in(512);
        for (float& sample : in.left)
            sample = value++;
        in.right = in.left;
        StereoBuffer out(512);
        strip->processStereo(nullptr, 0.0, in.channels(), out.channels(), 512, false);
        left = out.left;
    };
    std::vector<float> out;
    for (int i = 0; i < 4; ++i)
        rampBlock(out);
    strip->setBypass(true);
    for (int i = 0; i < 3; ++i) {
        const float first = value;
        rampBlock(out);
        for (int k = 0; k < 512; ++k)
            ASSERT_NEAR(out[k], (first + k - 100) * kCentre, 1e-3f * (first + k)) << i << ":" << k;
    }
    strip->setBypass(false);
    for (int i = 0; i < 2; ++i) {
        const float first = value;
        rampBlock(out);
        // The effect kept its own state from before the bypass; after its
        // line has run through, both paths agree again.
        for (int k = i == 0 ? 100 : 0; k < 512; ++k)
            ASSERT_NEAR(out[k], (first + k - 100) * kCentre, 1e-3f * (first + k)) << i << ":" << k;
    }
}

TEST_F(FXStripTest, BypassLineGrowsWhenTheLatencyOutgrowsIt)
{
    auto strip = makeStrip(1);
    auto* effect = new LatencyEffect(10);
    strip->addEffect(0, effect);
    settle(*strip);
    effect->changeLatency(3000);  // a notice: the line is not grown here
    strip->setBypass(true);       // the host's thread grows it
    std::vector<float> out;
    StereoBuffer in(512);
    StereoBuffer result(512);
    in.left[0] = in.right[0] = 1.0f;
    int seenAt = -1;
    for (int b = 0; b < 8; ++b) {
        strip->processStereo(nullptr, 0.0, in.channels(), result.channels(), 512, false);
        in.left[0] = in.right[0] = 0.0f;
        // Block 0 still fades out the effect's own output.
        for (int k = 0; k < 512 && b > 0; ++k)
            if (result.left[k] != 0.0f && seenAt < 0)
                seenAt = b * 512 + k;
    }
    // The impulse comes out of the bypass path 3000 frames late.
    EXPECT_EQ(seenAt, 3000);
}

TEST_F(FXStripTest, StopClearsTheBypassLine)
{
    auto strip = makeStrip(1);
    strip->addEffect(0, new LatencyEffect(50));
    strip->setBypass(true);
    settle(*strip);
    strip->stop();
    strip->start();
    std::vector<float> out = block(*strip, 512);
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_EQ(out[50], kCentre);
}

}  // namespace
}  // namespace orvane
