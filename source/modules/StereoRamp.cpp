/*
 * Applies a left and a right gain to blocks of audio and glides both to new values over a set
 * number of samples. setTargets and setLength only change state; process starts a waiting ramp,
 * carries it across blocks and settles on the targets, after which blocks take the steady path.
 * The gains begin at 0 with a ramp pending, so the first one fades in to the constructor's
 * targets.
 */
#include "modules/StereoRamp.h"

#include <algorithm>
#include <cmath>

#include "modules/DSPInfo.h"
#include "modules/SampleLoops.h"

namespace orvane {

// At 48000 Hz the product is about 278.64, so ceil gives 279 samples.
uint32_t builtInRampLength(const DSPInfo* dspInfo)
{
    if (dspInfo == nullptr)
        return 0;
    // 256 / 44100 as a double.
    return static_cast<uint32_t>(std::ceil(dspInfo->_sampleRate * 0.005804988662131519));
}

namespace {

void writeScaled(const float* in, float* out, unsigned int from, unsigned int to, float gain, bool accumulate)
{
    if (from >= to)
        return;
    const unsigned int n = to - from;
    if (accumulate)
        scaleAddSamples(in + from, out + from, n, gain);
    else
        scaleSamples(in + from, out + from, n, gain);
}

// A steady gain: unity copies (or adds) without multiplying, and a send held
// at 0 adds nothing.
void writeSteady(const float* in, float* out, unsigned int frames, float gain, bool accumulate)
{
    if (gain == 1.0f) {
        if (accumulate)
            addSamples(in, out, frames);
        else
            copySamples(in, out, frames);
    } else if (!(accumulate && gain == 0.0f)) {
        // Without accumulate a gain of 0 still gets here, since out must be overwritten with
        // silence.
        writeScaled(in, out, 0, frames, gain, accumulate);
    }
}

// Returns the gain reached after count samples.
float writeRamped(const float* in, float* out, unsigned int count, float gain, float increment, bool accumulate)
{
    for (unsigned int i = 0; i < count; ++i) {
        out[i] = accumulate ? out[i] + in[i] * gain : in[i] * gain;
        gain = gain + increment;
    }
    return gain;
}

}  // namespace

StereoRamp::StereoRamp(float targetLeft, float targetRight) : _target{targetLeft, targetRight} {}

void StereoRamp::setLength(uint32_t length)
{
    _rampLength = length;
    // With nothing remaining, process writes no ramped samples and snaps to the targets; a target
    // still waiting reloads the count from the new length instead.
    _rampRemaining = 0;
}

bool StereoRamp::steady(float& left, float& right) const
{
    left = _current[0];
    right = _current[1];
    return !_ramping;
}

void StereoRamp::setTargets(float left, float right)
{
    _target[0] = left;
    _target[1] = right;
    _ramping = true;
    _newTarget = true;
}

void StereoRamp::process(float** in, float** out, unsigned int frames, bool accumulate)
{
    if (!_ramping) {
        for (int c = 0; c < 2; ++c)
            writeSteady(in[c], out[c], frames, _current[c], accumulate);
        return;
    }
    if (_newTarget) {
        _rampRemaining = _rampLength;
        // A length of 0 gives a count of 0, so the whole block is written at the targets. Going
        // from 0 to 1 over 4 samples steps by 0.25: the gains are 0, 0.25, 0.5, 0.75, then 1.
        const double step = _rampLength > 0 ? 1.0 / static_cast<double>(_rampLength) : 0.0;
        for (int c = 0; c < 2; ++c) {
            const float distance = _target[c] - _current[c];
            _increment[c] = static_cast<float>(static_cast<double>(distance) * step);
        }
        _newTarget = false;
    }
    const unsigned int count = std::min(frames, _rampRemaining);
    _rampRemaining -= count;
    for (int c = 0; c < 2; ++c)
        _current[c] = writeRamped(in[c], out[c], count, _current[c], _increment[c], accumulate);
    if (_rampRemaining == 0) {
        _ramping = false;
        for (int c = 0; c < 2; ++c) {
            _increment[c] = 0.0f;
            // Repeated float additions can miss the target slightly, so it is assigned; the
            // block's samples from count on use it.
            _current[c] = _target[c];
            writeScaled(in[c], out[c], count, frames, _target[c], accumulate);
        }
    }
}

void StereoRamp::processScanned(float** in, float** out, unsigned int frames, BlockPeak* peaks)
{
    if (_ramping) {
        process(in, out, frames, false);
        for (int c = 0; c < 2; ++c)
            peaks[c] = scanPeak(out[c], frames);
        return;
    }
    for (int c = 0; c < 2; ++c)
        peaks[c] = _current[c] == 1.0f ? copySamplesScanned(in[c], out[c], frames)
                                       : scaleSamplesScanned(in[c], out[c], frames, _current[c]);
}

}  // namespace orvane
