#pragma once

#include "modules/RampedStereoModule.h"

namespace orvane {

// Stereo gain with a linear ramp of about 5.8 ms on every change. A new module
// fades in from silence to unity over one ramp.
class StereoGainModule : public RampedStereoModule {
public:
    StereoGainModule();
    ~StereoGainModule() override;

    // Ignored when equal to the current target or not a number.
    void setGain(float gain) { setValue(gain); }
    // The target, not the gain in force during a ramp.
    float getGain() const { return getValue(); }

protected:
    float leftGainOf(float gain) const override { return gain; }
    float rightGainOf(float gain) const override { return gain; }
};

}  // namespace orvane
