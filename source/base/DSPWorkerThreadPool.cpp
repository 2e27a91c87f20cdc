/*
 * Splits each audio block into an instrument phase and a send-bus phase, runs both on a set of
 * worker threads and bounds the wait for them by one deadline. A block goes through beginBlock(),
 * runInstrumentWorkers(), a wait, runEffectBusWorkers() and a second wait, which closes it.
 * Requests and the scheduling policy travel through sequence locks, and completion comes back
 * through the tagged word of _completion. A worker that misses the deadline is marked late, and
 * the calls that would touch its lists pass it by until it has left the missed phase. Units are
 * assigned to the worker with the most free load, and a worker without units sleeps apart from the
 * phase requests.
 */
#include "base/DSPWorkerThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/ConsoleLoggerMacro.h"
#include "base/DSPWorkerThread.h"
#include "base/PlatformTools.h"
#include "platform/clock/Clock.h"
#include "platform/threads/Scheduling.h"

namespace orvane {

namespace {
// The audio thread spins this long for the workers before it sleeps: it has
// nothing else to do, and waking it again costs more than the spin.
constexpr uint64_t kCompletionSpinNs = 2000000;
// The bound of one block until the DSP information is known: 512 frames at 44.1 kHz.
constexpr uint64_t kDefaultBlockWaitNs = 11609977;
// Offline, a block may take longer than real time; late work would be lost.
constexpr uint64_t kOfflineBlockWaitNs = 10000000000ull;

bool startThread(DSPWorkerThread& worker)
{
    return worker.run();
}
std::atomic<DSPWorkerThreadPool::ThreadStarter> g_threadStarter{&startThread};
}  // namespace

void DSPWorkerThreadPool::setThreadStarterForTesting(ThreadStarter starter)
{
    // Null brings back the real starter. The change applies to threads started by later
    // initialize() calls.
    g_threadStarter.store(starter != nullptr ? starter : &startThread);
}

DSPWorkerThreadPool::DSPWorkerThreadPool()
    : _waitNs(kDefaultBlockWaitNs), _clock{&getCPUTick, getCPUTickFrequency()}
{
}

DSPWorkerThreadPool::~DSPWorkerThreadPool()
{
    terminate();
}

DSPWorkerThread* DSPWorkerThreadPool::worker(uint32_t index) const
{
    return index < getNumWorkers() ? _workers[index] : nullptr;
}

// The gate for access to a worker's lists, tables and buffers: a late worker may still be running
// through them on its own thread, so it counts as absent here.
DSPWorkerThread* DSPWorkerThreadPool::available(uint32_t index) const
{
    return isWorkerLate(index) ? nullptr : worker(index);
}

bool DSPWorkerThreadPool::isWorkerLate(uint32_t index) const
{
    // The range check comes first, because a shift by 32 or more is undefined.
    return index < kMaxWorkers && ((_lateWorkers.load(std::memory_order_acquire) >> index) & 1u) != 0;
}

bool DSPWorkerThreadPool::hasInstrumentWork(uint32_t index) const
{
    DSPWorkerThread* w = available(index);
    return w != nullptr && w->instrumentUnitCount() != 0;
}

bool DSPWorkerThreadPool::hasEffectWork(uint32_t index) const
{
    DSPWorkerThread* w = available(index);
    return w != nullptr && w->effectBusUnitCount() != 0;
}

uint32_t DSPWorkerThreadPool::initialize(uint32_t n)
{
    if (getNumWorkers() != 0) {
        ORV_LOG_E("DSPWorkerThreadPool::initialize, the pool already has " << getNumWorkers()
                                                                            << " workers");
        return getNumWorkers();
    }
    if (n > kMaxWorkers)
        n = kMaxWorkers;
    if (n == 0)
        return 0;

    auto* latch = new WorkerExitLatch;
    // New workers start with the current number as already seen, so they do not take an old
    // request for a new one.
    const uint32_t seq = _phaseSeq.load(std::memory_order_relaxed);
    uint32_t started = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The index is the number started so far and not i, which keeps the slots free of gaps. If
        // the second of four threads fails, the others get 0, 1 and 2, matching their bits in the
        // worker masks.
        auto* w = new DSPWorkerThread(*this, started, seq);
        w->reserveWork(_reservedUnits);
        // Counted before the thread starts, since a running worker may leave the latch at any
        // moment.
        latch->live.fetch_add(1, std::memory_order_relaxed);
        w->armExitNotice(latch);
        _workers[started] = w;
        if (!g_threadStarter.load()(*w)) {
            // Still ours: the thread never ran.
            _workers[started] = nullptr;
            // Deleting the worker also takes it off the latch, so the count again matches the
            // threads that run.
            delete w;
            ORV_LOG_E("DSPWorkerThreadPool::initialize, worker thread " << i << " did not start");
            continue;
        }
        ++started;
    }
    _lateWorkers.store(0, std::memory_order_release);
    _busyWorkers.store(0, std::memory_order_release);
    _blockOpen = false;
    _phaseOpen = false;
    _lastCompleted = 0;
    if (started == 0) {
        delete latch;
        return 0;
    }
    _exitLatch = latch;
    // Published last, after the slots and the block state, because other methods take the workers
    // below this number as present.
    _numWorkers.store(started, std::memory_order_release);
    return started;
}

