#pragma once

#include <cstdint>

#include "platform/audiounit/AudioComponent.h"

// A component's own view (the view factory its CocoaUI information names) made
// and driven through the layer, so the engine never calls view code directly:
// what the view code throws is caught and logged, and the call answers as
// though the view were absent.
//
// Threads: the host's thread.
namespace orvane::platform {

// The view of the instance in parent (an X11 Window) on display (an Xlib
// Display*): the factory symbol of the library at location, or of the
// component's own library when location is null. Null when it cannot be made.
OVAUView* AudioUnitCreateView(AudioUnit unit, const char* location, const char* symbol, void* display,
                              unsigned long parent, uint32_t preferredWidth, uint32_t preferredHeight);
// The view's X11 Window; 0 when it has none.
unsigned long AudioUnitViewWindow(OVAUView* view);
void AudioUnitViewIdle(OVAUView* view);
void AudioUnitViewDispose(OVAUView* view);

}  // namespace orvane::platform
