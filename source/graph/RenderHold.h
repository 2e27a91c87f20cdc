#pragma once

#include <cstdint>

#include "graph/GraphManager.h"

namespace orvane {

// Keeps every render out of the graph while the host's thread changes what renders use: the
// DSP information, and the modules and buffers made for it. The hold closes the render gate and
// waits, at most waitMs, until the block in progress has left the graph and no DSP worker is
// still inside a unit. A block that does not end in that time (a plug-in that hangs in its
// processing) leaves the hold untaken: the gate opens again, and the change must be refused
// with everything left as it was, since the stuck block still uses it.
//
// Host's thread only. Holds nest; the outermost one lets renders in again.
class RenderHold {
public:
    explicit RenderHold(GraphManager& graph, uint32_t waitMs = GraphManager::kBlockEndWaitMs);
    ~RenderHold();
    RenderHold(const RenderHold&) = delete;
    RenderHold& operator=(const RenderHold&) = delete;

    bool held() const { return _held; }

private:
    GraphManager& _graph;
    bool _held;
};

}  // namespace orvane
