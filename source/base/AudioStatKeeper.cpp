/*
 * Turns audio blocks into the meter values a host polls: clip flag, maximum, held peak and last
 * signed peak. The stereo and mono keepers work out a decay factor from the block rate, apply any
 * pending reset, meter the block and then mark the channel ready. A read succeeds once per ready
 * mark and otherwise leaves a last-error text. Reader and metering side share atomics, while the
 * running level and hold time are changed by the metering side alone, which is why a reset reaches
 * them through a flag.
 */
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

// A read that found no block metered since the last one. No log line: hosts poll the meters
// faster than blocks arrive.
bool statsNotReady()
{
    EngineManager::getInstance()->setLastError("Stats are not ready");
    return false;
}

// Halves a level every tenth of a second whatever the block size: at 100 blocks per second the
// factor is 0.5^0.1, about 0.933, and ten blocks multiply to 0.5.
float decayForRate(double blocksPerSecond) { return static_cast<float>(std::pow(0.5, 10.0 / blocksPerSecond)); }

// The first sample whose magnitude is peak (0 if none has).
float firstOfMagnitude(const float* samples, int frames, float peak)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 wanted = _mm_set1_ps(peak);
    for (; i + 4 <= frames; i += 4) {
        // One mask bit per sample, the lowest for the earliest. A mask of binary 1100 has two
        // trailing zeros, so samples[i + 2] is the first match.
        const int found = _mm_movemask_ps(_mm_cmpeq_ps(peakscan::magnitudes(_mm_loadu_ps(samples + i)), wanted));
        if (found != 0)
            return samples[i + std::countr_zero(static_cast<unsigned>(found))];
    }
#endif
    // Takes the last one to three samples, or the whole range without SSE2.
    for (; i < frames; ++i)
        if (std::fabs(samples[i]) == peak)
            return samples[i];
    return 0.0f;
}

}  // namespace

void MeterChannel::meter(const float* samples, int frames, const BlockPeak& peak, float decay, double blockMs)
{
    // The candidate is the first sample of the largest magnitude, with its sign.
    const int from = peak.chunkStart;
    const float candidate =
        peak.magnitude > 0.0f ? firstOfMagnitude(samples + from, frames - from, peak.magnitude) : 0.0f;
    record(peak.magnitude, candidate, decay, blockMs);
}

void MeterChannel::record(float peak, float candidate, float decay, double blockMs)
{
    _lastPeak.store(candidate, std::memory_order_relaxed);
    // A peak of exactly 1.0 does not count as clipping. The flag stays set until a read or a reset
    // clears it.
    if (peak > kClipThreshold)
        _clip.store(true, std::memory_order_relaxed);

    _level = _level < peak ? peak : _level * decay;
    // A read may set _max to zero between this load and the exchange. The exchange then fails,
    // reloads max and tries again, so the new level is not lost.
    float max = _max.load(std::memory_order_relaxed);
    while (_level > max && !_max.compare_exchange_weak(max, _level, std::memory_order_relaxed)) {
    }

    // Only a strictly higher peak restarts the hold. The block that sets it counts too: with 10 ms
    // blocks and no higher peak, the hundredth block reaches 1000 ms and clears it. After that,
    // any peak above zero starts a new hold.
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
    // The exchange tests and uses up the ready mark in one step. A second read before the next
    // block returns false and leaves the output arguments untouched.
    if (!_ready.exchange(false, std::memory_order_acq_rel))
        return false;
    clip = _clip.exchange(false, std::memory_order_relaxed);
    // Starts a new maximum for the next read, whereas the hold and the last peak are read without
    // being cleared.
    max = _max.exchange(0.0f, std::memory_order_relaxed);
    hold = _hold.load(std::memory_order_relaxed);
    lastPeak = _lastPeak.load(std::memory_order_relaxed);
    return true;
}

void MeterChannel::reset()
{
    // _level and _holdTime are left to applyReset at the next block, because the metering side
    // works on them without atomics.
    _resetPending.store(true, std::memory_order_release);
    _ready.store(false, std::memory_order_relaxed);
    _clip.store(false, std::memory_order_relaxed);
    _max.store(0.0f, std::memory_order_relaxed);
    _hold.store(0.0f, std::memory_order_relaxed);
}

// The rate is in blocks per second, and the power is computed again only when it changes.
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
    const BlockPeak peaks[2] = {scanPeak(buffers[0], static_cast<unsigned int>(std::max(frames, 0))),
                                scanPeak(buffers[1], static_cast<unsigned int>(std::max(frames, 0)))};
    processPeaks(buffers, peaks, frames, rate, blockMs);
}

void StereoAudioStatKeeper::processPeaks(float** buffers, const BlockPeak* peaks, int frames, double rate,
                                         double blockMs)
{
    const float decay = decayFor(rate);
    for (int c = 0; c < 2; ++c) {
        // The reset comes first, so the old level cannot carry over into this block's maximum.
        _channels[c].applyReset();
        _channels[c].meter(buffers[c], frames, peaks[c], decay, blockMs);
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
    // An invalid channel returns false without setting the last-error text.
    if (channel != 0 && channel != 1)
        return false;
    return _channels[channel].read(clip, max, hold, lastPeak) || statsNotReady();
}

void StereoAudioStatKeeper::reinit()
{
    for (auto& channel : _channels)
        channel.reset();
}

void AudioStatKeeper::process(float* samples, int frames, double sampleRate, double blockMs)
{
    _channel.applyReset();
    // Here the caller gives samples per second, so dividing by the block length yields the block
    // rate: 48000 / 480 is 100.
    _channel.meter(samples, frames, scanPeak(samples, static_cast<unsigned int>(std::max(frames, 0))),
                   decayForRate(sampleRate / frames), blockMs);
    _channel.markReady();
}

bool AudioStatKeeper::getStats(bool& clip, float& max, float& hold, float& lastPeak)
{
    return _channel.read(clip, max, hold, lastPeak) || statsNotReady();
}

void AudioStatKeeper::reinit() { _channel.reset(); }

}  // namespace orvane
