#pragma once

#include <atomic>

#include "base/PeakScan.h"

namespace orvane {

// The reading of one metered channel. The processing thread meters blocks
// while the host's thread reads and resets, neither waiting for the other: the
// values a read consumes (clip flag, maximum, ready flag) are taken with atomic
// exchanges, so a clip or peak metered during a read is reported by this read
// or the next one, never lost. A reset is applied by the processing side at its
// next block; the host sees it at once.
class MeterChannel {
public:
    // Processing side: one block's samples and their peak, with the level's
    // decay factor.
    void meter(const float* samples, int frames, const BlockPeak& peak, float decay, double blockMs);
    // Processing side: a block known to be all zeros.
    void meterSilence(float decay, double blockMs) { record(0.0f, 0.0f, decay, blockMs); }
    void markReady() { _ready.store(true, std::memory_order_release); }
    // Processing side: applies a pending reset.
    void applyReset();

    // Host side: false (writing nothing) when no block was metered since the
    // last read; otherwise the reading, clearing the clip flag and maximum.
    bool read(bool& clip, float& max, float& hold, float& lastPeak);
    void reset();

private:
    // A block's largest magnitude and its first sample of that magnitude.
    void record(float peak, float candidate, float decay, double blockMs);

    // Owned by the processing side.
    float _level = 0.0f;
    double _holdTime = 0.0;

    std::atomic<bool> _clip{false};
    std::atomic<float> _max{0.0f};
    std::atomic<float> _hold{0.0f};
    std::atomic<bool> _ready{false};
    std::atomic<float> _lastPeak{0.0f};
    std::atomic<bool> _resetPending{false};
};

// The engine's level meter of a stereo signal: per channel a clip flag (a
// sample above 1.0001 since the last read), a peak level that halves every
// 100 ms, the highest level since the last read, a one-second peak hold and the
// signed sample of the last block's largest magnitude.
class StereoAudioStatKeeper {
public:
    StereoAudioStatKeeper() = default;
    virtual ~StereoAudioStatKeeper() {}

    // Meters one block; rate is the number of blocks per second.
    void processStereo(float** buffers, int frames, double rate, double blockMs);
    // The same for a block whose peaks were measured while it was written.
    void processPeaks(float** buffers, const BlockPeak* peaks, int frames, double rate, double blockMs);
    // The same for a block of zeros in both channels.
    void processSilence(double rate, double blockMs);
    // Reads and resets channel 0 (left) or 1 (right); false for another channel, and with the
    // last error "Stats are not ready" when nothing was metered since the last read.
    bool getStats(int channel, bool& clip, float& max, float& hold, float& lastPeak);
    // Back to the fresh state, except for the last peaks.
    void reinit();

private:
    MeterChannel _channels[2];
    float decayFor(double rate);

    // The level's decay factor for the last meter rate; processing side.
    double _decayRate = 0.0;
    float _decay = 0.0f;
};

// The same reading for one channel.
class AudioStatKeeper {
public:
    AudioStatKeeper() = default;
    virtual ~AudioStatKeeper() {}

    // The meter rate follows from the sample rate and the frame count.
    void process(float* samples, int frames, double sampleRate, double blockMs);
    // Sets the last error "Stats are not ready" when nothing was metered.
    bool getStats(bool& clip, float& max, float& hold, float& lastPeak);
    void reinit();

private:
    MeterChannel _channel;
};

}  // namespace orvane
