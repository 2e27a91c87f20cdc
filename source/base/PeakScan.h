#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {

// What a level meter needs of a block besides its samples: the largest
// magnitude (NaNs ignored, 0 when there is none) and the start of the first
// chunk of kPeakChunk samples that reaches it, where the meter's search for the
// first sample of that magnitude begins. A loop that writes a block can measure
// it as it goes (writeScanned), so the meter does not read the block again.
constexpr int kPeakChunk = 32;

struct BlockPeak {
    float magnitude = 0.0f;
    int chunkStart = 0;
};

namespace peakscan {

#if defined(__SSE2__)
inline __m128 magnitudes(__m128 samples)
{
    return _mm_and_ps(samples, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// The largest of four lanes, none of them NaN.
inline float largestLane(__m128 lanes)
{
    lanes = _mm_max_ps(lanes, _mm_movehl_ps(lanes, lanes));
    lanes = _mm_max_ss(lanes, _mm_shuffle_ps(lanes, lanes, 1));
    return _mm_cvtss_f32(lanes);
}
#endif

}  // namespace peakscan

// out[i] = op(in[i], out[i]) over the block (with Store; without, the results
// are only measured; with AddInto, out[i] + op(...) is stored and op(...)
// measured), four samples at a time where the processor allows and one by one
// in the last, partial chunk with the same arithmetic; returns the measured
// results' peak. in and out may be the same buffer.
template <bool Store, class Vector, class Scalar, bool AddInto = false>
inline BlockPeak writeScanned(const float* in, float* out, unsigned int frames, Vector vector, Scalar scalar)
{
    BlockPeak peak;
    const int n = static_cast<int>(frames);
    int i = 0;
#if defined(__SSE2__)
    __m128 best = _mm_setzero_ps();  // the peak so far in every lane
    for (; i + kPeakChunk <= n; i += kPeakChunk) {
        // maxps takes its second operand when the first is NaN, so the
        // running maxima never become NaN.
        __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
        for (int j = i; j < i + kPeakChunk; j += 8) {
            const __m128 heldA = _mm_loadu_ps(out + j), heldB = _mm_loadu_ps(out + j + 4);
            const __m128 a = vector(_mm_loadu_ps(in + j), heldA);
            const __m128 b = vector(_mm_loadu_ps(in + j + 4), heldB);
            if constexpr (Store && AddInto) {
                _mm_storeu_ps(out + j, _mm_add_ps(heldA, a));
                _mm_storeu_ps(out + j + 4, _mm_add_ps(heldB, b));
            } else if constexpr (Store) {
                _mm_storeu_ps(out + j, a);
                _mm_storeu_ps(out + j + 4, b);
            }
            first = _mm_max_ps(peakscan::magnitudes(a), first);
            second = _mm_max_ps(peakscan::magnitudes(b), second);
        }
        const __m128 chunk = _mm_max_ps(first, second);
        if (_mm_movemask_ps(_mm_cmpgt_ps(chunk, best)) != 0) {
            best = _mm_set1_ps(peakscan::largestLane(chunk));
            peak.chunkStart = i;
        }
    }
    peak.magnitude = _mm_cvtss_f32(best);
#endif
    for (; i < n; i += kPeakChunk) {
        const int end = std::min(n, i + kPeakChunk);
        float chunk = 0.0f;
        for (int j = i; j < end; ++j) {
            const float x = scalar(in[j], out[j]);
            if constexpr (Store && AddInto)
                out[j] = out[j] + x;
            else if constexpr (Store)
                out[j] = x;
            const float magnitude = std::fabs(x);
            chunk = magnitude > chunk ? magnitude : chunk;
        }
        if (chunk > peak.magnitude) {
            peak.magnitude = chunk;
            peak.chunkStart = i;
        }
    }
    return peak;
}

// The peak of samples only read.
inline BlockPeak scanPeak(const float* samples, unsigned int frames)
{
#if defined(__SSE2__)
    return writeScanned<false>(
        samples, const_cast<float*>(samples), frames, [](__m128 x, __m128) { return x; },
        [](float x, float) { return x; });
#else
    return writeScanned<false>(samples, const_cast<float*>(samples), frames, 0, [](float x, float) { return x; });
#endif
}

// out = in × gain, measured.
inline BlockPeak scaleSamplesScanned(const float* in, float* out, unsigned int frames, float gain)
{
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(gain);
    return writeScanned<true>(
        in, out, frames, [g](__m128 x, __m128) { return _mm_mul_ps(x, g); },
        [gain](float x, float) { return x * gain; });
#else
    return writeScanned<true>(in, out, frames, 0, [gain](float x, float) { return x * gain; });
#endif
}

// out = out + in, measured.
inline BlockPeak addSamplesScanned(const float* in, float* out, unsigned int frames)
{
#if defined(__SSE2__)
    return writeScanned<true>(
        in, out, frames, [](__m128 x, __m128 y) { return _mm_add_ps(y, x); }, [](float x, float y) { return y + x; });
#else
    return writeScanned<true>(in, out, frames, 0, [](float x, float y) { return y + x; });
#endif
}

// out = out + in × gain (out + in at unity), in × gain measured: what
// writing the scaled block, measured, then adding it into out gives.
inline BlockPeak addScaledSamplesScanned(const float* in, float* out, unsigned int frames, float gain)
{
    auto unit = [](float x, float) { return x; };
    auto scaled = [gain](float x, float) { return x * gain; };
#if defined(__SSE2__)
    auto unitVector = [](__m128 x, __m128) { return x; };
    const __m128 g = _mm_set1_ps(gain);
    auto scaledVector = [g](__m128 x, __m128) { return _mm_mul_ps(x, g); };
    if (gain == 1.0f)
        return writeScanned<true, decltype(unitVector), decltype(unit), true>(in, out, frames, unitVector, unit);
    return writeScanned<true, decltype(scaledVector), decltype(scaled), true>(in, out, frames, scaledVector, scaled);
#else
    if (gain == 1.0f)
        return writeScanned<true, int, decltype(unit), true>(in, out, frames, 0, unit);
    return writeScanned<true, int, decltype(scaled), true>(in, out, frames, 0, scaled);
#endif
}

namespace peakscan {

// out = scale(in) + add with both measured: the sums' peak returned, the
// scaled samples' in scaledPeak and their chunk of kPeakChunk where that peak
// was reached kept in scaledChunk (chunkStart 0, the tail past the block +0).
template <class Vector, class Scalar>
inline BlockPeak scaleAddScanned(const float* in, const float* add, float* out, unsigned int frames, Vector vector,
                                 Scalar scalar, BlockPeak& scaledPeak, float* scaledChunk)
{
    BlockPeak peak;
    BlockPeak scaled;
    const int n = static_cast<int>(frames);
    bool kept = false;  // scaledChunk holds the best chunk
    int i = 0;
#if defined(__SSE2__)
    __m128 best = _mm_setzero_ps(), bestScaled = _mm_setzero_ps();
    for (; i + kPeakChunk <= n; i += kPeakChunk) {
        __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
        __m128 firstScaled = _mm_setzero_ps(), secondScaled = _mm_setzero_ps();
        __m128 chunk[kPeakChunk / 4];  // the scaled samples, stored only for a new peak
        for (int j = 0; j < kPeakChunk; j += 8) {
            const __m128 a = vector(_mm_loadu_ps(in + i + j)), b = vector(_mm_loadu_ps(in + i + j + 4));
            const __m128 sumA = _mm_add_ps(a, _mm_loadu_ps(add + i + j));
            const __m128 sumB = _mm_add_ps(b, _mm_loadu_ps(add + i + j + 4));
            chunk[j / 4] = a;
            chunk[j / 4 + 1] = b;
            _mm_storeu_ps(out + i + j, sumA);
            _mm_storeu_ps(out + i + j + 4, sumB);
            firstScaled = _mm_max_ps(magnitudes(a), firstScaled);
            secondScaled = _mm_max_ps(magnitudes(b), secondScaled);
            first = _mm_max_ps(magnitudes(sumA), first);
            second = _mm_max_ps(magnitudes(sumB), second);
        }
        const __m128 sums = _mm_max_ps(first, second);
        if (_mm_movemask_ps(_mm_cmpgt_ps(sums, best)) != 0) {
            best = _mm_set1_ps(largestLane(sums));
            peak.chunkStart = i;
        }
        const __m128 scaledSums = _mm_max_ps(firstScaled, secondScaled);
        if (_mm_movemask_ps(_mm_cmpgt_ps(scaledSums, bestScaled)) != 0) {
            bestScaled = _mm_set1_ps(largestLane(scaledSums));
            scaled.chunkStart = i;
            for (int k = 0; k < kPeakChunk / 4; ++k)
                _mm_storeu_ps(scaledChunk + 4 * k, chunk[k]);
            kept = true;
        }
    }
    peak.magnitude = _mm_cvtss_f32(best);
    scaled.magnitude = _mm_cvtss_f32(bestScaled);
#endif
    for (; i < n; i += kPeakChunk) {
        const int end = std::min(n, i + kPeakChunk);
        float chunk[kPeakChunk];
        float sums = 0.0f, scaledSums = 0.0f;
        for (int j = i; j < end; ++j) {
            const float x = scalar(in[j]);
            const float sum = x + add[j];
            chunk[j - i] = x;
            out[j] = sum;
            const float magnitude = std::fabs(x), sumMagnitude = std::fabs(sum);
            scaledSums = magnitude > scaledSums ? magnitude : scaledSums;
            sums = sumMagnitude > sums ? sumMagnitude : sums;
        }
        if (sums > peak.magnitude) {
            peak.magnitude = sums;
            peak.chunkStart = i;
        }
        if (scaledSums > scaled.magnitude) {
            scaled.magnitude = scaledSums;
            scaled.chunkStart = i;
            std::copy(chunk, chunk + (end - i), scaledChunk);
            std::fill(scaledChunk + (end - i), scaledChunk + kPeakChunk, 0.0f);  // never a peak
            kept = true;
        }
    }
    // Without a peak above 0 the meter reads no sample.
    if (!kept)
        std::fill(scaledChunk, scaledChunk + kPeakChunk, 0.0f);
    scaled.chunkStart = 0;
    scaledPeak = scaled;
    return peak;
}

}  // namespace peakscan

// out = in × gain + add (in + add at unity; in may be out): what writing
// the scaled block, measured, then adding add into it, measured, gives. The
// sums' peak is returned; the scaled samples' peak goes to scaledPeak, with
// the chunk of scaled samples it refers to in scaledChunk (kPeakChunk floats).
inline BlockPeak scaleAddSamplesScanned(const float* in, const float* add, float* out, unsigned int frames,
                                        float gain, BlockPeak& scaledPeak, float* scaledChunk)
{
    auto unit = [](float x) { return x; };
    auto scaled = [gain](float x) { return x * gain; };
#if defined(__SSE2__)
    auto unitVector = [](__m128 x) { return x; };
    const __m128 g = _mm_set1_ps(gain);
    auto scaledVector = [g](__m128 x) { return _mm_mul_ps(x, g); };
    if (gain == 1.0f)
        return peakscan::scaleAddScanned(in, add, out, frames, unitVector, unit, scaledPeak, scaledChunk);
    return peakscan::scaleAddScanned(in, add, out, frames, scaledVector, scaled, scaledPeak, scaledChunk);
#else
    if (gain == 1.0f)
        return peakscan::scaleAddScanned(in, add, out, frames, 0, unit, scaledPeak, scaledChunk);
    return peakscan::scaleAddScanned(in, add, out, frames, 0, scaled, scaledPeak, scaledChunk);
#endif
}

// out = in, measured (nothing is written when they are the same buffer).
inline BlockPeak copySamplesScanned(const float* in, float* out, unsigned int frames)
{
    if (in == out)
        return scanPeak(in, frames);
#if defined(__SSE2__)
    return writeScanned<true>(
        in, out, frames, [](__m128 x, __m128) { return x; }, [](float x, float) { return x; });
#else
    return writeScanned<true>(in, out, frames, 0, [](float x, float) { return x; });
#endif
}

}  // namespace orvane
