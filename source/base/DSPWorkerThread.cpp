/*
 * Runs one worker's loop: entry() takes a phase request from the pool, renders the units on this
 * worker's lists one after the other, times them and reports back. Each pass looks for the end, a
 * new scheduling policy, held work and a new request, in that order, and then waits if there is
 * nothing to render. The unit lists and buffer pointers have no lock, so they may change only
 * while no phase runs on this worker. Ticks are summed over both phases of a block and become load
 * figures in closeBlockLoad().
 */
#include "base/DSPWorkerThread.h"

#include <xmmintrin.h>

#include <algorithm>
#include <exception>

#include "base/ConsoleLoggerMacro.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/Services.h"
#include "platform/clock/Clock.h"
#include "platform/threads/Scheduling.h"

namespace orvane {

namespace {
// How long an idle worker spins for the next request before it sleeps. After
// its instruments the send-bus phase comes within the same block, so it spins
// up to the block's deadline (at most kPhaseSpinNs); after the send-bus phase
// the next block is a block away, so it spins briefly (kIdleSpinNs).
constexpr uint64_t kIdleSpinNs = 50000;
constexpr uint64_t kPhaseSpinNs = 2000000;
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6) of MXCSR.
constexpr uint32_t kFlushDenormals = 0x8040;
// The two weights add up to 0.99999, so a steady load of 0.5 settles at about 0.4999.
constexpr double kSmoothingKeep = 0.95;
constexpr double kSmoothingTake = 0.04999000000000009;
}  // namespace

void DSPWorkerThread::operator delete(DSPWorkerThread* worker, std::destroying_delete_t)
{
    // Taken out first, because the member is gone once the destructor has run.
    WorkerExitLatch* latch = worker->_exitLatch;
    worker->~DSPWorkerThread();
    ::operator delete(worker);
    // The last touch of anything shared: the pool may free the latch once it reads 0.
    if (latch != nullptr)
        latch->live.fetch_sub(1, std::memory_order_acq_rel);
}

DSPWorkerThread::DSPWorkerThread(DSPWorkerThreadPool& pool, uint32_t index, uint32_t phaseSeq)
    : ThreadDetached(true), _pool(pool), _index(index), _seenPhaseSeq(phaseSeq),
      _finishedSeq(phaseSeq)
{
}

DSPWorkerThread::~DSPWorkerThread() = default;

void DSPWorkerThread::die()
{
    // Only sets the flag. A sleeping worker reads it after a publish on the wake it sleeps on, so
    // the caller has to publish afterwards.
    _die.store(true, std::memory_order_release);
}

void DSPWorkerThread::setDSPInfo(double sampleRate, double /*blockSize*/)
{
    // runPhase() uses the rate to turn ticks into a share of the block's duration, so until it is
    // set every load comes out as 0.
    _sampleRate = sampleRate;
    _cpuUsage.store(0.0, std::memory_order_relaxed);
}

uint32_t DSPWorkerThread::getWorkUnitCount() const
{
    return static_cast<uint32_t>(_instrumentUnits.size() + _effectBusUnits.size());
}

void DSPWorkerThread::getInstrumentWorkLoad(std::map<int64_t, double>& loads) const
{
    _instrumentLoads.copyInto(loads);
}

void DSPWorkerThread::getEffectWorkLoad(std::map<int64_t, double>& loads) const
{
    _effectBusLoads.copyInto(loads);
}

bool DSPWorkerThread::takeCostliestInstrument(float& best, int64_t& key) const
{
    return _instrumentLoads.takeCostliest(best, key);
}

bool DSPWorkerThread::takeCostliestEffectBus(float& best, int64_t& key) const
{
    return _effectBusLoads.takeCostliest(best, key);
}

void DSPWorkerThread::assignInstrumentWork(InstrumentWorkUnit* unit)
{
    if (_working.load(std::memory_order_relaxed) == 1)
        ORV_LOG_E("ERROR barrier assignInstrumentWork");
    // The check above only logs; the unit is added in either case. Up to the capacity set by
    // reserveWork() this takes no heap memory.
    _instrumentUnits.push_back(unit);
}

void DSPWorkerThread::assignEffectWork(EffectBusWorkUnit* unit)
{
    if (_working.load(std::memory_order_relaxed) == 1)
        ORV_LOG_E("ERROR barrier assignEffectWork");
    _effectBusUnits.push_back(unit);
}

void DSPWorkerThread::releaseInstrumentWork(InstrumentWorkUnit* unit)
{
    if (_working.load(std::memory_order_relaxed) == 1)
        ORV_LOG_E("ERROR barrier releaseInstrumentWork");
    auto it = std::find(_instrumentUnits.begin(), _instrumentUnits.end(), unit);
    if (it != _instrumentUnits.end())
        _instrumentUnits.erase(it);
    else
        ORV_LOG_E("ERROR releaseInstrumentWork work not there");
    // The key is the instrument's address, so the unit must still hold the instrument it was
    // rendered with, or its entry is not found.
    _instrumentLoads.erase(workIdentity(unit));
    clearLoadWhenIdle();
}

