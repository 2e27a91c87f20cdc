// Library life, device lists, persistent ids, refresh, callback slots and
// switches of the layer.

#include <algorithm>
#include <string>
#include <vector>

#include "base/ConsoleLoggerMacro.h"
#include "portaudio/PaLayer.h"

// The library's debug-print hook (pa_debugprint.h is not installed).
extern "C" {
// The layer has a function of the same name in orvane::pa, so calls to this one need the leading
// ::; without it the layer's function would call itself.
typedef void (*PaLibraryLogCallback)(const char* text);
void PaUtil_SetDebugPrintFunction(PaLibraryLogCallback callback);
}

namespace orvane::pa {

using detail::Layer;

namespace {

// Without a function of the caller's, the library's texts go to the engine
// log rather than to stderr.
void defaultDebugPrint(const char* text)
{
    // Trailing line ends are cut because the log macro receives whole lines; a text of nothing but
    // line ends, or a null one, logs nothing.
    std::string line = text == nullptr ? "" : text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty())
        ORV_LOG_I("PortAudio: " << line);
}

// True while a caller's own print function is installed; Pa_Initialize then leaves the library's
// hook as it is.
bool debugPrintSet = false;

void callNotifyInitialization(int category, int subCategory, int status, const char* text)
{
    void* function = nullptr;
    void* userData = nullptr;
    // Slots hold the callback as a plain pointer, so the cast below must name the same type that
    // the setter took. Each successful enterSlot needs its leaveSlot after the call; when
    // enterSlot fails there is nothing to leave.
    if (!detail::enterSlot(Layer::get().notifyInitSlot, function, userData))
        return;
    reinterpret_cast<PaNotifyInitializationCallback>(function)(category, subCategory, status, text);
    detail::leaveSlot(Layer::get().notifyInitSlot);
}

}  // namespace

// Calls nest: only the first one does the work, later ones just raise initCount, and each needs
// its own Pa_Terminate. A failed first call leaves initCount at 0, so the next call starts over.
PaError Pa_Initialize()
{
    Layer& layer = Layer::get();
    std::unique_lock<std::mutex> guard(layer.lock);
    if (layer.initCount > 0) {
        ++layer.initCount;
        return paNoError;
    }
    if (!debugPrintSet)
        ::PaUtil_SetDebugPrintFunction(defaultDebugPrint);
    // Ids start again from 0 here, so the old records must go too, or a new device could share an
    // id with a stale one.
    PaUtil_InitDeviceIndex();
    layer.devices.clear();
    layer.byId.clear();
    layer.hostApis.clear();
    // The mutex is not recursive: a host callback that queried the layer while it was held would
    // deadlock. The same reason puts the later notifications after an unlock.
    guard.unlock();
    PaUtil_NotifyInitialization(paNotifyHostApi, paNotifyCoreAudio, paNotifyBegin, nullptr);
    guard.lock();

    PaError error = paNoError;
    // The library may still be held from a Pa_Terminate that was skipped. It is then used again
    // without a second initialize, and error stays paNoError.
    if (!layer.backendHeld) {
        error = layer.backend()->initialize(&layer);
        layer.backendHeld = error == paNoError;
    }
    if (error != paNoError) {
        guard.unlock();
        PaUtil_NotifyInitialization(paNotifyHostApi, paNotifyCoreAudio, paNotifyFailed, nullptr);
        PaUtil_NotifyInitialization(paNotifyHostApi, paNotifyCoreAudio, paNotifyEnd, nullptr);
        return error;
    }
    // Every device the library tried reports its begin and end; only one
    // whose info could be read is named in between.
    std::vector<std::optional<std::string>> attempts;
    // The lists and initCount are in place before the device notifications go out, so a callback
    // that asks for device information during them gets answers.
    layer.rebuildLists(&attempts);
    layer.initCount = 1;
    layer.startNotifier();
    guard.unlock();

    // For attempts holding "A" and an empty entry, the host sees begin, name "A", end, then begin,
    // end.
    for (const std::optional<std::string>& name : attempts) {
        PaUtil_NotifyInitialization(paNotifyDevice, paNotifyCoreAudio, paNotifyBegin, nullptr);
        if (name)
            PaUtil_NotifyInitialization(paNotifyDevice, paNotifyCoreAudio, paNotifyDeviceName, name->c_str());
        PaUtil_NotifyInitialization(paNotifyDevice, paNotifyCoreAudio, paNotifyEnd, nullptr);
    }
    PaUtil_NotifyInitialization(paNotifyHostApi, paNotifyCoreAudio, paNotifyEnd, nullptr);
    return paNoError;
}

