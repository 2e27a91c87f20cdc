#include "modules/PanModule.h"

#include <bit>
#include <cmath>

namespace orvane {

namespace {
// The angle of position 1.
constexpr double kPanScale = 1.5707963267948966;
}  // namespace

StereoPanModule::StereoPanModule()
    : _ramp(leftGain(0.5f), rightGain(0.5f)), _request(std::bit_cast<uint32_t>(0.5f))
{
    _numInputs = 2;
    _numOutputs = 2;
}

StereoPanModule::~StereoPanModule() {}

float StereoPanModule::leftGain(float pan) { return static_cast<float>(std::cos(static_cast<double>(pan) * kPanScale)); }

float StereoPanModule::rightGain(float pan) { return static_cast<float>(std::sin(static_cast<double>(pan) * kPanScale)); }

void StereoPanModule::initialize() { _ramp.setLength(builtInRampLength(_dspInfo)); }

void StereoPanModule::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    _ramp.setLength(builtInRampLength(_dspInfo));
}

void StereoPanModule::setPan(float pan)
{
    const float current = getPan();
    if (std::isnan(pan) || std::isnan(current) || pan == current)
        return;
    _request.publishFloat(pan);
}

void StereoPanModule::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    float pan = 0.0f;
    if (_request.takeFloat(_requestSeen, pan))
        _ramp.setTargets(leftGain(pan), rightGain(pan));
    _ramp.process(in, out, frames, accumulate);
}

}  // namespace orvane
