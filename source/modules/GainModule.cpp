/*
 * Starts the ramped base class with 1.0f for all three arguments.
 */
#include "modules/GainModule.h"

namespace orvane {

StereoGainModule::StereoGainModule() : RampedStereoModule(1.0f, 1.0f, 1.0f) {}

StereoGainModule::~StereoGainModule() {}

}  // namespace orvane
