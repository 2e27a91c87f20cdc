#pragma once

#include "graph/GraphManager.h"

namespace orvane {

// The graph lock as the host's thread takes it for a structural change. It
// records its owner so that latency notices raised during the change are
// applied at once; on release it applies what is still pending, unlocks and
// only then tells the host, so a host that calls back finds the lock free.
class GraphLock {
public:
    explicit GraphLock(GraphManager& graph) : _graph(graph), _locked(graph._graphLock.lock())
    {
        if (_locked)
            _graph._lockOwner.store(std::this_thread::get_id());
    }
    ~GraphLock()
    {
        _graph.applyPending();
        if (_locked) {
            _graph._lockOwner.store(std::thread::id());
            _graph._graphLock.unlock();
        }
        _graph.flushHostNotices();
    }
    GraphLock(const GraphLock&) = delete;
    GraphLock& operator=(const GraphLock&) = delete;

private:
    GraphManager& _graph;
    bool _locked;
};

} // namespace orvane
