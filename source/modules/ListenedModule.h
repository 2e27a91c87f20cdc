#pragma once

#include <memory>

#include "modules/LatencyChangeListener.h"
#include "modules/Module.h"

namespace orvane {

// Deletes an object its owner listens to: the owner stops listening first (through the object's
// Unregister operation), so no notice of an object being deleted reaches it.
template <class T, class Listener, bool (T::*Unregister)(Listener*)>
struct StopListeningAndDelete {
    Listener* listener = nullptr;
    void operator()(T* object) const
    {
        if (listener != nullptr)
            (object->*Unregister)(listener);
        delete object;
    }
};

// A module owned by a strip or the graph, which hear its latency and tail notices.
using ListenedModule = std::unique_ptr<
    Module, StopListeningAndDelete<Module, LatencyChangeListener, &Module::removeLatencyChangeListener>>;

}  // namespace orvane
