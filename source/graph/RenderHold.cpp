#include "graph/RenderHold.h"

#include <chrono>
#include <thread>

namespace orvane {

namespace {

// Whether done() holds before the deadline, looking every millisecond.
template <class Done>
bool waitUntil(std::chrono::steady_clock::time_point deadline, Done done)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

RenderHold::RenderHold(GraphManager& graph, uint32_t waitMs) : _graph(graph), _held(true)
{
    if (_graph._renderHolds++ > 0)
        return;
    _graph._gateClosed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    _held = waitUntil(deadline, [&] { return _graph._rendersInside.load() == 0; }) &&
            waitUntil(deadline, [&] { return _graph._spreading.lateWorkersGone(); });
    if (!_held && --_graph._renderHolds == 0)
        _graph._gateClosed.store(false);
}

RenderHold::~RenderHold()
{
    if (_held && --_graph._renderHolds == 0)
        _graph._gateClosed.store(false);
}

}  // namespace orvane