// With initCount at 2, the first call only lowers it to 1 and returns; the second tears the layer
// down.
PaError Pa_Terminate()
{
    Layer& layer = Layer::get();
    {
        std::lock_guard<std::mutex> guard(layer.lock);
        if (layer.initCount == 0)
            return paNotInitialized;
        if (--layer.initCount > 0)
            return paNoError;
    }
    // Stopped before the streams and lists are cleared, and with the lock free, so that a notifier
    // wanting the lock is not held up by this thread.
    layer.stopNotifier();

    std::lock_guard<std::mutex> guard(layer.lock);
    for (auto& entry : layer.streams)
        entry.second->detached.store(true, std::memory_order_release);
    PaError error = paNoError;
    // A death may not have been reported yet, so the backend is asked directly as well, but only
    // while the library is held.
    const bool dead = layer.anyDeadHostApi() || (layer.backendHeld && layer.backend()->serverLost(paJACK));
    if (dead || layer.callsInFlight.load() > 0) {
        if (dead)
            ORV_LOG_E("Pa_Terminate skipped: the JACK server died while PortAudio used it, and "
                      "PortAudio would abort; the library stays initialised");
        else
            ORV_LOG_E("Pa_Terminate skipped: a stream call into PortAudio has not returned; "
                      "the library stays initialised");
        // The library was not terminated and may still use these streams, so their records move to
        // abandoned and outlive the clear below. backendHeld stays true, which is how the next
        // Pa_Initialize knows to reuse the library.
        for (auto& entry : layer.streams)
            layer.abandoned.push_back(entry.second);
    } else if (layer.backendHeld) {
        error = layer.backend()->terminate();
        layer.backendHeld = false;
    }
    // The layer's own state is emptied on both paths, so it counts as uninitialised even when the
    // library was left running.
    layer.streams.clear();
    layer.runningStreams = 0;
    layer.refreshPending = false;
    layer.devices.clear();
    layer.byId.clear();
    layer.hostApis.clear();
    return error;
}

bool isInitialized()
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    return layer.initCount > 0;
}

const char* Pa_GetVersionText() { return Layer::get().backend()->versionText(); }

const char* Pa_GetErrorText(PaError code)
{
    // Catches the code before the backend sees it, so a paTimedOut that came from the library
    // itself gets this text too.
    if (code == paStopTimedOut)
        return "Timed out (the call was abandoned)";
    return Layer::get().backend()->errorText(code);
}

PaHostApiIndex Pa_GetHostApiCount()
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return paNotInitialized;
    return PaHostApiIndex(layer.hostApis.size());
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex index)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0 || index < 0 || size_t(index) >= layer.hostApis.size())
        return nullptr;
    // Points into the list itself, so the result is good only until the lists are next rebuilt or
    // cleared.
    return &layer.hostApis[size_t(index)].info;
}

PaDeviceIndex Pa_GetDeviceCount()
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return paNotInitialized;
    return PaDeviceIndex(layer.devices.size());
}

// The first host API (in the lists' order) that has a default device.
PaDeviceIndex Pa_GetDefaultInputDevice()
{
    // No initCount test is needed: the lists are empty while the layer is not initialised, which
    // ends in paNoDevice.
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    for (const detail::HostApiRecord& api : layer.hostApis)
        if (api.info.defaultInputDevice != paNoDevice)
            return api.info.defaultInputDevice;
    return paNoDevice;
}

