#include "modules/GainModule.h"

#include <bit>
#include <cmath>

namespace orvane {

StereoGainModule::StereoGainModule() : _ramp(1.0f, 1.0f), _request(std::bit_cast<uint32_t>(1.0f))
{
    _numInputs = 2;
    _numOutputs = 2;
}

StereoGainModule::~StereoGainModule() {}

void StereoGainModule::initialize() { _ramp.setLength(builtInRampLength(_dspInfo)); }

void StereoGainModule::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    _ramp.setLength(builtInRampLength(_dspInfo));
}

void StereoGainModule::setGain(float gain)
{
    const float target = getGain();
    if (std::isnan(gain) || std::isnan(target) || gain == target)
        return;
    _request.publishFloat(gain);
}

void StereoGainModule::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    float target = 0.0f;
    if (_request.takeFloat(_requestSeen, target))
        _ramp.setTargets(target, target);
    _ramp.process(in, out, frames, accumulate);
}

}  // namespace orvane
