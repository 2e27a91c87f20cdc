#pragma once

#include <atomic>

#include "platform/audiounit/AudioComponent.h"
#include "platform/audiounit/ComponentManifest.h"

// The layer's own view of a component's host side: what a handle points to.
struct OVAUHost {
    orvane::platform::AudioComponent component;
    OVAUPlugIn* plugIn;
};

namespace orvane::platform {

// One component of the registry. Objects are never freed, so a handle stays
// valid after its bundle is removed or its manifest changes.
struct OpaqueAudioComponent {
    ComponentEntry entry;
};

// An instance is the host side its plug-in was made with, and whether its
// code has thrown since.
struct OpaqueAudioComponentInstance : OVAUHost {
    std::atomic<bool> faulted{false};
};

}  // namespace orvane::platform