// A worker without units runs no phase, so nothing would bring its figures down.
void DSPWorkerThread::clearLoadWhenIdle()
{
    if (getWorkUnitCount() != 0)
        return;
    _load.store(0.0, std::memory_order_relaxed);
    _availableLoad.store(1.0, std::memory_order_relaxed);
    _cpuUsage.store(0.0, std::memory_order_relaxed);
}

void DSPWorkerThread::releaseEffectWork(EffectBusWorkUnit* unit)
{
    if (_working.load(std::memory_order_relaxed) == 1)
        ORV_LOG_E("ERROR barrier releaseEffectWork");
    auto it = std::find(_effectBusUnits.begin(), _effectBusUnits.end(), unit);
    if (it != _effectBusUnits.end())
        _effectBusUnits.erase(it);
    _effectBusLoads.erase(workIdentity(unit));
    clearLoadWhenIdle();
}

void DSPWorkerThread::reserveWork(size_t units)
{
    _instrumentUnits.reserve(units);
    _effectBusUnits.reserve(units);
    _instrumentLoads.reserve(units);
    _effectBusLoads.reserve(units);
}

bool DSPWorkerThread::takeRequest(Phase& phase)
{
    DSPWorkerThreadPool::PhaseRequest request;
    // A request that is still being written also ends here. The number seen stays as it was, and
    // the requester's wake brings the worker back for another look.
    if (!_pool.readRequest(request) || request.seq == _seenPhaseSeq)
        return false;
    _seenPhaseSeq = request.seq;
    if ((request.participants & (1u << _index)) == 0) {
        // A phase that went on without this worker: whatever came before it
        // is over for this worker too.
        _finishedSeq.store(request.seq, std::memory_order_release);
        return false;
    }
    phase = Phase{request.seq, request.kind, request.frames, request.tag, request.deadline};
    return true;
}

void DSPWorkerThread::applyPolicyIfChanged()
{
    uint32_t seq = _seenPolicySeq;
    DSPWorkerThreadPool::SchedulingCopy copy;
    if (!_pool.readScheduling(seq, copy) || seq == _seenPolicySeq)
        return;
    // Noted before the policy is applied, so a failure is logged once per change and not tried
    // again on each pass. A failed read above leaves the old number, and the next pass reads
    // again.
    _seenPolicySeq = seq;
    if (!copy.valid)
        return;
    if (platform::applyCurrentThreadScheduling({copy.policy, copy.priority}) != 0)
        ORV_LOG_E(_index << " thread_policy_set failed");
}

void* DSPWorkerThread::entry()
{
    ORV_LOG_I(_index << " DSPWorkerThread in");
    uint64_t spinUntil = 0;
    for (;;) {
        // Read the wake number first: a request made after the checks below
        // changes it, so the wait cannot miss it.
        const uint32_t wake = _pool._wake.current();
        const uint32_t assignment = _pool._assignmentWake.current();
        if (_die.load(std::memory_order_acquire))
            break;
        applyPolicyIfChanged();
        if (!_pool.holdsWork(_index)) {
            // Nothing to render: asleep until units come or the pool ends,
            // whatever phases go by meanwhile.
            _pool._assignmentWake.waitChange(assignment, spinUntil);
            spinUntil = 0;
            continue;
        }
        Phase phase;
        if (takeRequest(phase)) {
            // Back to the top without a wait, since another request or the end may have come
            // during the phase.
            spinUntil = runPhase(phase);
            continue;
        }
        _pool._wake.waitChange(wake, spinUntil);
        // A spin limit serves one wait. With 0, the next wait looks at the number 32 times and
        // then sleeps.
        spinUntil = 0;
    }
    return nullptr;
}

