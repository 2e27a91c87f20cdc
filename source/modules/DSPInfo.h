#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// The engine's audio format: sample rate, block size, the values derived from
// them, the offline flag and the 6 ms quarter-sine ramp table of crossfades.
// Written on the host's thread while playback is stopped; read by every audio
// thread without a lock, so the fields are public.
class DSPInfo {
public:
    // Block sizes outside this range are clamped (with an error line).
    static constexpr int32_t kMinBufferSize = 1;
    static constexpr int32_t kMaxBufferSize = 32768;

    DSPInfo(int32_t sampleRate, int32_t bufferSize);
    virtual ~DSPInfo();

    DSPInfo(const DSPInfo&) = delete;
    DSPInfo& operator=(const DSPInfo&) = delete;

    // Validates the rate (unaccepted rates become 44100) and recomputes every
    // value that depends on it, the ramp table included.
    void setSampleRate(int32_t sampleRate);

    static bool isAcceptedSampleRate(int32_t sampleRate);
    // The rate setSampleRate uses for sampleRate: itself when accepted, else 44100.
    static int32_t usedSampleRate(int32_t sampleRate);

    // Appends the rates offered for audio devices; does not clear the list.
    static void listSupportedSampleRates(std::vector<int>& rates);

    double _sampleRate;
    int32_t _sampleRateInt;
    double _invSampleRate;
    uint32_t _bufferSize;
    double _bufferDuration;
    double _invBufferSize;
    double _nyquist;
    int32_t _rampLength;
    double* _ramp;
    bool _offline;
};

}  // namespace orvane
