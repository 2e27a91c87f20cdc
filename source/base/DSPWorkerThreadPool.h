#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "base/DSPPhaseSignals.h"
#include "base/DSPWorkUnits.h"
#include "base/Singleton.h"

namespace orvane {

class DSPWorkerThread;
struct WorkerExitLatch;

// The DSP worker threads that render the graph's instruments and send buses
// beside the audio thread, in two phases per block: instruments, then send
// buses. The pool stores the graph's work records, wakes the workers, waits
// for them and reports their loads; rendering a unit is the renderer's job.
//
// Threads: the audio thread starts and waits for phases and, after both
// phases, reads loads and moves units; the thread that changes the graph
// (while no block is rendered) initialises, terminates, assigns, releases and
// sets buffers; the audio I/O thread copies its scheduling once per start.
//
// Only workers that hold units take part in phases: a worker without any is
// not asked and not woken, however many blocks go by, until units come or the
// pool ends.
//
// Each block has one deadline, a block's duration after the block began. A
// worker that has not reported by then is late: its work is left out of that
// block, it is not asked for another phase, and its units and buffers are not
// touched (nor may they be freed) until it has reported.
class DSPWorkerThreadPool : public Singleton<DSPWorkerThreadPool> {
public:
    static constexpr uint32_t kMaxWorkers = PhaseCompletion::kMaxWorkers;
    static constexpr int32_t kNoWorker = 2147483647;
    // Longest wait for late workers when the graph changes or the pool ends.
    static constexpr uint32_t kLateWorkerWaitMs = 2000;

    struct TickClock {
        uint64_t (*now)();
        double frequency;  // ticks per second
    };

    DSPWorkerThreadPool();
    ~DSPWorkerThreadPool() override;
    DSPWorkerThreadPool(const DSPWorkerThreadPool&) = delete;
    DSPWorkerThreadPool& operator=(const DSPWorkerThreadPool&) = delete;

    // Starts up to n workers (at most 15) while the pool has none; returns how
    // many started. Workers whose thread did not start are not counted; the
    // started ones have the indices 0 to the result - 1.
    uint32_t initialize(uint32_t n);
    // Ends every worker and waits, at most kLateWorkerWaitMs, until their
    // threads are gone; false when one did not end in time.
    bool terminate();
    uint32_t getNumWorkers() const { return _numWorkers.load(std::memory_order_acquire); }

    // Copies the calling thread's scheduling to every worker, present and
    // future; each applies it at its next wake-up.
    void setThreadPriority();
    void setDSPInfo(double sampleRate, double blockSize);
    // The longest wait of one block, in nanoseconds.
    uint64_t getBlockWaitNs() const { return _waitNs; }

    void getCPUUsages(std::vector<float>& usages) const;
    void getThreadInstrumentWorkLoad(uint32_t worker, std::map<int64_t, double>& loads) const;
    void getThreadEffectWorkLoad(uint32_t worker, std::map<int64_t, double>& loads) const;
    // Allocation-free walks of a worker's unit loads (see WorkLoadTable::takeCostliest).
    bool takeCostliestInstrumentWork(uint32_t worker, float& best, int64_t& key) const;
    bool takeCostliestEffectWork(uint32_t worker, float& best, int64_t& key) const;

    // Index -1 chooses the worker with the most free load; returns the worker
    // given the unit, or kNoWorker (nobody took it).
    int32_t assignInstrumentWork(InstrumentWorkUnit* unit, int32_t worker);
    int32_t assignEffectWork(EffectBusWorkUnit* unit, int32_t worker);
    // False when the worker does not exist or is late (the unit stays there).
    bool releaseInstrumentWork(InstrumentWorkUnit* unit, uint32_t worker);
    bool releaseEffectWork(EffectBusWorkUnit* unit, uint32_t worker);
    bool setInstrumentWorkData(InstrumentWorkThreadData* data, uint32_t worker);
    bool setEffectBusWorkData(EffectBusWorkThreadData* data, uint32_t worker);
    // Room for this many units on every worker, so that moves allocate nothing.
    void reserveWork(size_t units);

    // Opens a block: takes back the late workers that have reported and sets
    // the block's deadline (generous when rendering offline). The phases open
    // a block themselves when the caller did not.
    void beginBlock(bool offline = false);
    void runInstrumentWorkers(uint32_t frames);
    void runEffectBusWorkers(uint32_t frames);
    void waitForWorkCompletion();
    // The same wait; while it spins, progress is called with the workers that
    // have reported the phase so far, whenever more have, so that the caller
    // can take up their results while the others still render.
    void waitForWorkCompletion(PhaseCompletion::Progress progress, void* context);
    // The workers asked to take part in the phase now open (or last waited for).
    uint32_t phaseParticipants() const { return _completion.participants(); }
    // Ends a block that was left half-way (an exception in the render): waits,
    // within the block's deadline, for a phase still open.
    void abandonBlock();
    // A worker's report of the end of the phase with that tag; true when in time.
    bool threadCompletedWork(uint32_t worker, uint32_t tag);

