/*
 * Keeps the lists of host APIs and devices, gives each device an id that survives a rebuild, and
 * hands platform events to the registered callbacks. Events from the platform's threads go into a
 * queue that one notifier thread empties, so the event sources do not wait for a handler. The
 * queue has its own lock, apart from the one over lists and streams. Handlers gather what changed
 * under the lists' lock, release it, and then call out. Events are accepted only between
 * startNotifier and stopNotifier.
 */
#include "portaudio/PaLayer.h"

#include <algorithm>
#include <chrono>

#include "base/ConsoleLoggerMacro.h"
#include "portaudio/PortAudioBackend.h"

namespace orvane::pa::detail {

namespace {

// Device names are kept to 254 bytes of UTF-8 (a 255-byte buffer with its
// terminator), cut at a character boundary; a device without a name gets one.
std::string cleanDeviceName(const std::string& name)
{
    if (name.empty())
        return "(unnamed device)";
    if (name.size() <= 254)
        return name;
    // name[end] is the first byte cut off. If it is a continuation byte (10xxxxxx), the cut would
    // split a character, so end moves back to that character's lead byte. With a three-byte
    // character at bytes 253 to 255, end goes from 254 to 253 and the result has 253 bytes.
    size_t end = 254;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// Guards the use of a type as an array index. The caller treats a type outside its table as
// enabled.
bool typeIndexed(PaHostApiTypeId type, size_t size) { return type >= 0 && size_t(type) < size; }

}  // namespace

// Never destroyed: a host may exit without shutting the engine down, and the
// layer's threads and locks must not meet a static destructor then.
Layer& Layer::get()
{
    static Layer& layer = *new Layer;
    return layer;
}

Backend* Layer::backend()
{
    if (injected != nullptr)
        return injected;
    return &portAudioBackend();
}

void Layer::devicesChanged(PaHostApiTypeId type, bool countChanged)
{
    queue(Event{EventKind::DevicesChanged, type, countChanged, 0});
}

void Layer::serverDied(PaHostApiTypeId type) { queue(Event{EventKind::ServerDied, type, true, 0}); }

void Layer::sampleRateChanged(PaHostApiTypeId type, int rate)
{
    queue(Event{EventKind::SampleRateChanged, type, false, rate});
}

void Layer::queue(const Event& event)
{
    // A joinable _notifier doubles as the sign that events are accepted. Before a start, or once a
    // stop has moved the thread out, events are dropped rather than left for nobody.
    std::lock_guard<std::mutex> guard(_queueLock);
    if (!_notifier.joinable())
        return;
    // A device-set check already waiting covers this one.
    if (event.kind == EventKind::DevicesChanged) {
        for (Event& waiting : _events) {
            if (waiting.kind == EventKind::DevicesChanged && waiting.type == event.type) {
                // The stronger flag survives: a waiting false joined by a true becomes true.
                // _queued stays as it is, since one handling covers both. An event already taken
                // by the loop is not in _events, so a change that arrives during its handling is
                // queued anew.
                waiting.countChanged = waiting.countChanged || event.countChanged;
                return;
            }
        }
    }
    _events.push_back(event);
    ++_queued;
    _queueSignal.notify_all();
}

void Layer::startNotifier()
{
    std::lock_guard<std::mutex> guard(_queueLock);
    if (_notifier.joinable())
        return;
    _stopNotifier = false;
    _events.clear();
    _queued = _handled = 0;
    // The new thread's first step is to take _queueLock, held here, so it cannot handle anything
    // before _notifierId is set.
    _notifier = std::thread([this] { notifierLoop(); });
    _notifierId = _notifier.get_id();
}

void Layer::stopNotifier()
{
    std::thread notifier;
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        if (!_notifier.joinable())
            return;
        _stopNotifier = true;
        _queueSignal.notify_all();
        // The thread is moved out under the lock but joined without it, because the loop needs the
        // lock to finish its event and to see the stop flag.
        notifier = std::move(_notifier);
    }
    // A callback may stop the notifier from its own thread. Joining would then wait for itself, so
    // the thread is detached.
    if (notifier.get_id() == std::this_thread::get_id())
        notifier.detach();
    else
        notifier.join();
    std::lock_guard<std::mutex> guard(_queueLock);
    _events.clear();
    // Dropped events count as handled, which frees threads in waitForNotifications.
    _handled = _queued;
    _notifierId = std::thread::id();
    _queueSignal.notify_all();
}

bool Layer::onNotifierThread() const { return std::this_thread::get_id() == _notifierId; }

bool Layer::waitForNotifications(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> guard(_queueLock);
    // The target is fixed at entry, so events queued later do not prolong the wait. With nothing
    // outstanding it returns true at once. It also returns true when the notifier stops, and false
    // on time-out. A callback on the notifier thread should not wait here: its own event counts as
    // handled only after it returns.
    const uint64_t target = _queued;
    return _queueSignal.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return _handled >= target || !_notifier.joinable(); });
}

