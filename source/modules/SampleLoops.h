#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {

// The per-sample loops of the graph's own modules, four samples at a time
// where the processor allows. Every result is the single-precision product or
// sum of the plain loop, sample for sample. in and out may be the same buffer.

#if defined(__SSE2__)
// out[i] = op(in[i], out[i]): four samples at a time, eight per turn, then the
// rest one by one with the same arithmetic.
template <class Vector, class Scalar>
inline void forEachSample(const float* in, float* out, unsigned int frames, Vector vector, Scalar scalar)
{
    const size_t n = frames;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 first = vector(_mm_loadu_ps(in + i), _mm_loadu_ps(out + i));
        const __m128 second = vector(_mm_loadu_ps(in + i + 4), _mm_loadu_ps(out + i + 4));
        _mm_storeu_ps(out + i, first);
        _mm_storeu_ps(out + i + 4, second);
    }
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, vector(_mm_loadu_ps(in + i), _mm_loadu_ps(out + i)));
    for (; i < n; ++i)
        out[i] = scalar(in[i], out[i]);
}
#endif

// out = in × gain.
inline void scaleSamples(const float* in, float* out, unsigned int n, float gain)
{
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(gain);
    forEachSample(
        in, out, n, [g](__m128 x, __m128) { return _mm_mul_ps(x, g); }, [gain](float x, float) { return x * gain; });
#else
    for (unsigned int i = 0; i < n; ++i)
        out[i] = in[i] * gain;
#endif
}

// out = out + in × gain.
inline void scaleAddSamples(const float* in, float* out, unsigned int n, float gain)
{
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(gain);
    forEachSample(
        in, out, n, [g](__m128 x, __m128 y) { return _mm_add_ps(y, _mm_mul_ps(x, g)); },
        [gain](float x, float y) { return y + x * gain; });
#else
    for (unsigned int i = 0; i < n; ++i)
        out[i] = out[i] + in[i] * gain;
#endif
}

// out = out + in.
inline void addSamples(const float* in, float* out, unsigned int n)
{
#if defined(__SSE2__)
    forEachSample(
        in, out, n, [](__m128 x, __m128 y) { return _mm_add_ps(y, x); }, [](float x, float y) { return y + x; });
#else
    for (unsigned int i = 0; i < n; ++i)
        out[i] = out[i] + in[i];
#endif
}

// out = +0 + in: what adding in into a cleared buffer gives (a -0 becomes +0).
inline void addToZeroSamples(const float* in, float* out, unsigned int n)
{
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    forEachSample(
        in, out, n, [zero](__m128 x, __m128) { return _mm_add_ps(zero, x); }, [](float x, float) { return 0.0f + x; });
#else
    for (unsigned int i = 0; i < n; ++i)
        out[i] = 0.0f + in[i];
#endif
}

// out = (out + 0) + in: adding a buffer of +0 into out, then in.
inline void addAfterZeroSamples(const float* in, float* out, unsigned int n)
{
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    forEachSample(
        in, out, n, [zero](__m128 x, __m128 y) { return _mm_add_ps(_mm_add_ps(y, zero), x); },
        [](float x, float y) { return (y + 0.0f) + x; });
#else
    for (unsigned int i = 0; i < n; ++i)
        out[i] = (out[i] + 0.0f) + in[i];
#endif
}

// out = in.
inline void copySamples(const float* in, float* out, unsigned int n)
{
    if (in != out)
        std::memcpy(out, in, n * sizeof(float));
}

// Every sample is +0 (all bits clear).
inline bool isPositiveZero(const float* samples, unsigned int frames)
{
    const size_t n = frames;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i bits = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 4)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, zero)) != 0xffff)
            return false;
    }
#endif
    uint32_t bits = 0;
    for (; i < n; ++i) {
        uint32_t word;
        std::memcpy(&word, samples + i, sizeof word);
        bits |= word;
    }
    return bits == 0;
}

// Both channels of a stereo pair.
inline void addStereo(float* const* in, float* const* out, unsigned int n)
{
    addSamples(in[0], out[0], n);
    addSamples(in[1], out[1], n);
}

inline void clearStereo(float* const* buffer, unsigned int n)
{
    std::memset(buffer[0], 0, n * sizeof(float));
    std::memset(buffer[1], 0, n * sizeof(float));
}

}  // namespace orvane
