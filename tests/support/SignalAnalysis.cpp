/*
 * Measures pitch, level and threshold crossings in buffers of float samples. estimatePitch
 * compares a window with the same signal shifted by each lag in range and takes the best lag as
 * the period, after rms has turned away silence. The functions keep no state, and sums are held in
 * double to limit rounding over long windows.
 */
#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace orvane::test {

namespace {

// Reads as far as begin + count + lag - 1 without a bounds check, so the caller must make sure of
// the room.
double correlation(const std::vector<float>& s, size_t begin, size_t count, size_t lag)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(s[begin + i]) * s[begin + i + lag];
    return sum;
}

}  // namespace

double estimatePitch(const std::vector<float>& samples, size_t begin, size_t count, double sampleRate,
                     double minHz, double maxHz)
{
    // The lag is the period in samples: at 44100 Hz, a range of 100 to 1000 Hz gives lags 44 to
    // 442.
    const auto minLag = static_cast<size_t>(sampleRate / maxHz);
    const auto maxLag = static_cast<size_t>(sampleRate / minHz) + 1;
    // The last + 1 leaves room for the neighbour at maxLag + 1 read below. A buffer that is too
    // short gives 0.0, the same as silence.
    if (begin + count + maxLag + 1 > samples.size() || rms(samples, begin, count) == 0.0)
        return 0.0;
    size_t best = minLag;
    double bestValue = -1e300;
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        const double value = correlation(samples, begin, count, lag);
        // The strict comparison keeps the shortest of equal lags, so two periods do not win over
        // one.
        if (value > bestValue) {
            bestValue = value;
            best = lag;
        }
    }
    // Parabola through the peak and its neighbours.
    const double left = correlation(samples, begin, count, best - 1);
    const double right = correlation(samples, begin, count, best + 1);
    const double denominator = left - 2.0 * bestValue + right;
    // With left 6, peak 10 and right 8 the denominator is -6 and the shift about 0.17, towards the
    // higher neighbour. Three equal values would divide by zero, so they give no shift.
    const double shift = denominator != 0.0 ? 0.5 * (left - right) / denominator : 0.0;
    return sampleRate / (static_cast<double>(best) + shift);
}

double rms(const std::vector<float>& samples, size_t begin, size_t count)
{
    if (count == 0 || begin >= samples.size())
        return 0.0;
    // The check above keeps this subtraction from wrapping below zero.
    count = std::min(count, samples.size() - begin);
    double sum = 0.0;
    for (size_t i = begin; i < begin + count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

float peak(const std::vector<float>& samples, size_t begin, size_t count)
{
    float largest = 0.0f;
    for (size_t i = begin; i < std::min(samples.size(), begin + count); ++i)
        largest = std::max(largest, std::fabs(samples[i]));
    return largest;
}

size_t firstAbove(const std::vector<float>& samples, float threshold, size_t from)
{
    for (size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold)
            return i;
    return samples.size();
}

size_t lastAbove(const std::vector<float>& samples, float threshold)
{
    // i stays one past the sample looked at, so the unsigned index can stop at 0 and is itself the
    // result.
    for (size_t i = samples.size(); i > 0; --i)
        if (std::fabs(samples[i - 1]) > threshold)
            return i;
    return 0;
}

}  // namespace orvane::test