    // Whether the worker takes part in this block and reported the last phase in time.
    bool contributed(uint32_t worker) const { return (_lastCompleted >> worker) & 1u; }
    bool isWorkerLate(uint32_t worker) const;
    // Whether a worker was found late and not yet seen back (waitForLateWorkers looks again).
    bool hasLateWorkers() const { return _lateWorkers.load(std::memory_order_acquire) != 0; }
    // Whether the worker holds instrument or send-bus units (when it is not late).
    bool hasInstrumentWork(uint32_t worker) const;
    bool hasEffectWork(uint32_t worker) const;
    // Whether the worker holds any unit; read by the worker itself too.
    bool holdsWork(uint32_t worker) const
    {
        return worker < kMaxWorkers && ((_busyWorkers.load(std::memory_order_acquire) >> worker) & 1u) != 0;
    }
    // Control thread: waits at most ms until no worker is late; true when none is.
    bool waitForLateWorkers(uint32_t ms);
    uint64_t getLateCount() const { return _lateCount.load(std::memory_order_relaxed); }

    double getLargestAvailableLoad() const;
    bool hasLoadAvailable() const;

    void setRenderer(DSPWorkRenderer* renderer) { _renderer.store(renderer, std::memory_order_release); }
    DSPWorkRenderer* getRenderer() const { return _renderer.load(std::memory_order_acquire); }
    void setTickClock(const TickClock& clock) { _clock = clock; }
    const TickClock& getTickClock() const { return _clock; }

    // Starts a new worker's thread; tests replace it to make starts fail.
    using ThreadStarter = bool (*)(DSPWorkerThread& worker);
    static void setThreadStarterForTesting(ThreadStarter starter);

private:
    friend class DSPWorkerThread;

    enum PhaseKind : uint32_t { kNoPhase = 0, kInstrumentPhase = 1, kEffectBusPhase = 2 };
    struct PhaseRequest {
        uint32_t seq;
        uint32_t kind;
        uint32_t frames;
        uint32_t participants;
        uint32_t tag;
        uint64_t deadline;  // the block's, on the monotonic clock
    };
    struct SchedulingCopy {
        bool valid;
        int policy;
        int priority;
    };

    DSPWorkerThread* worker(uint32_t index) const;
    DSPWorkerThread* available(uint32_t index) const;  // null when absent or late
    // Runs call on an available worker; false when there is none at index.
    template <class Call>
    bool onWorker(uint32_t index, Call call) const;
    // Runs call on the chosen worker (index -1: chooseWorker); its index or kNoWorker.
    template <class Call>
    int32_t onChosenWorker(int32_t index, Call call);
    void startPhase(PhaseKind kind, uint32_t frames, uint32_t participants);
    // Control thread: marks whether the worker holds units after a change;
    // a worker that gains its first one is woken.
    void updateBusy(int32_t index);
    void refreshLateWorkers();
    int32_t chooseWorker() const;

    // Read by the workers.
    bool readRequest(PhaseRequest& request) const;
    bool readScheduling(uint32_t& seq, SchedulingCopy& copy) const;

    std::array<DSPWorkerThread*, kMaxWorkers> _workers{};
    std::atomic<uint32_t> _numWorkers{0};
    WorkerExitLatch* _exitLatch = nullptr;

    WorkerWake _wake;
    PhaseCompletion _completion;
    // Workers without units sleep on this one: woken when units come or at the end.
    WorkerWake _assignmentWake;
    std::atomic<uint32_t> _busyWorkers{0};  // one bit per worker that holds units

    // The current phase request, written by the audio thread as a sequence lock.
    alignas(64) std::atomic<uint32_t> _phaseSeq{0};  // odd while it is written
    std::atomic<uint32_t> _phaseKind{kNoPhase};
    std::atomic<uint32_t> _phaseFrames{0};
    std::atomic<uint32_t> _phaseParticipants{0};
    std::atomic<uint32_t> _phaseTag{0};
    std::atomic<uint64_t> _phaseDeadline{0};

    // The audio thread's view of the block.
    alignas(64) bool _blockOpen = false;
    bool _phaseOpen = false;       // started and not yet waited for
    uint32_t _blockWorkers = 0;    // taking part in this block
    uint32_t _lastCompleted = 0;   // reported the last phase in time
    uint64_t _deadline = 0;
    std::atomic<uint32_t> _lateWorkers{0};
    std::array<uint32_t, kMaxWorkers> _lateSeq{};  // the phase each late worker missed
    std::atomic<uint64_t> _lateCount{0};

    uint64_t _waitNs;
    size_t _reservedUnits = 0;  // room every worker keeps for units

    // The last scheduling read from the audio thread, as a sequence lock.
    alignas(64) std::atomic<uint32_t> _policySeq{0};
    std::atomic<bool> _policyValid{false};
    std::atomic<int> _policyKind{0};
    std::atomic<int> _policyPriority{0};

    std::atomic<DSPWorkRenderer*> _renderer{nullptr};
    TickClock _clock;
};

}  // namespace orvane
