/*
 * Nested holds share one count on the graph: the first closes the gate and waits, and the last one
 * released opens it.
 */
#include "graph/RenderHold.h"

namespace orvane {

RenderHold::RenderHold(GraphManager& graph, uint32_t waitMs) : _graph(graph), _held(true)
{
    if (_graph._renderHolds++ > 0)
        return;
    _graph._gateClosed.store(true);
    _held = _graph.waitForBlockEnd(waitMs);
    // A failed wait gives its count back here, because the destructor skips a hold that was not
    // taken.
    if (!_held && --_graph._renderHolds == 0)
        _graph._gateClosed.store(false);
}

RenderHold::~RenderHold()
{
    if (_held && --_graph._renderHolds == 0)
        _graph._gateClosed.store(false);
}

}  // namespace orvane
