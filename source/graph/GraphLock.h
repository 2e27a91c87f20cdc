#pragma once

#include <chrono>
#include <cstdint>

#include "graph/GraphManager.h"

namespace orvane {

// The graph lock as the host's thread takes it for a structural change. The render holds the
// lock for a whole block, so the wait is bounded: a block that does not end (a plug-in that
// hangs in its processing) leaves the lock untaken, and the change must be refused
// (GraphManager::refuseWhileRendering) with everything left as it was, since the stuck block
// may still use any of it. The same bound, counted from the lock's start, serves the wait for a
// DSP worker still inside a unit of an earlier block (GraphManager::workersOutside).
//
// It records its owner so that latency notices raised during the change are applied at once;
// on release it applies what is still pending, unlocks and only then tells the host, so a host
// that calls back finds the lock free.
class GraphLock {
public:
    explicit GraphLock(GraphManager& graph, uint32_t waitMs = GraphManager::kBlockEndWaitMs)
        : _graph(graph),
          _deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs)),
          _locked(graph._graphLock.lockFor(waitMs))
    {
        if (_locked)
            _graph._lockOwner.store(std::this_thread::get_id());
    }
    ~GraphLock()
    {
        if (_locked) {
            _graph.applyPending();
            _graph._lockOwner.store(std::thread::id());
            _graph._graphLock.unlock();
        }
        _graph.flushHostNotices();
    }
    GraphLock(const GraphLock&) = delete;
    GraphLock& operator=(const GraphLock&) = delete;

    bool locked() const { return _locked; }
    std::chrono::steady_clock::time_point deadline() const { return _deadline; }

private:
    GraphManager& _graph;
    std::chrono::steady_clock::time_point _deadline;
    bool _locked;
};

} // namespace orvane