PaDeviceIndex Pa_GetDefaultOutputDevice()
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    for (const detail::HostApiRecord& api : layer.hostApis)
        if (api.info.defaultOutputDevice != paNoDevice)
            return api.info.defaultOutputDevice;
    return paNoDevice;
}

void PaUtil_InitDeviceIndex() { Layer::get().deviceCounter.store(0); }

// Returns the value before the increment, so ids run 0, 1, 2 and so on. The counter is atomic and
// takes no lock, so code that already holds the layer's lock may call this.
int PaUtil_GetNextDeviceIndex() { return Layer::get().deviceCounter.fetch_add(1); }

PaError Pa_GetDeviceIds(int* ids, int max, int* count)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return paNotInitialized;
    // A max of 3 with five devices copies the first three ids in host API order and sets count to
    // 3. With no devices, or a max of 0 or less, the result is paInsufficientMemory and count is
    // left untouched.
    const int wanted = std::min(max, int(layer.devices.size()));
    if (ids == nullptr || wanted <= 0)
        return paInsufficientMemory;
    int copied = 0;
    for (const detail::HostApiRecord& api : layer.hostApis)
        for (int id : api.deviceIds)
            if (copied < wanted)
                ids[copied++] = id;
    if (count != nullptr)
        *count = copied;
    return paNoError;
}

// The position is the place within that host API's own list, not among all devices. With lists {0,
// 1} and {4, 2}, id 2 returns host API 1 and position 1. On failure position is not written.
PaHostApiIndex FindHostApi(int id, int* position)
{
    if (id < 0)
        return -1;
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return -1;
    for (size_t index = 0; index < layer.hostApis.size(); ++index) {
        const std::vector<int>& ids = layer.hostApis[index].deviceIds;
        auto found = std::find(ids.begin(), ids.end(), id);
        if (found != ids.end()) {
            if (position != nullptr)
                *position = int(found - ids.begin());
            return PaHostApiIndex(index);
        }
    }
    return -1;
}

PaError ValidDeviceId(int id) { return FindHostApi(id, nullptr) >= 0 ? paNoError : paInvalidDevice; }

// The id alone settles the result; the host API argument has no influence on it.
PaError PaUtil_DeviceIndexToHostApiDeviceIndex(int* position, int id, PaHostApiIndex)
{
    int found = 0;
    if (FindHostApi(id, &found) < 0)
        return paInvalidDevice;
    if (position != nullptr)
        *position = found;
    return paNoError;
}

const PaDeviceInfo* Pa_GetDeviceInfo(int id)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    const detail::DeviceRecord* device = layer.findDevice(id);
    return device == nullptr ? nullptr : &device->info;
}

PaError Pa_RefreshDevices()
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return paNotInitialized;
    // Tested before the open streams, because after a death the library must not be terminated
    // whatever else is going on. The call still succeeds, with shorter lists.
    if (layer.anyDeadHostApi()) {
        ORV_LOG_E("Pa_RefreshDevices: no refresh after the JACK server died; "
                  "its devices are left out of the lists");
        layer.dropDeadHostApis();
        return paNoError;
    }
    // Terminating would pull the library away from an open stream, or from a helper thread still
    // inside one of its calls. An open stream counts here even when it is not running.
    if (!layer.streams.empty() || layer.callsInFlight.load() > 0) {
        ORV_LOG_I("Pa_RefreshDevices deferred: a stream is open, or a stream call has not returned");
        layer.refreshPending = true;
        return paStreamIsNotStopped;
    }
    layer.refreshPending = false;
    Backend* backend = layer.backend();
    // Cleared at once, so that if initialising fails below, no later call terminates a library
    // that is not initialised.
    if (layer.backendHeld) {
        backend->terminate();
        layer.backendHeld = false;
    }
    // After a failure initCount is unchanged and the layer stays initialised with empty lists;
    // another refresh skips the terminate and tries this again. The lock is held throughout, so
    // other threads' list queries wait and never see a half-built list.
    const PaError error = backend->initialize(&layer);
    if (error != paNoError) {
        ORV_LOG_E("Pa_RefreshDevices: initialising again failed with " << error);
        layer.devices.clear();
        layer.byId.clear();
        layer.hostApis.clear();
        return error;
    }
    layer.backendHeld = true;
    layer.rebuildLists();
    return paNoError;
}

