// The per-context side of the device manager: contexts, play and stop
// requests, the offline switch, masters, acquisition and the per-block hooks.

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "devices/OfflineThread.h"
#include "graph/GraphManager.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"

#include "modules/IPCDevice.h"

#include <chrono>

namespace orvane {

namespace {

// Offline mode is read from the flag in the context's DSP info, while the thread that renders
// offline hangs on the record. setOffline changes just the thread, so privPlay and privStop test
// both and fail when the flag is set but no thread exists.
bool isOffline(const DMContextualData& record)
{
    return record.instance != nullptr && record.instance->getDSPInfo() != nullptr &&
           record.instance->getDSPInfo()->_offline;
}

// Without an engine manager the text is dropped; peekInstance is used so that reporting an error
// is no reason to need one.
void setLastError(const std::string& text)
{
    if (EngineManager* engine = EngineManager::peekInstance())
        engine->setLastError(text);
}

// Once the device no longer renders: whether the graph's block has ended on the DSP workers as
// well, by the deadline of the stop.
bool graphBlockEnded(std::chrono::steady_clock::time_point deadline)
{
    // No graph means no block can be running on a worker, so the answer is true at once.
    GraphManager* graph = GraphManager::peekInstance();
    if (graph == nullptr)
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The wait gets what the device's own stop left of the time: 300 ms before the deadline passes
    // 300, while 40 ms past it gives -40 and passes 0. Without the clamp a negative count would
    // turn into a huge unsigned wait.
    return graph->waitForBlockEnd(left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0u);
}

}  // namespace

std::shared_ptr<DMContextualData> DeviceManager::findContext(const Context* context) const
{
    ScopedLock guard(_contextsLock);
    auto found = _contexts.find(context);
    if (found == _contexts.end())
        return nullptr;
    // The shared pointer is copied while the lock is held, so the record stays valid for the
    // caller even if removeContext takes it out of the map right afterwards.
    return found->second;
}

DMContextualData* DeviceManager::renderRecord(const Context* context) const
{
    // The acquire load pairs with the release store in publishContexts: a thread that sees the new
    // list pointer also sees the entries written before it.
    const ContextList* contexts = _renderContexts.load(std::memory_order_acquire);
    if (contexts == nullptr)
        return nullptr;
    for (const auto& entry : *contexts)
        if (entry.first == context)
            return entry.second;
    return nullptr;
}

void DeviceManager::publishContexts()
{
    auto contexts = std::make_unique<ContextList>();
    for (const auto& entry : _contexts)
        contexts->emplace_back(entry.first, entry.second.get());
    // The list is filled completely before its address is stored, since readers take no lock and a
    // published list must not change. Moving the unique_ptr into _publishedContexts afterwards
    // leaves the list at the same address.
    _renderContexts.store(contexts.get(), std::memory_order_release);
    _publishedContexts.push_back(std::move(contexts));
}

void DeviceManager::addContext(Instance* context)
{
    ScopedLock guard(_contextsLock);
    auto& record = _contexts[context];
    // Adding a context that is already registered replaces its record with a fresh one, not
    // playing and without a master. The old record is kept because a render thread may still hold
    // a raw pointer to it.
    if (record != nullptr)
        _removedRecords.push_back(record);
    record = std::make_shared<DMContextualData>(context);
    publishContexts();
}

// The context's offline thread ends with its record: nothing could start it
// again, and a started one would go on rendering a context that is gone.
void DeviceManager::removeContext(Instance* context)
{
    std::shared_ptr<DMContextualData> record;
    {
        // The contexts' lock is released at the end of this block, before psr is taken. Stopping
        // the offline thread can take seconds, and look-ups for other contexts must not wait for
        // that.
        ScopedLock guard(_contextsLock);
        auto found = _contexts.find(context);
        if (found == _contexts.end())
            return;
        record = found->second;
        _contexts.erase(found);
        publishContexts();
        _removedRecords.push_back(record);
    }
    // A play or stop request that found the record before it left the map is allowed to finish
    // first, as it holds psr throughout.
    ScopedLock guard(record->psr);
    if (record->offlineThread != nullptr) {
        record->offlineThread->stop();
        record->offlineThread->die();
        record->offlineThread = nullptr;
    }
}

bool DeviceManager::playStopReq(const Context* context, bool play)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    if (record == nullptr) {
        ORV_LOG_E("DeviceManager::playStopReq: unknown context");
        setLastError("Unknown engine context");
        return false;
    }
    // A second request for the same context waits here and then judges the playing flag as the
    // first one left it. Requests for different contexts use different locks and do not block each
    // other here.
    ScopedLock guard(record->psr);
    ORV_LOG_I("###### PSR LOCK ACQUIRED ######");
    bool result = false;
    if (play) {
        if (record->playing.load()) {
            setLastError("already playing");
            ORV_LOG_E("no play when playing");
        } else {
            ORV_LOG_I("playReq 1");
            // The instance is started before any device or offline thread can ask for a block; on
            // a stop the order is reversed, with the instance stopped after privStop.
            record->instance->start();
            ORV_LOG_I("playReq 2");
            result = privPlay(*record);
            ORV_LOG_I("playReq 3");
        }
    } else {
        if (!record->playing.load()) {
            setLastError("already stopped");
            ORV_LOG_E("no stop when not playing");
        } else {
            ORV_LOG_I("stopReq 1");
            result = privStop(*record);
            ORV_LOG_I("stopReq 2");
            record->instance->stop();
            ORV_LOG_I("stopReq 3");
        }
    }
    ORV_LOG_I("###### PSR LOCK RELEASED ###### sc:" << (result ? 1 : 0));
    return result;
}