uint64_t DSPWorkerThread::runPhase(const Phase& phase)
{
    _frames = phase.frames;
    _instrumentPhase = phase.kind == DSPWorkerThreadPool::kInstrumentPhase;
    _effectBusPhase = phase.kind == DSPWorkerThreadPool::kEffectBusPhase;
    const double frequency = _pool.getTickClock().frequency;
    // Turns ticks into a share of the block's real time. At 48000 Hz, 480 frames last 10 ms; with
    // 1e9 ticks per second the factor is 1e-7, so 5,000,000 ticks give a load of 0.5. Without
    // frames or a frequency it is 0, which avoids the division.
    const double factor = _frames != 0 && frequency > 0.0 ? _sampleRate / (frequency * _frames) : 0.0;

    const bool sse2 = Services::x86_SSE2_Support;
    if (sse2) {
        // MXCSR belongs to the thread. The saved value goes back after the units, so the mode
        // covers only the rendering.
        _savedFPMode = _mm_getcsr();
        _mm_setcsr(_savedFPMode | kFlushDenormals);
    }
    if (_instrumentPhase)
        runInstrumentPhase(factor);
    else if (_effectBusPhase)
        runEffectBusPhase(factor);
    if (sse2)
        _mm_setcsr(_savedFPMode);

    const bool instrumentPhase = _instrumentPhase;
    _instrumentPhase = false;
    _effectBusPhase = false;
    // Reported only after the last write to the buffers, since the waiting thread goes on as soon
    // as the last report counts.
    const bool inTime = _pool.threadCompletedWork(_index, phase.tag);
    // A worker late with its instruments gets no send-bus phase in that block:
    // its block ends here, so that its load still shows.
    if (!inTime && instrumentPhase)
        closeBlockLoad(factor);
    // From here the pool may take a late worker as free again and change its lists, so nothing
    // below touches units, buffers or load tables.
    _finishedSeq.store(phase.seq, std::memory_order_release);

    const uint64_t now = platform::monotonicNanoseconds();
    // A deadline 1.2 ms away limits the spin to 1.2 ms; with one 5 ms away it ends after 2 ms.
    if (inTime && instrumentPhase)
        return std::min(phase.deadline, now + kPhaseSpinNs);
    return now + kIdleSpinNs;
}

template <class Unit, class Data, class Render>
void DSPWorkerThread::runUnits(std::vector<Unit*>& units, Data* data, WorkLoadTable& loads,
                               double factor, Render render)
{
    const auto now = _pool.getTickClock().now;
    DSPWorkRenderer* renderer = _pool.getRenderer();
    const uint64_t t0 = now();
    uint64_t t = now();
    for (Unit* unit : units) {
        // No unit is rendered into missing buffers.
        if (!unit->faulted && data != nullptr && renderer != nullptr) {
            // An exception must not leave the loop: the remaining units still have to render, and
            // the phase still has to be reported.
            try {
                render(renderer, unit, data);
            } catch (const std::exception& e) {
                unit->faulted = true;
                reportFault(e.what());
            } catch (...) {
                unit->faulted = true;
                reportFault("unknown exception");
            }
        }
        const uint64_t e = now();
        // A bypassed unit keeps its entry, with the few ticks it took to skip it and the fault
        // mark.
        loads.set(workIdentity(unit), static_cast<double>(e - t) * factor, unit->faulted);
        // Read again after the table update, so that its cost is not charged to the next unit. The
        // total in _ticks does include it.
        t = now();
    }
    _ticks += t - t0;
}

void DSPWorkerThread::runInstrumentPhase(double factor)
{
    _working.store(1, std::memory_order_relaxed);
    // Cleared only here. The send-bus phase adds to the same count, so that the load covers the
    // whole block.
    _ticks = 0;
    _availableLoad.store(1.0, std::memory_order_relaxed);
    const uint32_t frames = _frames;
    // Opens the send-bus sums as well, because the send-bus phase makes no such call before it
    // adds to them.
    if (DSPWorkRenderer* renderer = _pool.getRenderer())
        renderer->beginWorkerBlock(_instrumentData, _effectBusData, frames);
    runUnits(_instrumentUnits, _instrumentData, _instrumentLoads, factor,
             [frames](DSPWorkRenderer* r, InstrumentWorkUnit* unit, InstrumentWorkThreadData* data) {
                 r->runInstrumentWork(unit, data, frames);
             });
    _working.store(0, std::memory_order_relaxed);
}

void DSPWorkerThread::runEffectBusPhase(double factor)
{
    _working.store(1, std::memory_order_relaxed);
    const uint32_t frames = _frames;
    runUnits(_effectBusUnits, _effectBusData, _effectBusLoads, factor,
             [frames](DSPWorkRenderer* r, EffectBusWorkUnit* unit, EffectBusWorkThreadData* data) {
                 r->runEffectWork(unit, data, frames);
             });
    // The send-bus phase is the block's last, so the figures are closed before the worker reports
    // it.
    closeBlockLoad(factor);
    _working.store(0, std::memory_order_relaxed);
}

void DSPWorkerThread::closeBlockLoad(double factor)
{
    // A load of 0.3 leaves 0.7 available, and one of 1.2 leaves 0 and not -0.2. If the smoothed
    // figure was 0.4 and the load is 0.6, it becomes 0.38 + 0.029994 = 0.409994.
    const double load = static_cast<double>(_ticks) * factor;
    _load.store(load, std::memory_order_relaxed);
    _availableLoad.store(std::max(1.0 - load, 0.0), std::memory_order_relaxed);
    const double smoothed = kSmoothingKeep * _cpuUsage.load(std::memory_order_relaxed) + kSmoothingTake * load;
    _cpuUsage.store(smoothed, std::memory_order_relaxed);
}

void DSPWorkerThread::reportFault(const char* what)
{
    ORV_LOG_E("DSPWorkerThread " << _index << ": a work unit threw (" << what
                                 << ") and is bypassed from now on");
}

}  // namespace orvane
