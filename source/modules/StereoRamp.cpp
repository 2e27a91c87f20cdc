#include "modules/StereoRamp.h"

#include <algorithm>
#include <cmath>

#include "modules/DSPInfo.h"

namespace orvane {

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
    if (accumulate) {
        for (unsigned int i = from; i < to; ++i)
            out[i] = out[i] + in[i] * gain;
    } else {
        for (unsigned int i = from; i < to; ++i)
            out[i] = in[i] * gain;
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
    _rampRemaining = 0;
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
            writeScaled(in[c], out[c], 0, frames, _current[c], accumulate);
        return;
    }
    if (_newTarget) {
        _rampRemaining = _rampLength;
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
            _current[c] = _target[c];
            writeScaled(in[c], out[c], count, frames, _target[c], accumulate);
        }
    }
}

}  // namespace orvane
