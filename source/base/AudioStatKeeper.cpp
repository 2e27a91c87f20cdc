#include "base/AudioStatKeeper.h"

#include <cmath>

#include "OrvaneEngineManager.h"

namespace orvane {

namespace {

// The float 1.000100016593933.
constexpr float kClipThreshold = 1.0001f;
constexpr double kHoldMs = 1000.0;

float decayForRate(double blocksPerSecond) { return static_cast<float>(std::pow(0.5, 10.0 / blocksPerSecond)); }

}  // namespace

void MeterChannel::meter(const float* samples, int frames, float decay, double blockMs)
{
    float peak = 0.0f;
    float candidate = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peak) {
            candidate = samples[i];
            peak = magnitude;
        }
    }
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
    if (!_resetPending.exchange(false, std::memory_order_acq_rel))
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

void StereoAudioStatKeeper::processStereo(float** buffers, int frames, double rate, double blockMs)
{
    const float decay = decayForRate(rate);
    for (int c = 0; c < 2; ++c) {
        _channels[c].applyReset();
        _channels[c].meter(buffers[c], frames, decay, blockMs);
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
