#pragma once

#include <cmath>
#include <cstdint>

namespace orvane {

// A recorded sample limited to -1.0 .. 1.0; NaN becomes silence, so a bad
// sample can never turn into a full-scale click.
inline float clampSample(float x)
{
    if (std::isnan(x))
        return 0.0f;
    return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
}

// 16-bit PCM value of a sample: x * 32767 - 0.5 rounded to nearest even, in
// single precision (1.0 -> 32766, -1.0 -> -32768, 0.5 -> 16383).
inline int16_t sampleToPCM16(float x)
{
    return static_cast<int16_t>(lrintf(clampSample(x) * 32767.0f + (-0.5f)));
}

// 32-bit value whose top three bytes are the 24-bit PCM sample: x * (2^31 - 1)
// truncated (1.0 -> 0x7fffffff, stored as 8388607).
inline int32_t sampleToPCM24Word(float x)
{
    return static_cast<int32_t>(static_cast<double>(clampSample(x)) * 2147483647.0);
}

}  // namespace orvane