bool DSPWorkerThreadPool::terminate()
{
    const uint32_t count = getNumWorkers();
    if (count == 0)
        return true;
    // The flags must be set before the wakes below; a worker woken earlier could find no flag and
    // go back to sleep.
    for (uint32_t i = 0; i < count; ++i)
        _workers[i]->die();
    // Both wakes are needed: workers with units sleep on the first, those without on the second.
    _wake.publish();
    _assignmentWake.publish();
    _numWorkers.store(0, std::memory_order_release);
    _busyWorkers.store(0, std::memory_order_release);
    // Each thread deletes its own worker once it has seen the flag, so these pointers may dangle
    // from here on and only the latch is used below.
    _workers.fill(nullptr);
    _lateWorkers.store(0, std::memory_order_release);
    _blockOpen = false;
    _phaseOpen = false;
    _lastCompleted = 0;

    // Wait for the threads to be gone, so that no worker code runs afterwards.
    WorkerExitLatch* latch = _exitLatch;
    _exitLatch = nullptr;
    const uint64_t deadline = platform::monotonicNanoseconds() + kLateWorkerWaitMs * 1000000ull;
    for (;;) {
        const uint32_t live = latch->live.load(std::memory_order_acquire);
        // A worker leaves the latch after its memory is freed, so at 0 nothing refers to the latch
        // any more and it can go.
        if (live == 0) {
            delete latch;
            return true;
        }
        if (platform::monotonicNanoseconds() >= deadline) {
            // The latch stays for the workers that are still inside a unit.
            ORV_LOG_E("DSPWorkerThreadPool::terminate, " << live << " worker threads did not end within "
                                                         << kLateWorkerWaitMs << " ms");
            return false;
        }
        // Polled, so that a worker never touches the latch after leaving it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Takes the scheduling of the calling thread and offers it to the workers, which apply it to
// themselves in their own loops. It therefore has to be called on the thread whose scheduling they
// should share.
void DSPWorkerThreadPool::setThreadPriority()
{
    platform::ThreadScheduling scheduling;
    const int err = platform::readCurrentThreadScheduling(scheduling);
    // A sequence lock: odd while the copy is written.
    const uint32_t seq = _policySeq.load(std::memory_order_relaxed);
    _policySeq.store(seq + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees a new field also sees the odd number.
    if (err == 0) {
        _policyKind.store(scheduling.policy, std::memory_order_release);
        _policyPriority.store(scheduling.priority, std::memory_order_release);
        _policyValid.store(true, std::memory_order_release);
    }
    // From 4 the number goes to 5 and then to 6. When the read failed, the fields keep their
    // former values although the number still moves on.
    _policySeq.store(seq + 2, std::memory_order_release);
    if (err != 0)
        ORV_LOG_E("thread_policy_get failed");
    // Reaches the workers that wait for phases. Those without units apply the policy on their next
    // pass, once they are given work.
    _wake.publish();
}

bool DSPWorkerThreadPool::readScheduling(uint32_t& seq, SchedulingCopy& copy) const
{
    const uint32_t before = _policySeq.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;  // being written; the writer wakes the workers again
    // Acquire loads keep the second look at the number after them.
    copy.valid = _policyValid.load(std::memory_order_acquire);
    copy.policy = _policyKind.load(std::memory_order_acquire);
    copy.priority = _policyPriority.load(std::memory_order_acquire);
    if (_policySeq.load(std::memory_order_relaxed) != before)
        return false;
    // Handed out only after a consistent read, so after a failed one the caller still holds its
    // old number and tries again.
    seq = before;
    return true;
}

void DSPWorkerThreadPool::setDSPInfo(double sampleRate, double blockSize)
{
    const uint32_t count = getNumWorkers();
    for (uint32_t i = 0; i < count; ++i)
        if (DSPWorkerThread* w = available(i))
            w->setDSPInfo(sampleRate, blockSize);
    // The bound is the real time of one block: 480 frames at 48000 Hz give 10,000,000 ns. With a
    // zero or negative value the previous bound stays and no division by zero occurs.
    if (sampleRate > 0.0 && blockSize > 0.0)
        _waitNs = static_cast<uint64_t>(std::floor(blockSize / sampleRate * 1e9));
}

void DSPWorkerThreadPool::getCPUUsages(std::vector<float>& usages) const
{
    const uint32_t count = getNumWorkers();
    // Late workers are included, since this reads a single atomic figure and none of their lists.
    // The values are appended, so the caller clears the vector if it holds old ones.
    for (uint32_t i = 0; i < count; ++i)
        usages.push_back(_workers[i]->getCPUUsage());
}

void DSPWorkerThreadPool::getThreadInstrumentWorkLoad(uint32_t index, std::map<int64_t, double>& loads) const
{
    if (DSPWorkerThread* w = available(index))
        w->getInstrumentWorkLoad(loads);
}

void DSPWorkerThreadPool::getThreadEffectWorkLoad(uint32_t index, std::map<int64_t, double>& loads) const
{
    if (DSPWorkerThread* w = available(index))
        w->getEffectWorkLoad(loads);
}

bool DSPWorkerThreadPool::takeCostliestInstrumentWork(uint32_t index, float& best, int64_t& key) const
{
    DSPWorkerThread* w = available(index);
    return w != nullptr && w->takeCostliestInstrument(best, key);
}

bool DSPWorkerThreadPool::takeCostliestEffectWork(uint32_t index, float& best, int64_t& key) const
{
    DSPWorkerThread* w = available(index);
    return w != nullptr && w->takeCostliestEffectBus(best, key);
}

int32_t DSPWorkerThreadPool::chooseWorker() const
{
    // The most free load wins, a later worker on a tie. Among workers with all
    // their load free, the first is taken and a later one only while it holds
    // no more units than the one last taken so (10 at first).
    double best = 0.0;
    uint32_t bestCount = 10;
    int32_t chosen = kNoWorker;
    const uint32_t count = getNumWorkers();
    for (uint32_t i = 0; i < count; ++i) {
        DSPWorkerThread* w = available(i);
        if (w == nullptr)
            continue;
        // Free loads of 0.4, 0.7 and 0.7 choose worker 2. With all three at 1.0 and 5, 3 and 4
        // units, worker 0 is taken first, then worker 1 as 3 is within 10, while worker 2 is
        // refused as 4 exceeds 3. A free load of 0 still qualifies, so there is no choice only
        // when no worker is available.
        const double a = w->getAvailableLoad();
        if (a < best)
            continue;
        if (best != 1.0) {
            chosen = static_cast<int32_t>(i);
            best = a;
        } else {
            const uint32_t units = w->getWorkUnitCount();
            if (units <= bestCount) {
                chosen = static_cast<int32_t>(i);
                bestCount = units;
            }
        }
    }
    return chosen;
}

template <class Call>
bool DSPWorkerThreadPool::onWorker(uint32_t index, Call call) const
{
    DSPWorkerThread* w = available(index);
    if (w == nullptr)
        return false;
    call(*w);
    return true;
}

template <class Call>
int32_t DSPWorkerThreadPool::onChosenWorker(int32_t index, Call call)
{
    // An index of -1 leaves the choice to the loads. The caller has to keep the returned index,
    // because a release needs it to find the unit's worker.
    const int32_t chosen = index == -1 ? chooseWorker() : index;
    if (chosen < 0 || !onWorker(static_cast<uint32_t>(chosen), call))
        return kNoWorker;
    return chosen;
}

void DSPWorkerThreadPool::updateBusy(int32_t index)
{
    DSPWorkerThread* w = index >= 0 && index != kNoWorker ? available(static_cast<uint32_t>(index)) : nullptr;
    if (w == nullptr)
        return;
    const uint32_t bit = 1u << index;
    // Without units the worker drops out of the next phases and goes to sleep on _assignmentWake.
    if (w->getWorkUnitCount() == 0) {
        _busyWorkers.fetch_and(~bit, std::memory_order_acq_rel);
        return;
    }
    // fetch_or returns the old mask, so the wake goes out only with a worker's first unit; one
    // that already had units is not asleep there. The unit is on the list before the bit is set,
    // so a woken worker finds it.
    if ((_busyWorkers.fetch_or(bit, std::memory_order_acq_rel) & bit) == 0)
        _assignmentWake.publish();
}

int32_t DSPWorkerThreadPool::assignInstrumentWork(InstrumentWorkUnit* unit, int32_t index)
{
    const int32_t chosen = onChosenWorker(index, [unit](DSPWorkerThread& w) { w.assignInstrumentWork(unit); });
    updateBusy(chosen);
    return chosen;
}

int32_t DSPWorkerThreadPool::assignEffectWork(EffectBusWorkUnit* unit, int32_t index)
{
    const int32_t chosen = onChosenWorker(index, [unit](DSPWorkerThread& w) { w.assignEffectWork(unit); });
    updateBusy(chosen);
    return chosen;
}

bool DSPWorkerThreadPool::releaseInstrumentWork(InstrumentWorkUnit* unit, uint32_t index)
{
    // False means that nothing was removed: the index is out of range or the worker is late. A
    // late worker may still be rendering the unit, so its memory has to stay valid.
    const bool released = onWorker(index, [unit](DSPWorkerThread& w) { w.releaseInstrumentWork(unit); });
    if (released)
        updateBusy(static_cast<int32_t>(index));
    return released;
}

bool DSPWorkerThreadPool::releaseEffectWork(EffectBusWorkUnit* unit, uint32_t index)
{
    const bool released = onWorker(index, [unit](DSPWorkerThread& w) { w.releaseEffectWork(unit); });
    if (released)
        updateBusy(static_cast<int32_t>(index));
    return released;
}

bool DSPWorkerThreadPool::setInstrumentWorkData(InstrumentWorkThreadData* data, uint32_t index)
{
    // The worker keeps the bare pointer, so the buffers must outlive its use of them. False means
    // it still has its former pointer or does not exist.
    return onWorker(index, [data](DSPWorkerThread& w) { w.setInstrumentWorkData(data); });
}

bool DSPWorkerThreadPool::setEffectBusWorkData(EffectBusWorkThreadData* data, uint32_t index)
{
    return onWorker(index, [data](DSPWorkerThread& w) { w.setEffectBusWorkData(data); });
}

void DSPWorkerThreadPool::reserveWork(size_t units)
{
    // The figure only grows and is kept for workers that initialize() creates later. Assignments
    // up to this many units then need no heap memory for the lists.
    if (units > _reservedUnits)
        _reservedUnits = units;
    const uint32_t count = getNumWorkers();
    for (uint32_t i = 0; i < count; ++i)
        if (DSPWorkerThread* w = available(i))
            w->reserveWork(_reservedUnits);
}

void DSPWorkerThreadPool::refreshLateWorkers()
{
    uint32_t late = _lateWorkers.load(std::memory_order_acquire);
    if (late == 0)
        return;
    // A worker late in phase 0xFFFFFFFE that reports 0 as finished gives a difference of 2 and is
    // free again; with 0xFFFFFFFC it gives -2 and stays late. A plain comparison would fail at the
    // wrap.
    for (uint32_t i = 0; i < getNumWorkers(); ++i) {
        const uint32_t bit = 1u << i;
        // Past the phase it missed (numbers wrap; the difference tells).
        if ((late & bit) != 0 && static_cast<int32_t>(_workers[i]->finishedSeq() - _lateSeq[i]) >= 0)
            late &= ~bit;
    }
    _lateWorkers.store(late, std::memory_order_release);
}

void DSPWorkerThreadPool::beginBlock(bool offline)
{
    refreshLateWorkers();
    const uint32_t count = getNumWorkers();
    // The case for 32 avoids an undefined shift. Four workers give 0b1111; if worker 1 is late,
    // the block runs with 0b1101.
    const uint32_t all = count == 0 ? 0u : (count >= 32 ? ~0u : (1u << count) - 1u);
    _blockWorkers = all & ~_lateWorkers.load(std::memory_order_relaxed);
    // Set once per block and shared by both phases, so time lost on the instruments is missing for
    // the send buses.
    _deadline = platform::monotonicNanoseconds() + (offline ? kOfflineBlockWaitNs : _waitNs);
    // Until the first wait has ended, the block's whole set stands as completed.
    _lastCompleted = _blockWorkers;
    _blockOpen = true;
}

void DSPWorkerThreadPool::startPhase(PhaseKind kind, uint32_t frames, uint32_t participants)
{
    // Opened before the request goes out: a worker may report at once, and its tag has to match an
    // open phase.
    const uint32_t tag = _completion.open(participants);
    const uint32_t seq = _phaseSeq.load(std::memory_order_relaxed);
    // Only one thread may start phases, since the number is advanced by plain stores. From 6 it
    // goes to 7 while the fields change and to 8 when they are whole.
    _phaseSeq.store(seq + 1, std::memory_order_relaxed);
    // Release stores: a worker that sees a new field also sees the odd number.
    _phaseKind.store(kind, std::memory_order_release);
    _phaseFrames.store(frames, std::memory_order_release);
    _phaseParticipants.store(participants, std::memory_order_release);
    _phaseTag.store(tag, std::memory_order_release);
    _phaseDeadline.store(_deadline, std::memory_order_release);
    _phaseSeq.store(seq + 2, std::memory_order_release);
    _phaseOpen = true;
    // Also a phase without participants while a worker is late: one that
    // looked while the request was being written waits for this wake, and may
    // be the only one that can still clear its lateness. Without participants
    // and late workers, nobody waits for it.
    if (participants != 0 || _lateWorkers.load(std::memory_order_relaxed) != 0)
        _wake.publish();
}

bool DSPWorkerThreadPool::readRequest(PhaseRequest& request) const
{
    const uint32_t before = _phaseSeq.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;  // being written; the writer wakes the workers afterwards
    // Acquire loads keep the second look at the number after them.
    request.kind = _phaseKind.load(std::memory_order_acquire);
    request.frames = _phaseFrames.load(std::memory_order_acquire);
    request.participants = _phaseParticipants.load(std::memory_order_acquire);
    request.tag = _phaseTag.load(std::memory_order_acquire);
    request.deadline = _phaseDeadline.load(std::memory_order_acquire);
    if (_phaseSeq.load(std::memory_order_relaxed) != before)
        return false;
    // Set only after both looks agree, so the caller must test the result before it uses the
    // number.
    request.seq = before;
    return true;
}

void DSPWorkerThreadPool::runInstrumentWorkers(uint32_t frames)
{
    if (!_blockOpen)
        beginBlock(false);
    // Workers without units are left out, as they would not answer. If that leaves nobody, the
    // phase is complete as soon as it is opened.
    startPhase(kInstrumentPhase, frames, _blockWorkers & _busyWorkers.load(std::memory_order_relaxed));
}

void DSPWorkerThreadPool::runEffectBusWorkers(uint32_t frames)
{
    if (!_blockOpen)
        beginBlock(false);
    // Workers late with their instruments sit this phase out.
    startPhase(kEffectBusPhase, frames,
               _blockWorkers & _busyWorkers.load(std::memory_order_relaxed) &
                   ~_lateWorkers.load(std::memory_order_relaxed));
}

bool DSPWorkerThreadPool::threadCompletedWork(uint32_t index, uint32_t tag)
{
    // Runs on the worker's thread. The tag keeps a report that comes after the deadline from
    // counting in a newer phase.
    return _completion.report(tag, index);
}

void DSPWorkerThreadPool::waitForWorkCompletion()
{
    waitForWorkCompletion(nullptr, nullptr);
}

void DSPWorkerThreadPool::waitForWorkCompletion(PhaseCompletion::Progress progress, void* context)
{
    const uint32_t participants = _completion.participants();
    const uint32_t done = _completion.wait(_deadline, kCompletionSpinNs, progress, context);
    _phaseOpen = false;
    _lastCompleted = done;
    // Participants 0b0111 with 0b0101 done leave 0b0010, so worker 1 is late.
    if (const uint32_t late = participants & ~done) {
        const uint32_t seq = _phaseSeq.load(std::memory_order_relaxed);
        // The number of the missed phase has to be in place before the late bit is set, because
        // refreshLateWorkers() compares with it. The worker stores the same number when it leaves
        // that phase.
        for (uint32_t i = 0; i < kMaxWorkers; ++i)
            if ((late >> i) & 1u)
                _lateSeq[i] = seq;
        _lateWorkers.fetch_or(late, std::memory_order_acq_rel);
        _lateCount.fetch_add(static_cast<uint64_t>(__builtin_popcount(late)), std::memory_order_relaxed);
    }
    // After the instruments the block stays open, so that the send buses run with the same
    // deadline and set of workers.
    if (_phaseKind.load(std::memory_order_relaxed) == kEffectBusPhase)
        _blockOpen = false;
}

void DSPWorkerThreadPool::abandonBlock()
{
    // A started phase has to be waited for first: its workers are rendering, and those that miss
    // the deadline must be marked late before anyone touches their units.
    if (_phaseOpen)
        waitForWorkCompletion();
    _blockOpen = false;
}

bool DSPWorkerThreadPool::waitForLateWorkers(uint32_t ms)
{
    const uint64_t deadline = platform::monotonicNanoseconds() + static_cast<uint64_t>(ms) * 1000000ull;
    for (;;) {
        // Looks before it checks the time, so even 0 ms gives one look. Late bits are cleared only
        // by such a look, not by the worker itself.
        refreshLateWorkers();
        if (_lateWorkers.load(std::memory_order_acquire) == 0)
            return true;
        if (platform::monotonicNanoseconds() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double DSPWorkerThreadPool::getLargestAvailableLoad() const
{
    // Late workers do not count, so the result is 0 when none is available as well as when all are
    // full.
    double largest = 0.0;
    const uint32_t count = getNumWorkers();
    for (uint32_t i = 0; i < count; ++i)
        if (DSPWorkerThread* w = available(i))
            largest = std::max(largest, w->getAvailableLoad());
    return largest;
}

bool DSPWorkerThreadPool::hasLoadAvailable() const
{
    const uint32_t count = getNumWorkers();
    for (uint32_t i = 0; i < count; ++i)
        if (DSPWorkerThread* w = available(i); w != nullptr && w->getAvailableLoad() > 0.0)
            return true;
    return false;
}

}  // namespace orvane
