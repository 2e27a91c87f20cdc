#pragma once

#include <cstdint>

#include "base/PeakScan.h"

namespace orvane {

class DSPInfo;

// Samples of the gain and pan ramps at the DSP information's rate: about 5.8 ms,
// ceil(rate × 256 / 44100). 0 without DSP information.
uint32_t builtInRampLength(const DSPInfo* dspInfo);

// Two channel gains that move linearly to new targets over a fixed number of
// samples: the first sample of a ramp uses the old gain, the gain steps once
// per sample and the ramp ends exactly on the target. A new target during a
// ramp restarts it from the gains reached, over the full length. Owned by the
// processing thread.
class StereoRamp {
public:
    StereoRamp(float targetLeft, float targetRight);

    // A new length; a running ramp jumps to its targets at the next block.
    void setLength(uint32_t length);
    void setTargets(float left, float right);
    // True, with the two gains, when no ramp runs or waits.
    bool steady(float& left, float& right) const;

    // Writes (or, with accumulate, adds) in × gain into out, channel by
    // channel; in and out may be the same buffers.
    void process(float** in, float** out, unsigned int frames, bool accumulate);
    // Writes like process without accumulating and measures each channel it
    // wrote for a level meter.
    void processScanned(float** in, float** out, unsigned int frames, BlockPeak* peaks);

private:
    float _current[2] = {0.0f, 0.0f};
    float _increment[2] = {0.0f, 0.0f};
    float _target[2];
    bool _ramping = true;
    bool _newTarget = true;
    uint32_t _rampLength = 0;
    uint32_t _rampRemaining = 0;
};

}  // namespace orvane
