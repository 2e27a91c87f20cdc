#pragma once

#include <cstdint>

#include "modules/ControlRequest.h"
#include "modules/Module.h"
#include "modules/StereoRamp.h"

namespace orvane {

// Stereo gain with a linear ramp of about 5.8 ms on every change. A new module
// fades in from silence to unity over one ramp.
//
// setGain runs on the host's thread while the module processes: it publishes
// the target, and processStereo takes it at the start of its next block.
class StereoGainModule : public Module {
public:
    StereoGainModule();
    ~StereoGainModule() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;

    // Ignored when equal to the current target or not a number.
    void setGain(float gain);
    // The target, not the gain in force during a ramp.
    float getGain() const { return _request.floatValue(); }

private:
    StereoRamp _ramp;  // owned by the processing side
    ControlRequest _request;
    uint32_t _requestSeen = 0;
};

}  // namespace orvane
