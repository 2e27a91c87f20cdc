/*
 * Holds the engine's DSP information and idle generators, and carries plug-in events from other
 * threads to the main thread. pushEvent queues a chunk under the event lock; fireGUIIdle later
 * takes the whole batch and delivers it in order through the bypass reporter. init must come
 * first: until then listener registrations are ignored, getDSPInfo returns null and pushed events
 * are dropped.
 */
#include "context/Instance.h"

#include "GUI/GUIIdle.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/Thread.h"
#include "modules/DSPInfo.h"

namespace orvane {

namespace {

constexpr size_t kReservedEvents = 256;

}  // namespace

Instance::Instance()
    : _guiIdleGenerator(nullptr),
      _nonGUIIdleGenerator(nullptr),
      _dspInfo(nullptr),
      _eventLock(nullptr),
      _mainThread(0),
      _bypassReporter(&reportPluginBypassedToHost)
{
}

Instance::~Instance()
{
    ORV_LOG_I("Instance::dtor() 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec << " in");
    delete _dspInfo.load();
    delete _guiIdleGenerator;
    delete _nonGUIIdleGenerator;
    delete _eventLock;
    ORV_LOG_I("Instance::dtor() 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec << " out");
}

void Instance::init(int32_t sampleRate, int32_t bufferSize)
{
    ORV_LOG_I("Instance::init() 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec << " in");
    _mainThread = pthread_self();
    _dspInfo.store(new DSPInfo(sampleRate, bufferSize));
    _guiIdleGenerator = new GUIIdleGenerator(60.0);
    _nonGUIIdleGenerator = new NonGUIIdleGenerator();
    ORV_LOG_I("Instance::init() 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec << " out");
    _pendingQueue.reserve(kReservedEvents);
    _spareQueue.reserve(kReservedEvents);
    // pushEvent takes a null lock as not ready, so the queues have their room before the lock
    // exists.
    _eventLock = new Mutex("EventQAdd");
}

// Builds the new information from the two arguments alone; nothing set on the old object, such as
// the offline flag, is copied over.
void Instance::resetDSP(int32_t sampleRate, int32_t bufferSize)
{
    ORV_LOG_I("Instance::resetStaticDSP() 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec << " in");
    // Readers never see the old object after it is deleted.
    delete _dspInfo.exchange(new DSPInfo(sampleRate, bufferSize));
    ORV_LOG_I("Instance::resetStaticDSP() 0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec << " out");
}

void Instance::setOffline(bool offline)
{
    // Loads the pointer once, so the null test and the write concern the same object.
    if (DSPInfo* info = _dspInfo.load())
        info->_offline = offline;
}

void Instance::setSampleRate(int32_t sampleRate)
{
    if (DSPInfo* info = _dspInfo.load())
        info->setSampleRate(sampleRate);
}

void Instance::addGUIIdleListener(GUIIdleListener* listener) const
{
    if (_guiIdleGenerator != nullptr)
        _guiIdleGenerator->addGUIIdleListener(listener);
}

void Instance::addNonGUIIdleListener(NonGUIIdleListener* listener) const
{
    if (_nonGUIIdleGenerator != nullptr)
        _nonGUIIdleGenerator->addNonGUIIdleListener(listener);
}

bool Instance::removeGUIIdleListener(GUIIdleListener* listener) const
{
    return _guiIdleGenerator != nullptr && _guiIdleGenerator->removeGUIIdleListener(listener);
}

bool Instance::removeNonGUIIdleListener(NonGUIIdleListener* listener) const
{
    return _nonGUIIdleGenerator != nullptr && _nonGUIIdleGenerator->removeNonGUIIdleListener(listener);
}

const DSPInfo* Instance::getDSPInfo() const
{
    return _dspInfo.load();
}

void Instance::pushEvent(EngineEventID id, const EngineEventChunk* chunk) const
{
    if (chunk == nullptr || _eventLock == nullptr)
        return;
    // On the main thread a bypass is reported at once, ahead of any events still queued; from
    // other threads it waits for the next GUI-idle pass.
    if (id == kEngineEventPluginBypassed) {
        if (inMainThread()) {
            _bypassReporter(chunk->bypassed.busID, chunk->bypassed.slotID, chunk->bypassed.inStrip != 0);
            return;
        }
    } else if (id == kEngineEventGeneric) {
        if (inMainThread())
            return;
    } else {
        return;
    }
    ScopedLock guard(*_eventLock);
    // The chunk is copied, so the caller may reuse its own afterwards. Without the lock the event
    // is dropped.
    if (guard.locked())
        _pendingQueue.push_back(*chunk);
}

void Instance::guiIdle(double)
{
}

// Goes by the type inside the chunk, because the event ID is not queued with it. Chunks of other
// types are consumed without effect.
void Instance::deliver(const EngineEventChunk& chunk) const
{
    if (chunk.eventType == kEngineEventTypePluginBypassed)
        _bypassReporter(chunk.bypassed.busID, chunk.bypassed.slotID, chunk.bypassed.inStrip != 0);
}

void Instance::fireGUIIdle()
{
    if (_guiIdleGenerator == nullptr || !inMainThread())
        return;
    // Listeners run before the queue is collected, so events that other threads push meanwhile can
    // still go out in this pass.
    _guiIdleGenerator->fireGUIIdle();
    {
        // The lock covers only the swap, so producers never wait for a delivery. The spare queue
        // is empty here; if the lock is not obtained it stays so, and the pending events wait for
        // a later pass.
        ScopedLock guard(*_eventLock);
        if (guard.locked())
            _pendingQueue.swap(_spareQueue);
    }
    _deliveryQueue.insert(_deliveryQueue.end(), _spareQueue.begin(), _spareQueue.end());
    // Clearing keeps the reserved room for the next swap, and doing it before delivery keeps a
    // nested pass from appending the same chunks again.
    _spareQueue.clear();
    // A delivery may re-enter this pass (the host idles inside its callback):
    // each chunk leaves the queue before it is delivered, so order holds.
    while (!_deliveryQueue.empty()) {
        // Copied, since pop_front destroys the queued one. With A, B, C queued, a pass nested in
        // A's delivery sends B and C, and the outer loop then finds the queue empty.
        const EngineEventChunk chunk = _deliveryQueue.front();
        _deliveryQueue.pop_front();
        deliver(chunk);
    }
}

// Unlike fireGUIIdle, this neither checks the thread nor touches the event queue.
void Instance::fireNonGUIIdle()
{
    if (_nonGUIIdleGenerator != nullptr)
        _nonGUIIdleGenerator->fireNonGUIIdle();
}

bool Instance::inMainThread() const
{
    return pthread_equal(pthread_self(), _mainThread) != 0;
}

}  // namespace orvane
