#pragma once

#include <memory>

#include "modules/LatencyChangeListener.h"
#include "modules/Module.h"

namespace orvane {

// Deletes a module its owner listens to: the owner stops listening first, so no latency or tail
// notice of a module being deleted reaches it.
struct StopListeningAndDelete {
    LatencyChangeListener* listener = nullptr;
    void operator()(Module* module) const
    {
        if (listener != nullptr)
            module->removeLatencyChangeListener(listener);
        delete module;
    }
};

// A module owned by a strip or the graph, which hear its latency and tail notices.
using ListenedModule = std::unique_ptr<Module, StopListeningAndDelete>;

}  // namespace orvane
