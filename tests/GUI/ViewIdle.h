#pragma once

#include <chrono>
#include <thread>

#include "GUI/AUViewWindow.h"
#include "GUI/VSTEditorWindow.h"
#include "platform/audiounit/AUEventListener.h"

namespace orvane::test {

// The idle opcode's work for views, times over: window events, the views' idle, listener events.
inline void idleViews(int times = 1)
{
    for (int i = 0; i < times; ++i) {
        pumpVSTWindowEvents();
        idleAUViews();
        platform::AUEventListenersDispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Idles until done() holds, at most 400 times; answers done().
template <typename F>
bool idleViewsUntil(F done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        idleViews();
    return done();
}

}  // namespace orvane::test
