/*
 * Turns a pan position into cosine and sine gains for the base class's ramp.
 */
#include "modules/PanModule.h"

#include <cmath>

namespace orvane {

namespace {
// The angle of position 1.
constexpr double kPanScale = 1.5707963267948966;
}  // namespace

StereoPanModule::StereoPanModule() : RampedStereoModule(0.5f, leftGain(0.5f), rightGain(0.5f)) {}

StereoPanModule::~StereoPanModule() {}

// Position 1 gives about 6e-17, not 0, because kPanScale is a rounded pi/2.
float StereoPanModule::leftGain(float pan) { return static_cast<float>(std::cos(static_cast<double>(pan) * kPanScale)); }

float StereoPanModule::rightGain(float pan) { return static_cast<float>(std::sin(static_cast<double>(pan) * kPanScale)); }

}  // namespace orvane
