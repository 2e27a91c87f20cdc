#pragma once

#include <cstdint>

#include "modules/ControlRequest.h"
#include "modules/Module.h"
#include "modules/StereoRamp.h"

namespace orvane {

// Constant-power balance: position p gives the left channel cos(p × pi/2) and
// the right channel sin(p × pi/2); nothing crosses between channels and
// positions outside 0 .. 1 are not clamped. Changes ramp like the gain module's;
// a new module fades each side in from silence to 0.70710677.
//
// setPan runs on the host's thread while the module processes: it publishes
// the position, and processStereo takes it at the start of its next block.
class StereoPanModule : public Module {
public:
    StereoPanModule();
    ~StereoPanModule() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;

    // Ignored when equal to the current position or not a number.
    void setPan(float pan);
    float getPan() const { return _request.floatValue(); }

    // The left and right gains of a position.
    static float leftGain(float pan);
    static float rightGain(float pan);

private:
    StereoRamp _ramp;  // owned by the processing side
    ControlRequest _request;
    uint32_t _requestSeen = 0;
};

}  // namespace orvane
