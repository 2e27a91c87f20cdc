#pragma once

#include <cstdint>

namespace orvane::example {

// A short musical phrase for the example host: a C major arpeggio (C4 E4 G4 C5, an eighth note
// each at 120 bpm) of soft sine tones, each with a short attack and decay, panned alternately a
// little left and right. Deterministic: the sample at frame n is always the same.
class TestSignal {
public:
    explicit TestSignal(double sampleRate);

    // Writes frames samples of both channels from the current position and moves on.
    void render(float* left, float* right, int frames);

    // The sample of one channel (0 left, 1 right) at an absolute frame.
    float sampleAt(int64_t frame, int channel) const;

    int64_t position() const { return _position; }
    double sampleRate() const { return _sampleRate; }

private:
    double _sampleRate;
    int64_t _position = 0;
};

}  // namespace orvane::example