void Layer::notifierLoop()
{
    std::unique_lock<std::mutex> guard(_queueLock);
    for (;;) {
        _queueSignal.wait(guard, [&] { return _stopNotifier || !_events.empty(); });
        // A stop wins over waiting events, which stopNotifier then clears.
        if (_stopNotifier)
            return;
        Event event = _events.front();
        _events.pop_front();
        // Handlers run without the queue lock, so platform threads can go on queueing. _handled
        // rises after the handler returns, so a finished wait means the callbacks have returned
        // too.
        guard.unlock();
        handle(event);
        guard.lock();
        ++_handled;
        _queueSignal.notify_all();
    }
}

void Layer::handle(const Event& event)
{
    switch (event.kind) {
    case EventKind::DevicesChanged:
        handleDevicesChanged(event.type, event.countChanged);
        break;
    case EventKind::ServerDied:
        handleServerDied(event.type);
        break;
    case EventKind::SampleRateChanged:
        notifySampleRate(event.type, event.rate);
        break;
    case EventKind::RefreshPossible:
        PaUtil_DeviceCountChanged();
        break;
    }
}

// Works in three steps: copy the known names under the lock, ask the backend without it, then
// compare under the lock again. A slow backend thus holds up no other user of the lists.
void Layer::handleDevicesChanged(PaHostApiTypeId type, bool countChanged)
{
    std::vector<std::string> known;
    bool hasHostApi = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (isDead(type))
            return;
        for (const HostApiRecord& api : hostApis) {
            if (api.info.type != type)
                continue;
            hasHostApi = true;
            for (int id : api.deviceIds)
                known.push_back(byId.at(id)->name);
        }
    }
    if (!hasHostApi)
        return;
    std::vector<std::string> live;
    if (!backend()->liveDevices(type, known, live))
        return;

    std::vector<int> removed;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The lists may have been rebuilt while the backend was asked, so the comparison uses the
        // lists as they are now, not the copied names.
        for (HostApiRecord& api : hostApis)
            if (api.info.type == type)
                diffHostApi(api, live, removed, changed);
    }
    // Both calls come after the lock is released, since it is not recursive and a callback may
    // call back into the layer. Removed ids go out before the count change.
    if (!removed.empty())
        PaUtil_DevicesRemoved(removed.data(), int(removed.size()));
    if (changed || countChanged)
        PaUtil_DeviceCountChanged();
}

void Layer::handleServerDied(PaHostApiTypeId type)
{
    std::vector<int> removed;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (isDead(type))
            return;
        deadTypes.insert(type);
        for (HostApiRecord& api : hostApis) {
            if (api.info.type != type)
                continue;
            // Ids already reported as removed are not reported again.
            for (int id : api.deviceIds)
                if (api.reportedRemoved.insert(id).second)
                    removed.push_back(id);
            api.lastSeen.clear();
        }
    }
    ORV_LOG_E("The JACK server died: its devices are gone, and PortAudio is neither refreshed "
              "nor terminated from now on");
    if (!removed.empty())
        PaUtil_DevicesRemoved(removed.data(), int(removed.size()));
    PaUtil_DeviceCountChanged();
}

