/*
 * Computes a repeating four-note figure in stereo. Each sample depends only on its frame number
 * and channel, and render carries the position from call to call, so blocks of different sizes
 * join without a gap.
 */
#include "TestSignal.h"

#include <algorithm>
#include <cmath>

namespace orvane::example {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoteSeconds = 0.25;  // an eighth note at 120 bpm
constexpr double kNotes[] = {261.6256, 329.6276, 391.9954, 523.2511};
constexpr int kNoteCount = 4;
constexpr double kLevel = 0.3;
constexpr double kAttackSeconds = 0.01;

}  // namespace

// A rate of zero or less becomes 44100, which keeps the division in sampleAt valid.
TestSignal::TestSignal(double sampleRate) : _sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0) {}

float TestSignal::sampleAt(int64_t frame, int channel) const
{
    const double t = static_cast<double>(frame) / _sampleRate;
    // At 0.6 s this is note 2, and inNote is 0.1 s.
    const int64_t note = static_cast<int64_t>(t / kNoteSeconds);
    const double inNote = t - static_cast<double>(note) * kNoteSeconds;
    // Each note rises from silence over 10 ms and has decayed to about 2 percent when the next
    // begins, which keeps the joins soft.
    const double envelope = std::min(1.0, inNote / kAttackSeconds) * std::exp(-4.0 * inNote / kNoteSeconds);
    const double tone = std::sin(2.0 * kPi * kNotes[note % kNoteCount] * inNote);
    // Alternate notes lean to the left and to the right.
    const bool leansLeft = note % 2 == 0;
    const double gain = (channel == 0) == leansLeft ? 1.0 : 0.6;
    return static_cast<float>(kLevel * envelope * tone * gain);
}

void TestSignal::render(float* left, float* right, int frames)
{
    for (int i = 0; i < frames; ++i) {
        left[i] = sampleAt(_position + i, 0);
        right[i] = sampleAt(_position + i, 1);
    }
    _position += frames;
}

}  // namespace orvane::example
