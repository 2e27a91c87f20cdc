/*
 * Checks how a DSPInfo turns a sample rate and a block size into durations, inverses, the Nyquist
 * frequency and a ramp table. The constructor and setSampleRate follow one rule for a rate outside
 * the accepted set: 44100 Hz takes its place and the log says so. The log tests open their
 * ScopedLog before the object, so that what the constructor writes is captured.
 */
#include <gtest/gtest.h>

#include <vector>

#include "modules/DSPInfo.h"
#include "support/ScopedLog.h"

using orvane::DSPInfo;
using orvane::test::ScopedLog;

TEST(DSPInfo, AcceptedRatesAndTheirRampLengths)
{
    struct Case {
        int32_t given;
        int32_t rate;
        int32_t rampLength;
    };
    // The lengths fit 6 ms of frames with the fraction dropped: 44100 × 0.006 = 264.6 gives 264. A
    // refused rate does not go to its nearest neighbour: 32000 and 44101 both end at 44100.
    const Case cases[] = {
        {22050, 22050, 132},  {44100, 44100, 264},   {48000, 48000, 288},   {64000, 64000, 384},
        {88200, 88200, 529},  {96000, 96000, 576},   {176400, 176400, 1058}, {192000, 192000, 1152},
        {32000, 44100, 264},  {0, 44100, 264},       {-1, 44100, 264},      {44101, 44100, 264},
    };
    for (const auto& c : cases) {
        DSPInfo info(c.given, 512);
        EXPECT_EQ(info._sampleRate, static_cast<double>(c.rate)) << c.given;
        EXPECT_EQ(info._sampleRateInt, c.rate) << c.given;
        EXPECT_EQ(info._rampLength, c.rampLength) << c.given;
        EXPECT_EQ(info._nyquist, 0.5 * c.rate) << c.given;
        EXPECT_FALSE(info._offline);
    }
}

TEST(DSPInfo, DerivedValuesAt44100And512)
{
    DSPInfo info(44100, 512);
    EXPECT_EQ(info._bufferSize, 512u);
    EXPECT_DOUBLE_EQ(info._bufferDuration, 0.011609977324263039);
    EXPECT_EQ(info._invBufferSize, 0.001953125);
    EXPECT_EQ(info._invSampleRate, 1.0 / 44100.0);
    EXPECT_EQ(info._nyquist, 22050.0);
    DSPInfo odd(44100, 100);
    // This is 0.01 rounded to single precision and widened again, so a plain double 1.0 / 100
    // would fail here. 1/512 is exact in both and cannot show the difference.
    EXPECT_EQ(odd._invBufferSize, 0.009999999776482582);
}

TEST(DSPInfo, RampIsAQuarterSine)
{
    DSPInfo info(44100, 512);
    ASSERT_EQ(info._rampLength, 264);
    EXPECT_EQ(info._ramp[0], 0.0);
    // Entry k is sin(k / 264 × π/2), so 132 is half way, at sin(π/4), and the last entry stays
    // just short of 1.
    EXPECT_DOUBLE_EQ(info._ramp[263], 0.999982298885008);
    EXPECT_DOUBLE_EQ(info._ramp[132], 0.7071067811865475);
    for (int i = 1; i < info._rampLength; ++i)
        EXPECT_GT(info._ramp[i], info._ramp[i - 1]) << i;
}

TEST(DSPInfo, SetSampleRateKeepsBlockValuesAndOfflineFlag)
{
    DSPInfo info(44100, 256);
    info._offline = true;
    const double invBufferSize = info._invBufferSize;
    info.setSampleRate(96000);
    EXPECT_TRUE(info._offline);
    EXPECT_EQ(info._invBufferSize, invBufferSize);
    EXPECT_EQ(info._bufferSize, 256u);
    EXPECT_EQ(info._rampLength, 576);
    EXPECT_DOUBLE_EQ(info._bufferDuration, 256.0 / 96000.0);
    // With 576 entries the half-way point moves to 288, which shows that the table was rebuilt and
    // not only its length changed.
    EXPECT_DOUBLE_EQ(info._ramp[288], 0.7071067811865475);
    info.setSampleRate(12345);
    EXPECT_EQ(info._sampleRateInt, 44100);
}

TEST(DSPInfo, ListAppendsTheOfferedRates)
{
    std::vector<int> rates = {22050};
    DSPInfo::listSupportedSampleRates(rates);
    // The 22050 was there before the call and stays in front. 64000 is accepted by the constructor
    // but not offered.
    EXPECT_EQ(rates, (std::vector<int>{22050, 44100, 48000, 88200, 96000, 176400, 192000}));
}

TEST(DSPInfo, LogsItsConstructionAndFormat)
{
    ScopedLog log;
    DSPInfo info(44100, 512);
    const auto messages = log.messages('I');
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[2], "DSPInfo ctor");
    EXPECT_EQ(messages[3], "Using SampleRate: 44100");
    EXPECT_EQ(messages[4], "Using BufferSize: 512");
    EXPECT_TRUE(log.messages('E').empty());
    EXPECT_FALSE(log.contains('I', "not an accepted rate"));
}

TEST(DSPInfo, SaysWhichRateReplacesAnUnacceptedOne)
{
    for (const int32_t asked : {7, 0, 1000000}) {
        // A new log for each rate, so that a line from an earlier pass cannot satisfy this one.
        ScopedLog log;
        DSPInfo info(asked, 512);
        EXPECT_TRUE(log.contains('I', "DSPInfo::setSampleRate " + std::to_string(asked) +
                                          " Hz is not an accepted rate, using 44100 Hz"))
            << asked;
        EXPECT_TRUE(log.contains('I', "Using SampleRate: 44100")) << asked;
        EXPECT_TRUE(log.messages('E').empty()) << asked;
    }
    ScopedLog log;
    DSPInfo info(48000, 512);
    info.setSampleRate(32000);
    EXPECT_TRUE(log.contains('I', "DSPInfo::setSampleRate 32000 Hz is not an accepted rate, using 44100 Hz"));
    EXPECT_EQ(info._sampleRateInt, 44100);
}

TEST(DSPInfo, BufferSizeIsClampedToItsRange)
{
    struct Case {
        int32_t given;
        uint32_t kept;
        bool logged;
    };
    // The range is 1 to 32768, and both ends pass without a log line.
    const Case cases[] = {{1, 1, false}, {32768, 32768, false}, {0, 1, true},
                          {-5, 1, true}, {32769, 32768, true},  {1 << 30, 32768, true}};
    for (const auto& c : cases) {
        ScopedLog log;
        DSPInfo info(48000, c.given);
        EXPECT_EQ(info._bufferSize, c.kept) << c.given;
        // The duration follows the size kept, not the one given: -5 gives 1/48000 s.
        EXPECT_DOUBLE_EQ(info._bufferDuration, c.kept / 48000.0) << c.given;
        EXPECT_EQ(log.contains('E', "buffer size " + std::to_string(c.given) + " out of range"), c.logged) << c.given;
    }
}
