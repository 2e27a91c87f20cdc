#include "modules/RampedStereoModule.h"

#include <bit>
#include <cmath>

namespace orvane {

RampedStereoModule::RampedStereoModule(float initialValue, float initialLeft, float initialRight)
    : _ramp(initialLeft, initialRight), _request(std::bit_cast<uint32_t>(initialValue))
{
    _numInputs = 2;
    _numOutputs = 2;
}

RampedStereoModule::~RampedStereoModule() {}

void RampedStereoModule::initialize() { _ramp.setLength(builtInRampLength(_dspInfo)); }

void RampedStereoModule::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    _ramp.setLength(builtInRampLength(_dspInfo));
}

void RampedStereoModule::setValue(float value)
{
    const float current = getValue();
    if (std::isnan(value) || std::isnan(current) || value == current)
        return;
    _request.publishFloat(value);
}

void RampedStereoModule::takeRequest()
{
    float value = 0.0f;
    if (_request.takeFloat(_requestSeen, value))
        _ramp.setTargets(leftGainOf(value), rightGainOf(value));
}

bool RampedStereoModule::passesThrough()
{
    takeRequest();
    return _ramp.isUnity();
}

void RampedStereoModule::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    takeRequest();
    _ramp.process(in, out, frames, accumulate);
}

}  // namespace orvane
