#pragma once

#include <cstddef>
#include <vector>

namespace orvane::test {

// The fundamental frequency of a pitched signal in Hz, from the autocorrelation
// peak between minHz and maxHz (refined between samples); 0 for silence.
double estimatePitch(const std::vector<float>& samples, size_t begin, size_t count, double sampleRate,
                     double minHz, double maxHz);

// Root mean square and largest magnitude of samples [begin, begin + count).
double rms(const std::vector<float>& samples, size_t begin, size_t count);
float peak(const std::vector<float>& samples, size_t begin, size_t count);

// The index of the first sample whose magnitude exceeds threshold; samples.size() when none.
size_t firstAbove(const std::vector<float>& samples, float threshold, size_t from = 0);
// One past the last sample whose magnitude exceeds threshold; 0 when none.
size_t lastAbove(const std::vector<float>& samples, float threshold);

}  // namespace orvane::test
