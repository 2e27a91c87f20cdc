#include "base/AudioStatKeeper.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "OrvaneEngineManager.h"

namespace orvane {

namespace {

// The float 1.000100016593933.
constexpr float kClipThreshold = 1.0001f;
constexpr double kHoldMs = 1000.0;

float decayForRate(double blocksPerSecond) { return static_cast<float>(std::pow(0.5, 10.0 / blocksPerSecond)); }

// Blocks are scanned in chunks of this many samples: the chunk that first
// reaches the block's largest magnitude holds the sample the meter wants.
constexpr int kChunk = 32;

#if defined(__SSE2__)
__m128 magnitudes(const float* samples)
{
    return _mm_and_ps(_mm_loadu_ps(samples), _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
}

// The largest of four lanes, none of them NaN.
float largestLane(__m128 lanes)
{
    lanes = _mm_max_ps(lanes, _mm_movehl_ps(lanes, lanes));
    lanes = _mm_max_ss(lanes, _mm_shuffle_ps(lanes, lanes, 1));
    return _mm_cvtss_f32(lanes);
}
#endif

// The largest magnitude of some samples, NaNs ignored (0 when there is none).
// Lanes keep their own maximum: the maximum of non-NaN values does not depend
// on their order.
float largestMagnitude(const float* samples, int frames)
{
    float peak = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    // maxps takes its second operand when the first is NaN, so the running
    // maxima never become NaN.
    __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
    for (; i + 8 <= frames; i += 8) {
        first = _mm_max_ps(magnitudes(samples + i), first);
        second = _mm_max_ps(magnitudes(samples + i + 4), second);
    }
    for (; i + 4 <= frames; i += 4)
        first = _mm_max_ps(magnitudes(samples + i), first);
    peak = largestLane(_mm_max_ps(first, second));
#endif
    for (; i < frames; ++i) {
        const float magnitude = std::fabs(samples[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

// The block's largest magnitude and the start of the first chunk that has it.
float largestMagnitude(const float* samples, int frames, int& chunkStart)
{
    float peak = 0.0f;
    chunkStart = 0;
    int i = 0;
#if defined(__SSE2__)
    __m128 best = _mm_setzero_ps();  // the peak so far in every lane
    for (; i + kChunk <= frames; i += kChunk) {
        __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
        for (int j = i; j < i + kChunk; j += 8) {
            first = _mm_max_ps(magnitudes(samples + j), first);
            second = _mm_max_ps(magnitudes(samples + j + 4), second);
        }
        const __m128 chunk = _mm_max_ps(first, second);
        if (_mm_movemask_ps(_mm_cmpgt_ps(chunk, best)) != 0) {
            best = _mm_set1_ps(largestLane(chunk));
            chunkStart = i;
        }
    }
    peak = _mm_cvtss_f32(best);
#endif
    // The rest, or the whole block in chunks without SSE2.
    for (; i < frames; i += kChunk) {
        const float chunk = largestMagnitude(samples + i, std::min(kChunk, frames - i));
        if (chunk > peak) {
            peak = chunk;
            chunkStart = i;
        }
    }
    return peak;
}

// The first sample whose magnitude is peak, which one of them has.
float firstOfMagnitude(const float* samples, int frames, float peak)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 wanted = _mm_set1_ps(peak);
    for (; i + 4 <= frames; i += 4) {
        const int found = _mm_movemask_ps(_mm_cmpeq_ps(magnitudes(samples + i), wanted));
        if (found != 0)
            return samples[i + std::countr_zero(static_cast<unsigned>(found))];
    }
#endif
    while (std::fabs(samples[i]) != peak)
        ++i;
    return samples[i];
}

}  // namespace

void MeterChannel::meter(const float* samples, int frames, float decay, double blockMs)
{
    // The candidate is the first sample of the largest magnitude, with its sign.
    int from = 0;
    const float peak = largestMagnitude(samples, frames, from);
    const float candidate = peak > 0.0f ? firstOfMagnitude(samples + from, frames - from, peak) : 0.0f;
    record(peak, candidate, decay, blockMs);
}

void MeterChannel::record(float peak, float candidate, float decay, double blockMs)
{
    _lastPeak.store(candidate, std::memory_order_relaxed);
    if (peak > kClipThreshold)
        _clip.store(true, std::memory_order_relaxed);

    _level = _level < peak ? peak : _level * decay;
    float max = _max.load(std::memory_order_relaxed);
    while (_level > max && !_max.compare_exchange_weak(max, _level, std::memory_order_relaxed)) {
    }

    if (peak > _hold.load(std::memory_order_relaxed)) {
        _hold.store(peak, std::memory_order_relaxed);
        _holdTime = 0.0;
    }
    _holdTime += blockMs;
    if (_holdTime >= kHoldMs)
        _hold.store(0.0f, std::memory_order_relaxed);
}

void MeterChannel::applyReset()
{
    // A plain load first: the exchange locks the bus, and resets are rare.
    if (!_resetPending.load(std::memory_order_relaxed) || !_resetPending.exchange(false, std::memory_order_acq_rel))
        return;
    _level = 0.0f;
    _holdTime = 0.0;
    _hold.store(0.0f, std::memory_order_relaxed);
}

bool MeterChannel::read(bool& clip, float& max, float& hold, float& lastPeak)
{
    if (!_ready.exchange(false, std::memory_order_acq_rel))
        return false;
    clip = _clip.exchange(false, std::memory_order_relaxed);
    max = _max.exchange(0.0f, std::memory_order_relaxed);
    hold = _hold.load(std::memory_order_relaxed);
    lastPeak = _lastPeak.load(std::memory_order_relaxed);
    return true;
}

void MeterChannel::reset()
{
    _resetPending.store(true, std::memory_order_release);
    _ready.store(false, std::memory_order_relaxed);
    _clip.store(false, std::memory_order_relaxed);
    _max.store(0.0f, std::memory_order_relaxed);
    _hold.store(0.0f, std::memory_order_relaxed);
}

float StereoAudioStatKeeper::decayFor(double rate)
{
    // The rate stays the same from block to block.
    if (rate != _decayRate) {
        _decayRate = rate;
        _decay = decayForRate(rate);
    }
    return _decay;
}

void StereoAudioStatKeeper::processStereo(float** buffers, int frames, double rate, double blockMs)
{
    const float decay = decayFor(rate);
    for (int c = 0; c < 2; ++c) {
        _channels[c].applyReset();
        _channels[c].meter(buffers[c], frames, decay, blockMs);
    }
    for (auto& channel : _channels)
        channel.markReady();
}

void StereoAudioStatKeeper::processSilence(double rate, double blockMs)
{
    const float decay = decayFor(rate);
    for (auto& channel : _channels) {
        channel.applyReset();
        channel.meterSilence(decay, blockMs);
    }
    for (auto& channel : _channels)
        channel.markReady();
}

bool StereoAudioStatKeeper::getStats(int channel, bool& clip, float& max, float& hold, float& lastPeak)
{
    if (channel != 0 && channel != 1)
        return false;
    return _channels[channel].read(clip, max, hold, lastPeak);
}

void StereoAudioStatKeeper::reinit()
{
    for (auto& channel : _channels)
        channel.reset();
}

void AudioStatKeeper::process(float* samples, int frames, double sampleRate, double blockMs)
{
    _channel.applyReset();
    _channel.meter(samples, frames, decayForRate(sampleRate / frames), blockMs);
    _channel.markReady();
}

bool AudioStatKeeper::getStats(bool& clip, float& max, float& hold, float& lastPeak)
{
    if (_channel.read(clip, max, hold, lastPeak))
        return true;
    EngineManager::getInstance()->setLastError("Stats are not ready");
    return false;
}

void AudioStatKeeper::reinit() { _channel.reset(); }

}  // namespace orvane
