/*
 * Carries a control value from the host's thread into a two-channel gain ramp. setValue publishes
 * the value; the next processing call takes it, asks the derived class for both gains and makes
 * them the ramp's targets before any sample is written.
 */
#include "modules/RampedStereoModule.h"

#include <bit>
#include <cmath>

namespace orvane {

// The gains arrive as arguments because the derived class's virtual gain functions cannot be
// reached during base construction.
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
    // This changes _ramp, which the processing side owns, so no block may run meanwhile.
    _ramp.setLength(builtInRampLength(_dspInfo));
}

void RampedStereoModule::setValue(float value)
{
    const float current = getValue();
    // NaN compares unequal to everything, so without its own test it would be published.
    if (std::isnan(value) || std::isnan(current) || value == current)
        return;
    _request.publishFloat(value);
}

std::atomic<RampedStereoModule::LookHook> RampedStereoModule::afterLook{nullptr};

void RampedStereoModule::looked() const
{
    if (LookHook hook = afterLook.load(std::memory_order_relaxed))
        hook(*this);
}

void RampedStereoModule::takeRequest()
{
    float value = 0.0f;
    const bool taken = _request.takeFloat(_requestSeen, value);
    looked();
    if (taken)
        _ramp.setTargets(leftGainOf(value), rightGainOf(value));
}

bool RampedStereoModule::steadyGains(float& left, float& right)
{
    takeRequest();
    return _ramp.steady(left, right);
}

bool RampedStereoModule::passesThrough()
{
    float left = 0.0f, right = 0.0f;
    return steadyGains(left, right) && left == 1.0f && right == 1.0f;
}

namespace {

bool heldAtZero(const StereoRamp& ramp)
{
    float left = 1.0f, right = 1.0f;
    return ramp.steady(left, right) && left == 0.0f && right == 0.0f;
}

}  // namespace

bool RampedStereoModule::addsNothing() const
{
    const bool pending = _request.pending(_requestSeen);
    looked();
    return !pending && heldAtZero(_ramp);
}

bool RampedStereoModule::addStereo(float** in, float** out, unsigned int frames)
{
    takeRequest();
    // A ramp still falling towards 0 is not steady, so a fade-out is rendered to its end before
    // blocks are skipped.
    if (heldAtZero(_ramp))
        return false;
    _ramp.process(in, out, frames, true);
    return true;
}

void RampedStereoModule::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    takeRequest();
    _ramp.process(in, out, frames, accumulate);
}

void RampedStereoModule::processStereoScanned(float** in, float** out, unsigned int frames, BlockPeak* peaks)
{
    takeRequest();
    _ramp.processScanned(in, out, frames, peaks);
}

}  // namespace orvane