bool DeviceManager::privPlay(DMContextualData& record)
{
    ORV_LOG_I("DeviceManager::privPlay()");
    bool result = false;
    if (isOffline(record)) {
        // The choice runs from offline thread to IPC device to the acquired audio devices. An IPC
        // device therefore keeps the table's devices out of play and stop for its context.
        result = record.offlineThread != nullptr && record.offlineThread->start(record.instance);
    } else if (record.ipcDevice != nullptr) {
        result = record.ipcDevice->onPlay();
    } else {
        // With no acquired device the loop does not run, the result stays false and the context
        // does not count as playing.
        for (AudioDevice* device : acquiredDevices())
            result = device->onPlay();
    }
    record.playing = result;
    return result;
}

bool DeviceManager::privStop(DMContextualData& record)
{
    ORV_LOG_I("DeviceManager::privStop()");
    // The deadline is set before the device is stopped, so the device's stop and the wait for the
    // workers share one time budget.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GraphManager::kBlockEndWaitMs);
    bool result = false;
    // An earlier stop already halted the device, so it is not stopped a second time; what remains
    // is the wait for the graph's block below.
    if (record.deviceStopped) {
        result = true;
    } else if (isOffline(record)) {
        // A stop whose block did not end leaves the thread stopped but the context playing, so
        // the next stop waits for that block again.
        result = record.offlineThread != nullptr && record.offlineThread->stop();
    } else if (record.ipcDevice != nullptr) {
        result = record.ipcDevice->onStop();
    } else {
        for (AudioDevice* device : acquiredDevices())
            result = device->onStop();
    }
    // A DSP worker still inside a plug-in after the device's last block keeps the modules in
    // use, as a block that does not end does: the context still plays.
    record.deviceStopped = result && !graphBlockEnded(deadline);
    if (record.deviceStopped) {
        ORV_LOG_E("DeviceManager::privStop(), a DSP worker thread is still inside a unit after "
                  << GraphManager::kBlockEndWaitMs << " ms: playback did not stop");
        result = false;
    }
    if (result) {
        record.cpuUsage = 0.0f;
        record.playing = false;
    } else {
        // The context has to keep counting as playing, or playStopReq would refuse the next stop
        // with "already stopped" and nothing would wait for the block again.
        record.playing = true;
    }
    ORV_LOG_I("DeviceManager::privStop(), exiting, stateChanged:" << (result ? 1 : 0));
    return result;
}

bool DeviceManager::isPlaying(const Context* context, bool lock)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    if (record == nullptr)
        return false;
    if (!lock)
        return record->playing.load();
    // Taking psr makes the caller wait for a request in progress and see its outcome; without the
    // lock the answer may be the state from before that request.
    ScopedLock guard(record->psr);
    return record->playing.load();
}