void PaUtil_SetDevicesRemovedCallback(PaDevicesRemovedCallback callback, void* userData)
{
    detail::setSlot(Layer::get().devicesRemovedSlot, reinterpret_cast<void*>(callback), userData);
}

void PaUtil_SetDeviceCountChangedCallback(PaDeviceCountChangedCallback callback, void* userData)
{
    detail::setSlot(Layer::get().countChangedSlot, reinterpret_cast<void*>(callback), userData);
}

void PaUtil_SetNotifyInitializationCallback(PaNotifyInitializationCallback callback)
{
    // This callback type has no userData parameter, so the slot gets null.
    detail::setSlot(Layer::get().notifyInitSlot, reinterpret_cast<void*>(callback), nullptr);
}

void paMacCore_SetStreamFormatChangedCallback(PaStreamFormatChangedCallback callback, void* userData)
{
    detail::setSlot(Layer::get().formatChangedSlot, reinterpret_cast<void*>(callback), userData);
}

void PaUtil_DevicesRemoved(int* ids, int count)
{
    void* function = nullptr;
    void* userData = nullptr;
    // The ids belong to the caller and are only lent for the call; a callback that needs them
    // later has to copy them.
    if (!detail::enterSlot(Layer::get().devicesRemovedSlot, function, userData))
        return;
    reinterpret_cast<PaDevicesRemovedCallback>(function)(ids, count, userData);
    detail::leaveSlot(Layer::get().devicesRemovedSlot);
}

void PaUtil_DeviceCountChanged()
{
    void* function = nullptr;
    void* userData = nullptr;
    if (!detail::enterSlot(Layer::get().countChangedSlot, function, userData))
        return;
    reinterpret_cast<PaDeviceCountChangedCallback>(function)(userData);
    detail::leaveSlot(Layer::get().countChangedSlot);
}

void PaUtil_NotifyInitialization(int category, int subCategory, int status, const char* text)
{
    callNotifyInitialization(category, subCategory, status, text);
}

void PaUtil_NotifyInitializationFromChar(int category, int subCategory, int status, const char* text)
{
    // The callback gets its own copy, valid during the call.
    if (text == nullptr) {
        callNotifyInitialization(category, subCategory, status, nullptr);
        return;
    }
    const std::string copy(text);
    callNotifyInitialization(category, subCategory, status, copy.c_str());
}

void PaUtil_SetDebugPrintFunction(PaUtilLogCallback callback)
{
    // Null puts the engine log back in place of the caller's function, and lets the next first
    // Pa_Initialize install it again.
    debugPrintSet = callback != nullptr;
    ::PaUtil_SetDebugPrintFunction(callback != nullptr ? callback : defaultDebugPrint);
}

uint32_t PaMacCore_IndexToAudioDeviceID(int id)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    // Shifted by one so that id 0 becomes object 1 and 0 stays free to mean no device; the
    // property queries subtract the one again.
    return layer.findDevice(id) == nullptr ? 0 : uint32_t(id) + 1;
}

void paSetupMacCoreStreamInfo(PaMacCoreStreamInfo* info, unsigned long flags)
{
    if (info == nullptr)
        return;
    *info = PaMacCoreStreamInfo{};
    // The map starts empty whatever the flags say, so a caller passing paMacCore_UseChannelMapping
    // sets channelMap and channelMapSize afterwards.
    info->size = sizeof(PaMacCoreStreamInfo);
    info->hostApiType = paCoreAudio;
    info->version = 1;
    info->flags = flags;
    info->channelMap = nullptr;
    info->channelMapSize = 0;
}

void Pa_DisableHostApi(int type)
{
    // The type number is used directly as an index into the switches, so anything outside 1 to 13
    // is ignored. The current lists are not touched by the switch itself.
    if (type < 1 || type > 13)
        return;
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    layer.hostApiEnabled[size_t(type)] = 0;
}

