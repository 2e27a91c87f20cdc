#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <new>
#include <vector>

#include "base/DSPWorkUnits.h"
#include "base/Thread.h"
#include "base/WorkLoadTable.h"

namespace orvane {

class DSPWorkerThreadPool;

// Counts the workers of one set that have not yet ended, so that the pool can
// wait for them. A worker leaves it as the very last step of its deletion,
// after its memory is freed.
struct WorkerExitLatch {
    std::atomic<uint32_t> live{0};
};

// One DSP worker thread of the pool. It waits for the pool's phase requests,
// renders its units into its own buffers, measures their loads and reports the
// end of each phase. The pool creates it; after a successful run the thread
// owns and deletes it.
class DSPWorkerThread : public ThreadDetached {
public:
    DSPWorkerThread(DSPWorkerThreadPool& pool, uint32_t index, uint32_t phaseSeq);
    ~DSPWorkerThread() override;

    // Ends the thread at its next wake-up, or at the end of its phase.
    void die();
    void setDSPInfo(double sampleRate, double blockSize);

    float getCPUUsage() const { return static_cast<float>(_cpuUsage.load(std::memory_order_relaxed)); }
    double getAvailableLoad() const { return _availableLoad.load(std::memory_order_relaxed); }
    double getLoad() const { return _load.load(std::memory_order_relaxed); }
    uint32_t getWorkUnitCount() const;
    size_t instrumentUnitCount() const { return _instrumentUnits.size(); }
    size_t effectBusUnitCount() const { return _effectBusUnits.size(); }
    uint32_t getIndex() const { return _index; }

    void getInstrumentWorkLoad(std::map<int64_t, double>& loads) const;
    void getEffectWorkLoad(std::map<int64_t, double>& loads) const;
    bool takeCostliestInstrument(float& best, int64_t& key) const;
    bool takeCostliestEffectBus(float& best, int64_t& key) const;

    void assignInstrumentWork(InstrumentWorkUnit* unit);
    void assignEffectWork(EffectBusWorkUnit* unit);
    void releaseInstrumentWork(InstrumentWorkUnit* unit);
    void releaseEffectWork(EffectBusWorkUnit* unit);
    void setInstrumentWorkData(InstrumentWorkThreadData* data) { _instrumentData = data; }
    void setEffectBusWorkData(EffectBusWorkThreadData* data) { _effectBusData = data; }
    // Room for this many units in each list and load table.
    void reserveWork(size_t units);

    // The sequence number of the last phase this worker has left or passed over.
    uint32_t finishedSeq() const { return _finishedSeq.load(std::memory_order_acquire); }

    void armExitNotice(WorkerExitLatch* latch) { _exitLatch = latch; }
    // Destroys and frees the worker, then leaves its latch.
    void operator delete(DSPWorkerThread* worker, std::destroying_delete_t);

    void onExit() override {}
    void* entry() override;

private:
    struct Phase {
        uint32_t seq;
        uint32_t kind;
        uint32_t frames;
        uint32_t tag;
        uint64_t deadline;
    };

    bool takeRequest(Phase& phase);
    void applyPolicyIfChanged();
    // Runs the phase; returns until when to spin for the next request.
    uint64_t runPhase(const Phase& phase);
    void runInstrumentPhase(double factor);
    void runEffectBusPhase(double factor);
    void closeBlockLoad(double factor);
    void clearLoadWhenIdle();
    template <class Unit, class Data, class Render>
    void runUnits(std::vector<Unit*>& units, Data* data, WorkLoadTable& loads, double factor,
                  Render render);
    void reportFault(const char* what);

    DSPWorkerThreadPool& _pool;
    const uint32_t _index;
    WorkerExitLatch* _exitLatch = nullptr;

    std::atomic<uint32_t> _working{0};  // 1 while a phase runs; lets misuse be logged
    std::atomic<bool> _die{false};
    uint32_t _seenPhaseSeq;
    uint32_t _seenPolicySeq = 0;

    std::atomic<double> _cpuUsage{0.0};       // smoothed load
    std::atomic<double> _load{0.0};           // both phases of the last block
    std::atomic<double> _availableLoad{1.0};  // max(0, 1 - _load)
    uint32_t _savedFPMode = 0;
    double _sampleRate = 0.0;
    uint32_t _frames = 0;
    uint64_t _ticks = 0;
    bool _instrumentPhase = false;
    bool _effectBusPhase = false;
    std::atomic<uint32_t> _finishedSeq;

    InstrumentWorkThreadData* _instrumentData = nullptr;
    EffectBusWorkThreadData* _effectBusData = nullptr;
    std::vector<InstrumentWorkUnit*> _instrumentUnits;
    std::vector<EffectBusWorkUnit*> _effectBusUnits;
    WorkLoadTable _instrumentLoads;
    WorkLoadTable _effectBusLoads;
};

}  // namespace orvane
