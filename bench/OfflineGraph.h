#pragma once

// The engine's graph for the plug-in benchmarks: offline, one bus with two
// positions, its blocks driven by the benchmark's own host process function
// and rendered into stereo buffers of its own. Modules are added between
// construction and start().

#include <algorithm>
#include <vector>

#include "OrvaneEngineManager.h"
#include "graph/GraphManager.h"
#include "modules/DSPInfo.h"
#include "support/TestContext.h"

namespace orvane::bench {

class OfflineGraph {
public:
    OfflineGraph(int rate, int frames, OVProcessFunction process, void* user)
        : _frames(frames), _context(rate, frames), _dsp(rate, frames)
    {
        _dsp._offline = true;
        EngineManager::getInstance()->setProcessFunction(process, user);
        _graph = GraphManager::getInstance();
        _graph->init(1, 2, &_context, &_dsp, false);
        _left.assign(static_cast<size_t>(frames), 0.0f);
        _right.assign(static_cast<size_t>(frames), 0.0f);
    }
    ~OfflineGraph()
    {
        _graph->stop();
        GraphManager::deleteInstance();
        EngineManager::getInstance()->setProcessFunction(nullptr, nullptr);
    }
    OfflineGraph(const OfflineGraph&) = delete;
    OfflineGraph& operator=(const OfflineGraph&) = delete;

    test::TestContext& context() { return _context; }
    DSPInfo& dsp() { return _dsp; }
    GraphManager& graph() { return *_graph; }
    void start() { _graph->start(); }

    // One block from silent buffers.
    void render()
    {
        std::fill(_left.begin(), _left.end(), 0.0f);
        std::fill(_right.begin(), _right.end(), 0.0f);
        float* out[2] = {_left.data(), _right.data()};
        _graph->runGraphStereo(nullptr, out, static_cast<unsigned>(_frames), nullptr, true, nullptr, nullptr, nullptr);
    }

private:
    int _frames;
    test::TestContext _context;
    DSPInfo _dsp;
    GraphManager* _graph = nullptr;
    std::vector<float> _left, _right;
};

}  // namespace orvane::bench
