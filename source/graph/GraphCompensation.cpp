/*
 * Keeps the graph's latency and tail figures and its compensating delays in step with the
 * instruments and strips. Each group (instruments, inserts, send buses, master) counts with its
 * largest figure, and the groups are summed for the whole graph. Listener callbacks set bits in
 * _pending through noticePending; applyPending, which needs the graph lock held, takes those bits,
 * reads the figures again, sets the delays and queues the notices that flushHostNotices sends once
 * the lock is free.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "graph/GraphLock.h"
#include "modules/DSPInfo.h"
#include "modules/DelayModule.h"
#include "modules/Module.h"

#include <algorithm>
#include <cstdint>

// Latency and tail notices come from plug-in, listener and audio threads that
// must not walk the graph or resize its delay rings. A notice only records
// which group changed; the host's thread applies it under the graph lock: at
// once when it raised the notice itself, otherwise at its next idle tick or
// when its next structural change releases the lock.

namespace orvane {

namespace {

// Adds in 64 bits and clamps, so a huge figure from one module cannot wrap the total to a small
// one: 4294967295 + 10 gives 4294967295, where a 32-bit sum would give 9.
unsigned saturatedSum(std::initializer_list<unsigned> figures)
{
    uint64_t sum = 0;
    for (unsigned f : figures)
        sum += f;
    return static_cast<unsigned>(std::min<uint64_t>(sum, UINT32_MAX));
}

// The two overloads let the templates below walk both kinds of container: the send strips are
// plain owners, the insert strips are map entries whose owner is the second half of the pair.
template <typename Owned>
FXStrip* stripOf(const Owned& strip)
{
    return strip.get();
}

template <typename Owned>
FXStrip* stripOf(const std::pair<const int, Owned>& entry)
{
    return entry.second.get();
}

// Gives 0 for an empty container, so a graph without insert strips adds no insert latency.
template <typename Strips>
unsigned largestLatency(const Strips& strips)
{
    unsigned largest = 0;
    for (const auto& strip : strips)
        largest = std::max(largest, stripOf(strip)->getLatency());
    return largest;
}

// A strip only asks for a longer bypass line when its latency rises; the line
// grows here, on the host's thread.
template <typename Strips>
void growBypassDelays(const Strips& strips)
{
    for (const auto& strip : strips)
        stripOf(strip)->updateBypassDelay();
}

template <typename Strips>
unsigned largestTail(const Strips& strips)
{
    unsigned largest = 0;
    for (const auto& strip : strips)
        largest = std::max(largest, stripOf(strip)->getTail());
    return largest;
}

} // namespace

// _hostThread is recorded by init, so this is only meaningful after init has run on the host's
// thread.
bool GraphManager::onHostThread() const
{
    return std::this_thread::get_id() == _hostThread;
}

// Looks at the recorded owner and not at the lock itself. Whoever takes the lock must store its
// thread id afterwards and clear it before unlocking, otherwise notices raised meanwhile are
// neither applied at once nor queued for the host.
bool GraphManager::holdsGraphLock() const
{
    return _lockOwner.load() == std::this_thread::get_id();
}

// At 44100 Hz, 441 samples give 10 ms. The negated comparison also turns away a NaN rate, which a
// plain test for <= 0 would let through.
double GraphManager::samplesToMs(unsigned samples) const
{
    if (!_dspInfo || !(_dspInfo->_sampleRate > 0.0))
        return 0.0;
    return samples / _dspInfo->_sampleRate * 1000.0;
}

// Code 0 means latency and any other code means tail. While this thread holds the graph lock the
// notice is only queued, because the host may call back into the graph when told.
void GraphManager::notifyHost(int code, unsigned samples)
{
    const auto ms = static_cast<float>(samplesToMs(samples));
    if (holdsGraphLock()) {
        _hostNotices.emplace_back(code, ms);
        return;
    }
    if (code == 0)
        EngineManager::getInstance()->graphLatencyChanged(ms);
    else
        EngineManager::getInstance()->graphTailChanged(ms);
}

// The queue is swapped into a local before the host is called: a callback that changes the graph
// queues and flushes notices of its own, which would otherwise alter the vector under this loop.
void GraphManager::flushHostNotices()
{
    std::vector<std::pair<int, float>> notices;
    notices.swap(_hostNotices);
    for (const auto& [code, ms] : notices) {
        if (code == 0)
            EngineManager::getInstance()->graphLatencyChanged(ms);
        else
            EngineManager::getInstance()->graphTailChanged(ms);
    }
}

// Lines the slots up behind the insert strip with the largest latency, so _insertLatency must be
// current. A slot without an insert strip counts as having no latency of its own.
void GraphManager::setPostDelays()
{
    for (auto& [number, slot] : _slots)
        slot.postDelay->setDelayTime(compensation(_insertLatency, slot.insert != nullptr ? slot.insert->getLatency() : 0));
}

// _sendDelays[k] belongs to _sendStrips[k]. The dry path runs through no send strip, so it is
// delayed by the whole bus latency, up to the cap.
void GraphManager::setSendDelays()
{
    for (size_t k = 0; k < _sendDelays.size(); ++k)
        _sendDelays[k]->setDelayTime(compensation(_busLatency, _sendStrips[k]->getLatency()));
    if (_dryDelay)
        _dryDelay->setDelayTime(std::min(_busLatency, kMaxCompensationSamples));
}

void GraphManager::readSendBusFigures()
{
    _busLatency = largestLatency(_sendStrips);
    _busTail = largestTail(_sendStrips);
}

// The graph's tail includes its latencies, so it has to be summed again after a latency change
// too. Latencies of 0, 100, 200 and 0 with tails of 1000, 0, 4000 and 0 give 5300 samples.
void GraphManager::updateGraphTail()
{
    _graphTail = saturatedSum({_instrumentLatency, _insertLatency, _busLatency, _masterLatency, _instrumentTail,
                               _insertTail, _busTail, _masterTail});
    notifyHost(1, _graphTail);
}

// Needs all four group latencies up to date. Host buffer A and the monitor are delayed by
// everything ahead of the master, host buffer B by the master as well: instruments 100, inserts
// 50, buses 0 and master 64 give 150 and 214 when below the cap.
void GraphManager::latencyCommonSteps()
{
    _graphLatency = saturatedSum({_instrumentLatency, _insertLatency, _busLatency, _masterLatency});
    const unsigned beforeMaster =
        std::min(saturatedSum({_instrumentLatency, _insertLatency, _busLatency}), kMaxCompensationSamples);
    if (_hostADelay)
        _hostADelay->setDelayTime(beforeMaster);
    if (_monitorDelay)
        _monitorDelay->setDelayTime(beforeMaster);
    if (_hostBDelay)
        _hostBDelay->setDelayTime(std::min(_graphLatency, kMaxCompensationSamples));
    // Only the notice depends on the compensation flag; the delays above are set either way.
    if (_delayCompensation)
        notifyHost(0, _graphLatency);
    updateGraphTail();
}

void GraphManager::calculateLatency()
{
    // The bit is cleared before the instruments are read: a notice that arrives during the walk
    // sets it again and is handled later, where clearing it afterwards would lose that change.
    _pending.fetch_and(~static_cast<unsigned>(kInstrumentLatency));
    unsigned largest = 0;
    for (const auto& [number, slot] : _slots)
        largest = std::max(largest, slot.instrument->getLatency());
    // This needs a second pass, since no delay can be set until the largest latency of all slots
    // is known.
    for (const auto& [number, slot] : _slots)
        slot.preDelay->setDelayTime(compensation(largest, slot.instrument->getLatency()));
    _instrumentLatency = largest;
    latencyCommonSteps();
}

void GraphManager::calculateTail()
{
    _pending.fetch_and(~static_cast<unsigned>(kInstrumentTail));
    unsigned largest = 0;
    for (const auto& [number, slot] : _slots)
        largest = std::max(largest, slot.instrument->getTail());
    _instrumentTail = largest;
    updateGraphTail();
}

// The graph lock must be held, as delay lengths change here. The exchange takes all bits in one
// step, so a notice raised after it stays pending for the next run.
void GraphManager::applyPending()
{
    const unsigned bits = _pending.exchange(0);
    if (!bits)
        return;
    if (bits & kInstrumentTail) {
        _instrumentTail = 0;
        for (const auto& [number, slot] : _slots)
            _instrumentTail = std::max(_instrumentTail, slot.instrument->getTail());
    }
    if (bits & kInsertTail)
        _insertTail = largestTail(_insertStrips);
    if (bits & kBusTail)
        _busTail = largestTail(_sendStrips);
    if ((bits & kMasterTail) && _masterStrip)
        _masterTail = _masterStrip->getTail();

    // The tails are read before the latencies because every branch at the end sums them in
    // updateGraphTail. Within each group the largest latency must be stored before the delays that
    // use it are set.
    if (bits & kInsertLatency) {
        growBypassDelays(_insertStrips);
        _insertLatency = largestLatency(_insertStrips);
        setPostDelays();
    }
    if (bits & kBusLatency) {
        growBypassDelays(_sendStrips);
        _busLatency = largestLatency(_sendStrips);
        setSendDelays();
    }
    if ((bits & kMasterLatency) && _masterStrip) {
        _masterStrip->updateBypassDelay();
        _masterLatency = _masterStrip->getLatency();
    }
    // calculateLatency ends in latencyCommonSteps, and that ends in updateGraphTail, so one branch
    // is enough to bring all the totals up to date.
    if (bits & kInstrumentLatency)
        calculateLatency();
    else if (bits & kAnyLatency)
        latencyCommonSteps();
    else
        updateGraphTail();
}

// Never waits. A thread that holds the graph lock applies the change at once, and the host hears
// of it when that lock is released; the host's thread without the lock applies it if the lock is
// free; in all other cases the bits stay set.
void GraphManager::noticePending(unsigned bits)
{
    _pending.fetch_or(bits);
    if (holdsGraphLock()) {
        applyPending();
    } else if (onHostThread() && _graphLock.tryLock()) {
        // Recording the owner makes notifyHost queue its notices, so the host is called only after
        // the unlock below.
        _lockOwner.store(std::this_thread::get_id());
        applyPending();
        _lockOwner.store(std::thread::id());
        _graphLock.unlock();
        flushHostNotices();
    }
}

// The idle tick only tries the lock: a block that does not end must not hold the host up, and
// the notices wait for the next tick.
void GraphManager::nonGUIIdle()
{
    if (_pending.load())
        GraphLock lock(*this, 0);
}

void GraphManager::latencyChanged(int, unsigned)
{
    noticePending(kInstrumentLatency);
}

void GraphManager::tailChanged(int, unsigned)
{
    noticePending(kInstrumentTail);
}

// The group follows from the id, in the same order as in findStrip. The reported sample count is
// ignored, since applyPending reads the figures from the strips themselves.
void GraphManager::fxStripLatencyChanged(int busId, unsigned)
{
    if (busId == kMasterBusId)
        noticePending(kMasterLatency);
    else if (busId < kSendBusBase)
        noticePending(kInsertLatency);
    else if (busId < kSendBusBase + _numBuses)
        noticePending(kBusLatency);
    else
        noticePending(kOutputPath);
}

void GraphManager::fxStripTailChanged(int busId, unsigned)
{
    if (busId == kMasterBusId)
        noticePending(kMasterTail);
    else if (busId < kSendBusBase)
        noticePending(kInsertTail);
    else if (busId < kSendBusBase + _numBuses)
        noticePending(kBusTail);
    else
        noticePending(kGraphTail);
}

// With compensation off the host is given 0, though _graphLatency is still kept up to date for the
// delays.
double GraphManager::getGraphLatency() const
{
    return _delayCompensation ? samplesToMs(_graphLatency) : 0.0;
}

double GraphManager::getGraphTail() const
{
    return samplesToMs(_graphTail);
}

void GraphManager::enableDelayCompensation(bool on)
{
    _delayCompensation = on;
}

} // namespace orvane
