#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/PeakScan.h"
#include "modules/SampleLoops.h"

namespace orvane {
namespace {

// Values that make a wrong lane or a fused step visible: signed zeros,
// denormals, NaN, infinities, and products that round.
std::vector<float> samples(unsigned int n, uint32_t seed)
{
    const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -3.4e38f, 0.1f, 1.0f / 3.0f};
    std::vector<float> values(n);
    for (unsigned int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values[i] = (seed >> 28) < 3 ? specials[(seed >> 8) % 9] : static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return values;
}

// Same bits, or both NaN.
void expectSame(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            ASSERT_TRUE(std::isnan(actual[i])) << i;
        else
            ASSERT_EQ(std::bit_cast<uint32_t>(actual[i]), std::bit_cast<uint32_t>(expected[i])) << i;
    }
}

class SampleLoops : public testing::TestWithParam<unsigned int> {};

// Every length around the four- and eight-sample steps gives the plain loop's
// results, separately and in place.
TEST_P(SampleLoops, MatchThePlainLoops)
{
    const unsigned int n = GetParam();
    const float gain = 0.70710677f;
    const std::vector<float> in = samples(n, 1u + n), start = samples(n, 77u + n);

    std::vector<float> expected = start, actual = start;
    for (unsigned int i = 0; i < n; ++i)
        expected[i] = in[i] * gain;
    scaleSamples(in.data(), actual.data(), n, gain);
    expectSame(actual, expected);

    actual = in;
    scaleSamples(actual.data(), actual.data(), n, gain);
    expectSame(actual, expected);

    expected = start;
    actual = start;
    for (unsigned int i = 0; i < n; ++i)
        expected[i] = expected[i] + in[i] * gain;
    scaleAddSamples(in.data(), actual.data(), n, gain);
    expectSame(actual, expected);

    expected = start;
    actual = start;
    for (unsigned int i = 0; i < n; ++i)
        expected[i] = expected[i] + in[i];
    addSamples(in.data(), actual.data(), n);
    expectSame(actual, expected);

    // Into a cleared buffer: the -0s of in become +0.
    expected.assign(n, 0.0f);
    actual = start;
    for (unsigned int i = 0; i < n; ++i)
        expected[i] = expected[i] + in[i];
    addToZeroSamples(in.data(), actual.data(), n);
    expectSame(actual, expected);
    actual = in;
    addToZeroSamples(actual.data(), actual.data(), n);
    expectSame(actual, expected);

    // A buffer of +0 added, then in.
    expected = start;
    actual = start;
    for (unsigned int i = 0; i < n; ++i)
        expected[i] = (expected[i] + 0.0f) + in[i];
    addAfterZeroSamples(in.data(), actual.data(), n);
    expectSame(actual, expected);

    actual = start;
    copySamples(in.data(), actual.data(), n);
    expectSame(actual, in);
}

// The plain reading of a block: its largest magnitude, NaNs ignored, and the
// first chunk that holds it.
BlockPeak plainPeak(const std::vector<float>& block)
{
    BlockPeak peak;
    for (float sample : block)
        peak.magnitude = std::fabs(sample) > peak.magnitude ? std::fabs(sample) : peak.magnitude;
    for (size_t i = 0; i < block.size() && peak.magnitude > 0.0f; ++i)
        if (std::fabs(block[i]) == peak.magnitude) {
            peak.chunkStart = static_cast<int>(i) / kPeakChunk * kPeakChunk;
            break;
        }
    return peak;
}

void expectPeak(const BlockPeak& actual, const std::vector<float>& written)
{
    const BlockPeak expected = plainPeak(written);
    EXPECT_EQ(actual.magnitude, expected.magnitude);
    EXPECT_EQ(actual.chunkStart, expected.chunkStart);
}

// The measured loops write what the plain ones write and measure it as a
// separate scan would, separately and in place.
TEST_P(SampleLoops, MeasuredLoopsWriteTheSameAndFindThePeak)
{
    const unsigned int n = GetParam();
    const float gain = 0.70710677f;
    const std::vector<float> in = samples(n, 5u + n), start = samples(n, 91u + n);

    expectPeak(scanPeak(in.data(), n), in);

    std::vector<float> expected = start, actual = start;
    scaleSamples(in.data(), expected.data(), n, gain);
    expectPeak(scaleSamplesScanned(in.data(), actual.data(), n, gain), expected);
    expectSame(actual, expected);
    actual = in;
    expectPeak(scaleSamplesScanned(actual.data(), actual.data(), n, gain), expected);
    expectSame(actual, expected);

    expected = start;
    actual = start;
    addSamples(in.data(), expected.data(), n);
    expectPeak(addSamplesScanned(in.data(), actual.data(), n), expected);
    expectSame(actual, expected);

    actual = start;
    expectPeak(copySamplesScanned(in.data(), actual.data(), n), in);
    expectSame(actual, in);
    actual = in;
    expectPeak(copySamplesScanned(actual.data(), actual.data(), n), in);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SampleLoops, testing::Values(0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 31u, 32u, 33u, 64u, 100u, 513u));

}  // namespace
}  // namespace orvane