void DeviceManager::setOffline(const Context* context, bool offline)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    if (record == nullptr) {
        ORV_LOG_E("DeviceManager::setOffline: unknown context");
        return;
    }
    ScopedLock guard(record->psr);
    ORV_LOG_I("###### PSR LOCK ACQUIRED for setOffline ######");
    ORV_LOG_I("DeviceManager::setOffline(" << (offline ? 1 : 0) << ")");
    // An existing thread is ended whichever way the switch goes, so switching on twice replaces
    // the thread. The pointer is cleared straight after die() because the object may delete itself
    // from then on.
    if (record->offlineThread != nullptr) {
        record->offlineThread->stop();
        record->offlineThread->die();
        record->offlineThread = nullptr;
    }
    if (offline)
        record->offlineThread = new OfflineThread();
    ORV_LOG_I("###### PSR LOCK RELEASED for setOffline ######");
}

OfflineThread* DeviceManager::getOfflineThread(const Context* context)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    return record == nullptr ? nullptr : record->offlineThread;
}

bool DeviceManager::setAudioDeviceMaster(const Context* context, int index)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    if (record == nullptr)
        return false;
    ScopedLock guard(_tableLock);
    // The first master wins until it is released. An index outside the table is refused, and so is
    // an input device, whose maxOutputs is 0.
    if (record->masterSet || !validIndex(index) || _audioDeviceInfos[size_t(index)]->maxOutputs < 1)
        return false;
    record->masterIndex = index;
    record->masterSet = true;
    return true;
}

bool DeviceManager::setIPCDevice(const Context* context, IPCDevice* device)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    // Audio device and IPC device share the one masterSet flag, so a context that has either
    // refuses the other.
    if (record == nullptr || record->masterSet)
        return false;
    ScopedLock guard(_tableLock);
    record->ipcDevice = device;
    record->masterSet = true;
    return true;
}

// Acquisition belongs to the table entry, not to a context, which is why the context is ignored.
void DeviceManager::acquireAudioDevice(const Context*, int index)
{
    ScopedLock guard(_tableLock);
    if (validIndex(index))
        _audioDeviceInfos[size_t(index)]->available = false;
    else
        ORV_LOG_E("DeviceManager::acquireAudioDevice: no device at index " << index);
}

void DeviceManager::releaseAudioDevice(const Context* context, int index)
{
    // The look-up releases the contexts' lock before the table lock is taken, so the two are not
    // nested here.
    std::shared_ptr<DMContextualData> record = findContext(context);
    ScopedLock guard(_tableLock);
    // Releasing the master's own index lets a new master be chosen: with master 3, releasing 2
    // leaves the flag set and releasing 3 clears it. Once an IPC device is set, the flag stays. An
    // unknown context still gets the entry marked available.
    if (record != nullptr && record->ipcDevice == nullptr && record->masterIndex == index)
        record->masterSet = false;
    if (validIndex(index))
        _audioDeviceInfos[size_t(index)]->available = true;
}

void DeviceManager::setCpuUsage(const Context* context, float usage)
{
    // Relaxed order is enough, as the load is a lone figure that no other data depends on.
    if (DMContextualData* record = renderRecord(context))
        record->cpuUsage.store(usage, std::memory_order_relaxed);
}

float DeviceManager::getCpuUsage(const Context* context)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    return record == nullptr ? 0.0f : record->cpuUsage.load(std::memory_order_relaxed);
}

void DeviceManager::preGraph(const Context*) {}

void DeviceManager::postGraph(const Context* context, unsigned int frames)
{
    // The sample clock advances by the frames of each block: three blocks of 512 bring it from 0
    // to 1536. The atomic add keeps a reset from the host's thread from being overwritten by a
    // stale sum.
    if (DMContextualData* record = renderRecord(context))
        record->masterTick.fetch_add(frames, std::memory_order_relaxed);
}

void DeviceManager::resetMasterTick(const Context* context)
{
    if (std::shared_ptr<DMContextualData> record = findContext(context))
        record->masterTick = 0;
}

uint64_t DeviceManager::getMasterTick(const Context* context)
{
    std::shared_ptr<DMContextualData> record = findContext(context);
    return record == nullptr ? 0 : record->masterTick.load();
}

}  // namespace orvane
