#include "graph/GraphLock.h"
#include "graph/GraphManager.h"

// The graph's operations for the DSP worker threads; the logic is WorkSpreading's.
namespace orvane {

bool GraphManager::enableMPThreads(bool on, unsigned int count)
{
    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("enableMPThreads");
    // Switching off takes every unit and buffer from the workers and ends them.
    if (!on && !workersOutside(lock, _mpEnabled.load(), "enableMPThreads"))
        return false;
    const bool done = _spreading.enableMPThreads(on, count);
    rebuildRenderLists();
    return done;
}

unsigned int GraphManager::getMPThreadsCount() const
{
    return _spreading.getMPThreadsCount();
}

void GraphManager::setMinimumCPUUsageRebalance(unsigned int index, float value)
{
    _spreading.thresholds().set(RebalanceThresholds::kMinimum, index, value);
}

void GraphManager::setRatioCPUUsageRebalance(unsigned int index, float value)
{
    _spreading.thresholds().set(RebalanceThresholds::kRatio, index, value);
}

void GraphManager::setPanicCPUUsageRebalance(unsigned int index, float value)
{
    _spreading.thresholds().set(RebalanceThresholds::kPanic, index, value);
}

// With the workers off, out is not written, so the caller's own values stay in it.
void GraphManager::getMPCPUUsage(float* out) const
{
    if (_mpEnabled)
        _spreading.getMPCPUUsage(out);
}

// With the workers off this has no effect and nothing is remembered for a later switch-on.
void GraphManager::assignInstrumentToWorkerPool(Module* instrument)
{
    if (_mpEnabled)
        _spreading.assignInstrumentToWorkerPool(instrument);
}

void GraphManager::assignEffectBusToWorkerPool(FXStrip* strip)
{
    if (_mpEnabled)
        _spreading.assignEffectBusToWorkerPool(strip);
}

void GraphManager::releaseInstrumentFromWorkerPool(Module* instrument)
{
    if (_mpEnabled)
        _spreading.releaseInstrumentFromWorkerPool(instrument);
}

void GraphManager::releaseEffectBusFromWorkerPool(FXStrip* strip)
{
    if (_mpEnabled)
        _spreading.releaseEffectBusFromWorkerPool(strip);
}

void GraphManager::runInstrumentWork(InstrumentWorkUnit* unit, InstrumentWorkThreadData* data, unsigned int frames)
{
    _spreading.runInstrumentWork(unit, data, frames);
}

void GraphManager::runEffectWork(EffectBusWorkUnit* unit, EffectBusWorkThreadData* data, unsigned int frames)
{
    _spreading.runEffectWork(unit, data, frames);
}

}  // namespace orvane
