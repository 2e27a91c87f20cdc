// The device table of the device manager: opening and closing the audio
// library, enumeration, rebuild and accessors.

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLogger.h"
#include "base/ConsoleLoggerMacro.h"
#include "devices/DeviceManager.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"
#include "portaudio/PaAdditions.h"
#include "portaudio/PaAudioObject.h"

namespace orvane {

namespace {

const std::string kDashes(79, '-');

// In this mode init and close both return at once, so the manager neither opens nor ends the audio
// library. Without an engine the answer is false.
bool reWireMode()
{
    EngineManager* engine = EngineManager::peekInstance();
    return engine != nullptr && engine->isReWireMode();
}

// The engine's own host-API kinds. JACK, ALSA and OSS are this platform's
// audio layer, which stands where CoreAudio stands elsewhere: their devices
// are of the CoreAudio kind (and list with that driver type).
int32_t apiTypeOf(PaHostApiTypeId type)
{
    switch (type) {
    case paDirectSound:
        return 1;
    case paASIO:
        return 2;
    case paCoreAudio:
    case paJACK:
    case paALSA:
    case paOSS:
        return 3;
    case paWASAPI:
        return 4;
    // Also the value enumerateDevice stores when the library gives no host-API info.
    default:
        return 0;
    }
}

// True when some engine rate equals a range's end or lies strictly inside it.
bool offersAnEngineRate(const std::vector<pa::AudioValueRange>& ranges)
{
    // A single fixed rate arrives as a range with equal ends, say 48000 to 48000, and can pass by
    // the equality tests alone; a range of 40000 to 50000 passes when the engine lists 44100 or
    // 48000. An empty list of ranges gives false.
    std::vector<int> rates;
    DSPInfo::listSupportedSampleRates(rates);
    for (const pa::AudioValueRange& range : ranges)
        for (int rate : rates) {
            const double value = rate;
            if (value == range.mMinimum || value == range.mMaximum ||
                (value > range.mMinimum && value < range.mMaximum))
                return true;
        }
    return false;
}

}  // namespace

DeviceManager::DeviceManager() {}

// Closes the library first, so that no device callback arrives while the contexts are taken down.
DeviceManager::~DeviceManager()
{
    close();
    // Collected beforehand because removeContext takes the contexts lock itself and erases from
    // the map, which would invalidate an iterator over it.
    std::vector<Instance*> contexts;
    {
        ScopedLock guard(_contextsLock);
        for (const auto& context : _contexts)
            contexts.push_back(context.second->instance);
    }
    for (Instance* context : contexts)
        removeContext(context);
}

void DeviceManager::init()
{
    if (reWireMode())
        return;
    // Installed before Pa_Initialize so that the progress of opening reaches the engine, and taken
    // out again once the table stands.
    pa::PaUtil_SetNotifyInitializationCallback(Pa_NotifyInitialization);
    ORV_LOG_I("Using " << pa::Pa_GetVersionText());
    pa::PaUtil_SetDebugPrintFunction(PortaudioLog);
    ORV_LOG_I("Initialising Devices...");
    ORV_LOG_I(kDashes);
    const PaError error = pa::Pa_Initialize();
    if (error != paNoError) {
        ORV_LOG_E("Pa_Initialize Error number: " << error << " Error message: " << pa::Pa_GetErrorText(error));
        _numDevices = 0;
        return;
    }
    // Records that Pa_Initialize succeeded, which close() needs to know before it calls
    // Pa_Terminate.
    _libraryOpen = true;
    ORV_LOG_I("Passed Pa_Initialize()");
    {
        ScopedLock guard(_tableLock);
        _numDevices = enumAudioDevices();
    }
    // Installed after the first enumeration, so a removal notice finds a filled table to match its
    // ids against.
    pa::PaUtil_SetDevicesRemovedCallback(Pa_DeviceRemoved, nullptr);
    pa::PaUtil_SetDeviceCountChangedCallback(Pa_DeviceCountChanged, nullptr);
    pa::PaUtil_SetNotifyInitializationCallback(nullptr);
}

// Can be called more than once: after the first pass _libraryOpen is false and later calls, such
// as the destructor's, return at once.
void DeviceManager::close()
{
    if (reWireMode() || !_libraryOpen)
        return;
    ORV_LOG_I("DeviceManager::close() in");
    // No device callback may reach a closing manager.
    pa::PaUtil_SetDevicesRemovedCallback(nullptr, nullptr);
    pa::PaUtil_SetDeviceCountChangedCallback(nullptr, nullptr);
    // An exception from the library is logged and swallowed, so the modules and the table are
    // still cleaned up.
    try {
        pa::Pa_Terminate();
    } catch (...) {
        ORV_LOG_E("ERROR: DeviceManager::close() Unknown exception in Pa_Terminate()");
    }
    _libraryOpen = false;
    ORV_LOG_I("Passed Pa_Terminate()");

    // Modules that no one released; deleted outside the lock, since they
    // release their entries as they go.
    std::vector<AudioDevice*> unreleased;
    {
        ScopedLock guard(_tableLock);
        // Same test as acquiredDevices, repeated here so that collecting the modules and clearing
        // the table happen under one hold of the lock.
        for (const auto& entry : _audioDeviceInfos)
            if (!entry->available && entry->present && entry->audioDevice != nullptr)
                unreleased.push_back(entry->audioDevice);
        _audioDeviceInfos.clear();
        _numDevices = 0;
    }
    for (AudioDevice* device : unreleased)
        delete device;
    ORV_LOG_I("DeviceManager::close() out");
}

// Table lock held.
int32_t DeviceManager::enumAudioDevices()
{
    ORV_LOG_I("Now enumerating Audio Devices...");
    int count = 0;
    try {
        count = pa::Pa_GetDeviceCount();
        ORV_LOG_I("Passed Pa_CountDevices()");
        // PortAudio reports a failure as a negative count that is an error code, hence its use
        // with Pa_GetErrorText. The caller then gets 0 and no rows are added.
        if (count < 0) {
            ORV_LOG_E("ERROR: Pa_CountDevices returned " << count);
            ORV_LOG_E("An error occured while using the portaudio stream");
            ORV_LOG_E("Error number: " << count << " Error message: " << pa::Pa_GetErrorText(count));
            return 0;
        }
    } catch (...) {
        ORV_LOG_E("Unknown exception while calling Pa_CountDevices()!");
        return 0;
    }
    ORV_LOG_I("Found " << count << ": ");
    if (count == 0)
        return 0;

    // Table rows go by position, while the library's calls take device ids; the two need not
    // agree, so the ids are fetched separately. An id not filled in stays -1.
    std::vector<int> ids(size_t(count), -1);
    pa::Pa_GetDeviceIds(ids.data(), count, nullptr);
    for (int position = 0; position < count; ++position) {
        // The row is added before the device is examined, so a skipped or failing device keeps its
        // place. With three devices and the second one skipped, the third is still at index 2 and
        // the returned count is still 3.
        _audioDeviceInfos.push_back(std::make_unique<AudioDeviceInfo>());
        AudioDeviceInfo& entry = *_audioDeviceInfos.back();
        ORV_LOG_I(kDashes);
        try {
            enumerateDevice(position, ids[size_t(position)], entry);
        } catch (...) {
            ORV_LOG_E("Dev:" << position << " has caused an unknown exception while fetching info from it");
            // The exception may have come halfway through, so a partly filled row is marked as
            // neither present nor usable.
            entry.present = false;
            entry.usable = false;
        }
    }
    return count;
}

// Passes the device through two filters, the UID and the sample rates, before it fills in the row.
// A filtered device is neither present nor usable; one without any channels stays present but is
// not usable.
void DeviceManager::enumerateDevice(int position, int id, AudioDeviceInfo& entry)
{
    const pa::PaDeviceInfo* info = pa::Pa_GetDeviceInfo(id);
    if (info == nullptr) {
        ORV_LOG_E("Dev:" << position << " pointer is null! skipping device");
        return;
    }
    entry.present = true;
    entry.usable = true;
    // The property queries below take this object number instead of the library's device id.
    const pa::AudioObjectID object = pa::PaMacCore_IndexToAudioDeviceID(id);

    // Bluetooth SCO devices are left out (the name of the check is the
    // platform's: no Linux device UID holds it).
    pa::AudioObjectPropertyAddress uidAddress{pa::kAudioDevicePropertyDeviceUID,
                                              pa::kAudioDevicePropertyScopeOutput,
                                              pa::kAudioObjectPropertyElementMaster};
    char uid[1024] = {};
    uint32_t size = sizeof(uid);
    // A failed query does not exclude the device; it goes on to the sample-rate filter.
    if (!pa::audioStatusFailed(pa::AudioObjectGetPropertyData(object, &uidAddress, 0, nullptr, &size, uid))) {
        // Ends the text for strstr even if the UID filled the whole buffer.
        uid[sizeof(uid) - 1] = '\0';
        ORV_LOG_I("Device UID: " << uid);
        if (std::strstr(uid, "IOBluetoothSCOAudioEngine") != nullptr) {
            ORV_LOG_I("skipping Bluetooth SCO device");
            entry.present = false;
            entry.usable = false;
            return;
        }
    }

    pa::AudioObjectPropertyAddress ratesAddress{pa::kAudioDevicePropertyAvailableNominalSampleRates,
                                                pa::kAudioDevicePropertyScopeOutput,
                                                pa::kAudioObjectPropertyElementMaster};
    size = 0;
    // The size is asked for first, then the data. A device that reports no list of rates skips
    // this filter and is kept.
    if (!pa::audioStatusFailed(pa::AudioObjectGetPropertyDataSize(object, &ratesAddress, 0, nullptr, &size)) &&
        size > 0) {
        // Whole ranges only: if a range takes 16 bytes, a reported size of 40 gives two ranges and
        // a request for 32 bytes.
        std::vector<pa::AudioValueRange> ranges(size / sizeof(pa::AudioValueRange));
        uint32_t read = uint32_t(ranges.size() * sizeof(pa::AudioValueRange));
        if (ranges.empty() ||
            pa::audioStatusFailed(pa::AudioObjectGetPropertyData(object, &ratesAddress, 0, nullptr, &read, ranges.data())))
            ranges.clear();
        // The data call updates the byte count, so the list is cut to what was delivered: 32 bytes
        // asked for and 16 read leave one range of 16 bytes.
        ranges.resize(read / sizeof(pa::AudioValueRange));
        if (!offersAnEngineRate(ranges)) {
            ORV_LOG_I("skipping device because it doesn't support one of our sample rate");
            entry.present = false;
            entry.usable = false;
            return;
        }
    }

    const pa::PaHostApiInfo* api = pa::Pa_GetHostApiInfo(info->hostApi);
    entry.hostApiName = api != nullptr ? api->name : "";
    // A new row starts free and without a module; after a refresh, reattachModules puts the
    // modules back.
    entry.audioDevice = nullptr;
    entry.available = true;
    entry.maxInputs = info->maxInputChannels;
    entry.maxOutputs = info->maxOutputChannels;
    entry.defaultLowInputLatency = info->defaultLowInputLatency;
    entry.defaultLowOutputLatency = info->defaultLowOutputLatency;
    entry.defaultHighInputLatency = info->defaultHighInputLatency;
    entry.defaultHighOutputLatency = info->defaultHighOutputLatency;
    entry.defaultSampleRate = info->defaultSampleRate;
    // Compared with the default of the device's own host API, so with several host APIs more than
    // one row can be a default output.
    entry.isDefaultOutput = api != nullptr && api->defaultOutputDevice == id;
    entry.apiType = api != nullptr ? apiTypeOf(api->type) : 0;

    const std::string name = info->name;
    // The channel counts decide which ids are set: 2 in and 2 out makes a duplex row with the same
    // id on both sides, while 0 in and 2 out sets just the output id.
    if (entry.maxInputs >= 1 && entry.maxOutputs >= 1) {
        entry.ioType = kDeviceIODuplex;
        entry.paInputId = id;
        entry.paOutputId = id;
    } else if (entry.maxInputs >= 1) {
        entry.ioType = kDeviceIOInput;
        entry.paInputId = id;
    } else if (entry.maxOutputs >= 1) {
        entry.ioType = kDeviceIOOutput;
        entry.paOutputId = id;
    }
    if (entry.maxInputs >= 1 || entry.maxOutputs >= 1) {
        entry.name = name;
        entry.paName = name;
    } else {
        ORV_LOG_E("This device is way screwed up - " << name << " API: " << entry.hostApiName
                                                     << " ins: " << entry.maxInputs << " outs: " << entry.maxOutputs);
        // The row stays in the table to keep the indexes in step. The mark goes on the displayed
        // name, while paName keeps the library's own.
        entry.name = name + "(BAD)";
        entry.paName = name;
        entry.usable = false;
    }

    ORV_LOG_I("API  = " << entry.hostApiName);
    ORV_LOG_I("PaInputId = " << entry.paInputId);
    ORV_LOG_I("PaOutputId = " << entry.paOutputId);
    ORV_LOG_I("Name = " << entry.name << " Max Inputs   = " << entry.maxInputs << ", Max Outputs = " << entry.maxOutputs);
    ORV_LOG_I("Default LowInputLatency:" << entry.defaultLowInputLatency);
    ORV_LOG_I("Default LowOutputLatency:" << entry.defaultLowOutputLatency);
    ORV_LOG_I("Default HighInputLatency:" << entry.defaultHighInputLatency);
    ORV_LOG_I("Default HighOutputLatency:" << entry.defaultHighOutputLatency);
    ORV_LOG_I("Default SampleRate:" << entry.defaultSampleRate);
    ORV_LOG_I("Default Output: " << (entry.isDefaultOutput ? "true" : "false"));
    ORV_LOG_I(kDashes);
}

// Does the rebuild that deviceCountChanged asked for, and returns at once when nothing has
// changed. Row indexes may differ afterwards, so modules and masters are moved to their new rows
// before the table lock is released.
void DeviceManager::refreshAudioDevices()
{
    if (!_refreshNeeded.load())
        return;
    // The library can be refreshed only while no stream is open: streams
    // kept open by stopped modules are closed (the next play reopens them).
    for (AudioDevice* device : acquiredDevices())
        if (!device->isPlaying())
            device->closeStream();
    const PaError error = pa::Pa_RefreshDevices();
    // The flag stays set, so a later call tries again once the device has stopped. The table is
    // untouched up to here.
    if (error == paStreamIsNotStopped) {
        ORV_LOG_I("DeviceManager::refreshAudioDevices: deferred while a device plays");
        return;
    }
    // Other errors are logged, and the table is still rebuilt from what the library now reports.
    if (error != paNoError)
        ORV_LOG_E("DeviceManager::refreshAudioDevices: Pa_RefreshDevices failed with " << error);
    ScopedLock guard(_tableLock);
    std::vector<std::unique_ptr<AudioDeviceInfo>> oldTable;
    // The old rows live on until the end of this function because reattachModules reads them. They
    // are freed afterwards, along with the entries that getAudioDeviceInfo pointed to.
    oldTable.swap(_audioDeviceInfos);
    _numDevices = enumAudioDevices();
    reattachModules(oldTable);
    _refreshNeeded = false;
}

// Table lock held. Every module that held an entry of the old table holds
// the entry of the same device in the new one; the masters follow.
void DeviceManager::reattachModules(std::vector<std::unique_ptr<AudioDeviceInfo>>& oldTable)
{
    // Looks for the device by its library id, since its position may have changed. The channel
    // test keeps rows without an output from matching.
    auto findOutput = [&](int32_t id) {
        for (size_t index = 0; index < _audioDeviceInfos.size(); ++index) {
            const AudioDeviceInfo& entry = *_audioDeviceInfos[index];
            if (entry.present && entry.maxOutputs > 0 && entry.paOutputId == id)
                return int(index);
        }
        return -1;
    };
    auto findInput = [&](int32_t id) {
        for (size_t index = 0; index < _audioDeviceInfos.size(); ++index) {
            const AudioDeviceInfo& entry = *_audioDeviceInfos[index];
            if (entry.present && entry.maxInputs > 0 && entry.paInputId == id)
                return int(index);
        }
        return -1;
    };

    // Follows outputs, which is what a master needs; a row without outputs maps to -1. If old rows
    // 0 and 1 had output ids 5 and 8, and the new table has 8 alone at row 0, the map is 0 to -1
    // and 1 to 0, and a master at 1 moves to 0.
    std::map<int, int> newIndexOf;  // old table index -> new one (-1: gone)
    for (size_t oldIndex = 0; oldIndex < oldTable.size(); ++oldIndex) {
        const AudioDeviceInfo& old = *oldTable[oldIndex];
        if (old.maxOutputs > 0)
            newIndexOf[int(oldIndex)] = findOutput(old.paOutputId);
        else
            newIndexOf[int(oldIndex)] = -1;
        AudioDevice* device = old.audioDevice;
        // Rows no module holds need no reattaching, but their new index is already recorded above
        // for the masters.
        if (device == nullptr || old.available)
            continue;
        const int output = newIndexOf[int(oldIndex)];
        // Asked of the module and not of the row, because a module may read from another device
        // than the one it plays to.
        const int input = device->getInputDevicePaId() >= 0 ? findInput(device->getInputDevicePaId()) : -1;
        if (output >= 0) {
            _audioDeviceInfos[size_t(output)]->audioDevice = device;
            _audioDeviceInfos[size_t(output)]->available = false;
        } else {
            ORV_LOG_E(device->getName() << " is no longer in the device table");
        }
        // Called in both cases, so a side that was not found is passed on as -1.
        device->setDeviceIndexes(input, output);
    }
    // Taken with the table lock already held, so code that holds the contexts lock must not wait
    // for the table lock, or the two could block each other.
    ScopedLock contextsGuard(_contextsLock);
    for (auto& context : _contexts) {
        DMContextualData& record = *context.second;
        if (record.masterSet && record.ipcDevice == nullptr) {
            auto mapped = newIndexOf.find(record.masterIndex);
            // A master whose device is gone gets index -1 but remains set. IPC masters have no row
            // and are passed over.
            record.masterIndex = mapped != newIndexOf.end() ? mapped->second : -1;
        }
    }
}

// Counts rows, including those of skipped devices, so callers have to look at each entry's present
// and usable flags.
int32_t DeviceManager::getNumAudioDevices() const { return _numDevices.load(); }

// The table keeps ownership, and the pointer ends with the next rebuild or close. Code that needs
// the values for longer can use copyAudioDeviceInfo.
AudioDeviceInfo* DeviceManager::getAudioDeviceInfo(int index)
{
    ScopedLock guard(_tableLock);
    return validIndex(index) ? _audioDeviceInfos[size_t(index)].get() : nullptr;
}

bool DeviceManager::copyAudioDeviceInfo(int index, AudioDeviceInfo& info) const
{
    ScopedLock guard(_tableLock);
    if (!validIndex(index))
        return false;
    info = *_audioDeviceInfos[size_t(index)];
    return true;
}

void DeviceManager::setAudioDevice(int index, AudioDevice* device)
{
    ScopedLock guard(_tableLock);
    if (validIndex(index))
        _audioDeviceInfos[size_t(index)]->audioDevice = device;
    else
        ORV_LOG_E("DeviceManager::setAudioDevice: no device at index " << index);
}

// Searches by pointer and not by index, so it works whatever row the module is in after a refresh,
// and clears more than one row if need be. The available flag is left as it is.
void DeviceManager::forgetAudioDevice(AudioDevice* device)
{
    ScopedLock guard(_tableLock);
    for (const auto& entry : _audioDeviceInfos)
        if (entry->audioDevice == device)
            entry->audioDevice = nullptr;
}

// Returns a copy in table order, so callers can play, stop or close the modules without holding
// the table lock. The pointers carry no ownership.
std::vector<AudioDevice*> DeviceManager::acquiredDevices() const
{
    std::vector<AudioDevice*> devices;
    ScopedLock guard(_tableLock);
    for (const auto& entry : _audioDeviceInfos)
        if (!entry->available && entry->present && entry->audioDevice != nullptr)
            devices.push_back(entry->audioDevice);
    return devices;
}

// Installed by init as the library's debug printer. Text is dropped while no log stream is set;
// otherwise it is written as one line of level I.
void PortaudioLog(const char* text)
{
    if (text == nullptr || g_pluginStream.load(std::memory_order_acquire) == nullptr)
        return;
    log::LineBuffer buffer;
    std::ostream line(&buffer);
    log::beginLine(line, 'I');
    line << text;
    log::writeLine(buffer);
}

}  // namespace orvane