void Layer::notifySampleRate(PaHostApiTypeId type, int rate)
{
    // The kinds are collected first so that the lock is free while user code runs. A stream using
    // device 3 for both sides gives one call with kind 2; input 3 with output 5 gives kind 0 and
    // then kind 1.
    std::vector<int> kinds;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : streams) {
            const StreamRecord& stream = *entry.second;
            if (stream.detached.load(std::memory_order_acquire))
                continue;
            const bool input = stream.inputId != paNoDevice && stream.inputType == type;
            const bool output = stream.outputId != paNoDevice && stream.outputType == type;
            if (input && output && stream.inputId == stream.outputId)
                kinds.push_back(2);
            else {
                if (input)
                    kinds.push_back(0);
                if (output)
                    kinds.push_back(1);
            }
        }
    }
    for (int kind : kinds) {
        void* function = nullptr;
        void* userData = nullptr;
        // The slot is entered anew for each call, so clearing it between two calls stops the rest.
        if (!enterSlot(formatChangedSlot, function, userData))
            return;
        reinterpret_cast<PaStreamFormatChangedCallback>(function)(kind, rate, userData);
        leaveSlot(formatChangedSlot);
    }
}

bool Layer::waitForLibrary(std::unique_lock<std::mutex>& guard)
{
    // The wait releases the lock, so lists and streams may differ on return and callers must check
    // them again.
    return libraryIdle.wait_for(guard, std::chrono::milliseconds(callBound.load()),
                                [&] { return callsInFlight.load() == 0; });
}

const DeviceRecord* Layer::findDevice(int id) const
{
    // The record belongs to the lists and dies with the next rebuild, so the pointer must not be
    // kept beyond the lock.
    auto found = byId.find(id);
    return found == byId.end() ? nullptr : found->second;
}

void Layer::diffHostApi(HostApiRecord& api, const std::vector<std::string>& live,
                        std::vector<int>& removed, bool& changed)
{
    std::map<std::string, int> liveCount;
    for (const std::string& name : live)
        ++liveCount[name];
    std::map<std::string, int> occurrence;
    for (int id : api.deviceIds) {
        const DeviceRecord* device = byId.at(id);
        // Equal names are told apart by counting. With two listed devices of one name and one
        // live, the first has nth 0 and stays (1 > 0), while the second has nth 1 and is reported
        // removed.
        const int nth = occurrence[device->name]++;
        const bool present = liveCount[device->name] > nth;
        if (!present && api.reportedRemoved.insert(id).second) {
            removed.push_back(id);
            changed = true;
        }
    }
    // Comparing sorted names finds additions and returns, which the loop above cannot see, and
    // ignores a mere change of order.
    std::vector<std::string> seen = live;
    std::sort(seen.begin(), seen.end());
    if (seen != api.lastSeen) {
        changed = true;
        api.lastSeen = std::move(seen);
    }
}

