#pragma once

#include "OrvaneAudioUnit.h"

namespace orvane::platform {

// The host services every component instance is made with: the engine log and
// the property and parameter notices that feed the event listeners.
const OVAUHostServices& componentHostServices();

}  // namespace orvane::platform
