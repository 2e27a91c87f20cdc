#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Singleton.h"
#include "base/Thread.h"

namespace orvane {

class AudioDevice;
class Context;
class IPCDevice;
class Instance;
class OfflineThread;

// Direction of a device-table entry.
enum DeviceIOType : int32_t {
    kDeviceIOInput = 0,   // input channels, no output channels
    kDeviceIOOutput = 1,  // output channels, no input channels; also every entry before it is classified
    kDeviceIODuplex = 2,  // both
};

// One entry of the device table. The table index (its position) is what the
// host sees and passes back; the persistent ids name the device in every call
// into the audio library and survive a rebuild of the table. Since 0 is a
// valid id, the channel counts (or ioType) tell whether an id applies.
struct AudioDeviceInfo {
    AudioDevice* audioDevice = nullptr;  // the module built with this entry as its output; not owned
    DeviceIOType ioType = kDeviceIOOutput;
    std::string name;         // the library's name, "(BAD)" appended for a device without channels
    std::string hostApiName;
    int32_t apiType = 0;      // 1 DirectSound, 2 ASIO, 3 CoreAudio (JACK, ALSA), 4 WASAPI, 0 any other
    double defaultLowInputLatency = 0;
    double defaultLowOutputLatency = 0;
    double defaultHighInputLatency = 0;
    double defaultHighOutputLatency = 0;
    double defaultSampleRate = 0;
    std::string paName;       // the library's name
    int32_t paInputId = 0;
    int32_t paOutputId = 0;
    int32_t maxInputs = 0;
    int32_t maxOutputs = 0;
    bool isDefaultOutput = false;
    bool available = false;   // no device module acquired it
    bool present = false;     // passed the enumeration checks
    bool usable = false;      // may be offered to the host and the registry
};

// The play state of one engine context. Values the render drivers touch
// without a lock are atomic.
struct DMContextualData {
    explicit DMContextualData(Instance* context) : instance(context) {}

    Instance* instance;
    OfflineThread* offlineThread = nullptr;  // deletes itself when told to die
    bool masterSet = false;
    std::atomic<uint64_t> masterTick{0};
    std::atomic<bool> playing{false};
    // The device stopped but a DSP worker stayed inside a unit: the context still plays, and
    // the next stop only waits for the worker (psr held).
    bool deviceStopped = false;
    Mutex psr{"psr"};
    std::atomic<float> cpuUsage{0.0f};
    int32_t masterIndex = 0;
    IPCDevice* ipcDevice = nullptr;  // never cleared
};

// The engine's table of audio devices over the audio library (PortAudio with
// the engine's additions), and per context the play state: play and stop
// requests, the master device, the offline render thread, the sample clock
// and the CPU load.
//
// Threads: the host's thread calls everything except the per-block hooks
// (preGraph, postGraph, setCpuUsage: the render driver's thread) and the
// device-change handlers (the library's notification thread). The table is
// read and rebuilt under its own lock; contexts are found under another,
// held only briefly. A play or stop request holds its context's "psr" lock
// for the whole request.
class DeviceManager : public Singleton<DeviceManager> {
public:
    DeviceManager();
    ~DeviceManager() override;

    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Device table.
    void init();
    void close();
    int32_t enumAudioDevices();
    // Rebuilds the table when the library reported a device-count change.
    // Device modules stay attached to their devices (by persistent id), with
    // their table indexes updated; a device that is gone leaves its module
    // detached (index -1).
    void refreshAudioDevices();
    bool deviceListRefreshNeeded() const { return _refreshNeeded.load(); }
    int32_t getNumAudioDevices() const;
    // The entry at a table index; null for an index that names no entry. For
    // the host's thread (a rebuild there replaces the entries).
    AudioDeviceInfo* getAudioDeviceInfo(int index);
    // A copy of the entry, taken under the table's lock; false for an index
    // that names no entry.
    bool copyAudioDeviceInfo(int index, AudioDeviceInfo& info) const;
    const std::vector<std::unique_ptr<AudioDeviceInfo>>& getAudioDeviceInfoVec() const { return _audioDeviceInfos; }
    void setAudioDevice(int index, AudioDevice* device);
    // A module that goes: no entry refers to it any more.
    void forgetAudioDevice(AudioDevice* device);
    void setAllAPIsOnDeviceCountChange(bool all) { _allAPIsOnDeviceCountChange = all; }

    // Contexts and play state.
    void addContext(Instance* context);
    void removeContext(Instance* context);
    bool playStopReq(const Context* context, bool play);
    bool isPlaying(const Context* context, bool lock);
    void setOffline(const Context* context, bool offline);
    bool setAudioDeviceMaster(const Context* context, int index);
    bool setIPCDevice(const Context* context, IPCDevice* device);
    void acquireAudioDevice(const Context* context, int index);
    void releaseAudioDevice(const Context* context, int index);
    void setCpuUsage(const Context* context, float usage);
    float getCpuUsage(const Context* context);
    void preGraph(const Context* context);
    void postGraph(const Context* context, unsigned int frames);
    void resetMasterTick(const Context* context);
    uint64_t getMasterTick(const Context* context);
    // The context's offline render thread; null outside offline mode.
    OfflineThread* getOfflineThread(const Context* context);

    // Device changes (the library's notification thread).
    void devicesRemoved(int* ids, int count);
    void deviceCountChanged();
    void notifyInitialization(int category, int subCategory, int status, const char* text);

private:
    std::shared_ptr<DMContextualData> findContext(const Context* context) const;
    // The per-block hooks' look-up: takes no lock and never misses a
    // registered context.
    DMContextualData* renderRecord(const Context* context) const;
    // Contexts' lock held: makes the current contexts the render look-up's.
    void publishContexts();
    bool privPlay(DMContextualData& record);
    bool privStop(DMContextualData& record);
    // The device modules of the acquired, present entries, in table order.
    std::vector<AudioDevice*> acquiredDevices() const;
    // Table lock held.
    bool validIndex(int index) const { return index >= 0 && size_t(index) < _audioDeviceInfos.size(); }
    void enumerateDevice(int position, int id, AudioDeviceInfo& entry);
    void reattachModules(std::vector<std::unique_ptr<AudioDeviceInfo>>& oldTable);

    std::map<const Context*, std::shared_ptr<DMContextualData>> _contexts;
    // What the render look-up reads. A render thread may still read an older
    // list, and a record it names, so both are kept until the manager ends
    // (contexts come and go a few times per process).
    using ContextList = std::vector<std::pair<const Context*, DMContextualData*>>;
    std::atomic<const ContextList*> _renderContexts{nullptr};
    std::vector<std::unique_ptr<ContextList>> _publishedContexts;
    std::vector<std::shared_ptr<DMContextualData>> _removedRecords;
    std::vector<std::unique_ptr<AudioDeviceInfo>> _audioDeviceInfos;
    std::atomic<int32_t> _numDevices{0};
    std::atomic<bool> _refreshNeeded{false};
    bool _allAPIsOnDeviceCountChange = true;
    bool _libraryOpen = false;
    mutable Mutex _tableLock{"DeviceTable"};
    mutable Mutex _contextsLock{"DeviceContexts"};
};

// Installed in the audio library by DeviceManager::init.
void PortaudioLog(const char* text);
void Pa_NotifyInitialization(int category, int subCategory, int status, const char* text);
void Pa_DeviceRemoved(int* ids, int count, void* userData);
void Pa_DeviceCountChanged(void* userData);

}  // namespace orvane