void Layer::rebuildLists(std::vector<std::optional<std::string>>* attempts)
{
    Backend* source = backend();
    std::map<std::string, int> known;
    for (const auto& device : devices)
        known[device->key] = device->info.deviceId;

    std::vector<HostApiRecord> newApis;
    std::vector<BackendHostApi> backendApis;
    // A negative count is an error code and is taken as no host APIs.
    const int apiCount = std::max(0, source->hostApiCount());
    // Maps the backend's host-API index to the layer's, with -1 for those left out. Three host
    // APIs with the middle one disabled give 0, -1, 1.
    std::vector<int> layerIndexOf(size_t(apiCount), -1);
    for (int index = 0; index < apiCount; ++index) {
        BackendHostApi api;
        if (!source->hostApi(index, api))
            continue;
        if (typeIndexed(api.type, hostApiEnabled.size()) && hostApiEnabled[size_t(api.type)] == 0)
            continue;
        if (isDead(api.type))
            continue;
        HostApiRecord record;
        record.name = api.name;
        record.backendIndex = index;
        record.info.structVersion = 1;
        record.info.type = api.type;
        record.info.defaultInputDevice = paNoDevice;
        record.info.defaultOutputDevice = paNoDevice;
        layerIndexOf[size_t(index)] = int(newApis.size());
        newApis.push_back(std::move(record));
        backendApis.push_back(api);
    }

    std::vector<std::unique_ptr<DeviceRecord>> newDevices;
    std::map<int, DeviceRecord*> newById;
    std::map<std::string, int> occurrence;
    const int count = source->deviceCount();
    for (int position = 0; position < count; ++position) {
        BackendDevice device;
        const bool read = source->device(position, device);
        if (!read)
            PaUtil_GetNextDeviceIndex();  // the id is used up, as for a device that failed
        if (!read || device.hostApi < 0 || device.hostApi >= apiCount) {
            if (attempts != nullptr)
                attempts->push_back(std::nullopt);
            continue;
        }
        const int apiIndex = layerIndexOf[size_t(device.hostApi)];
        if (apiIndex < 0)
            continue;
        HostApiRecord& api = newApis[size_t(apiIndex)];
        auto record = std::make_unique<DeviceRecord>();
        record->name = cleanDeviceName(device.name);
        record->hostApiType = api.info.type;
        record->backendPosition = position;
        // Two devices with the same name under type 8 get keys ending in #0 and #1. The same key
        // in the next rebuild finds the same id.
        record->key = std::to_string(int(api.info.type)) + ":" + record->name + "#" +
                      std::to_string(occurrence[std::to_string(int(api.info.type)) + ":" + record->name]++);
        auto old = known.find(record->key);
        const int id = old != known.end() ? old->second : PaUtil_GetNextDeviceIndex();
        PaDeviceInfo& info = record->info;
        info.structVersion = 2;
        info.hostApi = apiIndex;
        info.deviceId = id;
        info.maxInputChannels = device.maxInputChannels;
        info.maxOutputChannels = device.maxOutputChannels;
        info.defaultLowInputLatency = device.defaultLowInputLatency;
        info.defaultLowOutputLatency = device.defaultLowOutputLatency;
        info.defaultHighInputLatency = device.defaultHighInputLatency;
        info.defaultHighOutputLatency = device.defaultHighOutputLatency;
        info.defaultSampleRate = device.defaultSampleRate;
        const BackendHostApi& backendApi = backendApis[size_t(apiIndex)];
        if (backendApi.defaultInputDevice == position)
            api.info.defaultInputDevice = id;
        if (backendApi.defaultOutputDevice == position)
            api.info.defaultOutputDevice = id;
        api.deviceIds.push_back(id);
        api.lastSeen.push_back(record->name);
        newById[id] = record.get();
        if (attempts != nullptr)
            attempts->push_back(record->name);
        newDevices.push_back(std::move(record));
    }

    // The records live on the heap, so the pointers in byId stay valid across the swap. The
    // previous records are freed when this function returns.
    hostApis.swap(newApis);
    devices.swap(newDevices);
    byId.swap(newById);
    // Name pointers are set last: a short string can sit inside its record, so growing newApis
    // would move it and leave an earlier pointer dangling.
    for (HostApiRecord& api : hostApis) {
        api.info.name = api.name.c_str();
        api.info.deviceCount = int(api.deviceIds.size());
        std::sort(api.lastSeen.begin(), api.lastSeen.end());
    }
    for (auto& device : devices)
        device->info.name = device->name.c_str();
}

void Layer::dropDeadHostApis()
{
    // The library's lists stay as they were; a rebuild from them leaves the
    // dead host APIs out and keeps every other id.
    rebuildLists();
}

void setSlot(Slot& slot, void* function, void* userData)
{
    std::unique_lock<std::mutex> guard(slot.lock);
    slot.function = function;
    slot.userData = userData;
    // Once a clear returns, no call is using the old userData and its owner may free it. On the
    // notifier thread the call in progress may be the very callback that clears the slot, so
    // waiting could never end. Replacing one function with another does not wait.
    if (function == nullptr && !Layer::get().onNotifierThread())
        slot.idle.wait(guard, [&] { return slot.inFlight == 0; });
}

bool enterSlot(Slot& slot, void*& function, void*& userData)
{
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.function == nullptr)
        return false;
    // Both values are copied under one lock, so they belong together. Each true must be matched by
    // one leaveSlot, or a later clear waits forever.
    function = slot.function;
    userData = slot.userData;
    ++slot.inFlight;
    return true;
}

void leaveSlot(Slot& slot)
{
    std::lock_guard<std::mutex> guard(slot.lock);
    if (--slot.inFlight == 0)
        slot.idle.notify_all();
}

}  // namespace orvane::pa::detail