void Pa_EnableHostApiForDeviceChange(int type, int enable)
{
    if (type < 1 || type > 13)
        return;
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    // Stored as given, but the poll below takes only the exact value 1 as on; 0 and 2 both leave
    // the host API out.
    layer.hostApiDeviceChangeEnabled[size_t(type)] = enable;
}

// Neither JACK nor ALSA has a default device that could change under the
// library: there is nothing to pass on.
void PaUtil_DefaultDeviceChanged() {}

// Works in steps so that the lock is never held while the backend or a callback runs: copy the
// known names, ask the backend what is live, compare under the lock again, then notify.
void PaUtil_CheckForDeviceCountChanges()
{
    Layer& layer = Layer::get();
    std::vector<PaHostApiTypeId> polled;
    bool notPolled = false;
    std::vector<std::vector<std::string>> knownByApi;
    {
        std::lock_guard<std::mutex> guard(layer.lock);
        for (const detail::HostApiRecord& api : layer.hostApis) {
            const size_t type = size_t(api.info.type);
            // A host API that is switched off or dead cannot be compared, so a change in it cannot
            // be ruled out; notPolled remembers that for the end.
            if (type >= layer.hostApiDeviceChangeEnabled.size() ||
                layer.hostApiDeviceChangeEnabled[type] != 1 || layer.isDead(api.info.type)) {
                notPolled = true;
                continue;
            }
            polled.push_back(api.info.type);
            std::vector<std::string> known;
            // Each id in deviceIds must have a device record, since the lookup is used without a
            // null test.
            for (int id : api.deviceIds)
                known.push_back(layer.findDevice(id)->name);
            knownByApi.push_back(std::move(known));
        }
    }
    std::vector<int> removed;
    bool changed = false;
    for (size_t index = 0; index < polled.size(); ++index) {
        std::vector<std::string> live;
        // The backend cannot tell at present, which is treated like a host API that was not
        // polled.
        if (!layer.backend()->liveDevices(polled[index], knownByApi[index], live)) {
            notPolled = true;
            continue;
        }
        std::lock_guard<std::mutex> guard(layer.lock);
        // Looked up by type again, not by the earlier position, because the lists may have been
        // rebuilt while the lock was free.
        for (detail::HostApiRecord& api : layer.hostApis)
            if (api.info.type == polled[index])
                layer.diffHostApi(api, live, removed, changed);
    }
    // Removals are reported first, then the count change, so a host can drop the ids before it
    // reads the lists again. With nothing removed but one host API switched off, the count change
    // is still sent.
    if (!removed.empty()) {
        PaUtil_DevicesRemoved(removed.data(), int(removed.size()));
        PaUtil_DeviceCountChanged();
    } else if (changed || notPolled) {
        PaUtil_DeviceCountChanged();
    }
}

// The bound and the in-flight count are atomics, so these three functions answer at once even
// while a refresh holds the lock.
void setStreamCallBound(unsigned ms) { Layer::get().callBound.store(ms); }

unsigned streamCallBound() { return Layer::get().callBound.load(); }

int streamCallsInFlight() { return Layer::get().callsInFlight.load(); }

void setBackend(Backend* backend)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    // PortAudio left initialised (after a server death) stays the backend; a
    // test's own backend may be dropped in any state once the layer is idle.
    if (layer.initCount > 0 || (layer.backendHeld && layer.injected == nullptr)) {
        ORV_LOG_E("pa::setBackend refused: the layer is in use");
        return;
    }
    // What was known about the previous library goes with it: a backendHeld left true would make
    // Pa_Initialize skip initialising the new one, and an old entry in deadTypes would keep it
    // from being refreshed.
    layer.injected = backend;
    layer.backendHeld = false;
    layer.deadTypes.clear();
    layer.hostApiEnabled.fill(1);  // a new library starts with every switch on
    layer.hostApiDeviceChangeEnabled.fill(1);
}

bool waitForNotifications(unsigned timeoutMs) { return Layer::get().waitForNotifications(timeoutMs); }

}  // namespace orvane::pa
