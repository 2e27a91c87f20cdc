#pragma once

#include "modules/RampedStereoModule.h"

namespace orvane {

// Constant-power balance: position p gives the left channel cos(p × pi/2) and
// the right channel sin(p × pi/2); nothing crosses between channels and
// positions outside 0 .. 1 are not clamped. Changes ramp like the gain module's;
// a new module fades each side in from silence to 0.70710677.
class StereoPanModule : public RampedStereoModule {
public:
    StereoPanModule();
    ~StereoPanModule() override;

    // Ignored when equal to the current position or not a number.
    void setPan(float pan) { setValue(pan); }
    float getPan() const { return getValue(); }

    // The left and right gains of a position.
    static float leftGain(float pan);
    static float rightGain(float pan);

protected:
    float leftGainOf(float pan) const override { return leftGain(pan); }
    float rightGainOf(float pan) const override { return rightGain(pan); }
};

}  // namespace orvane
