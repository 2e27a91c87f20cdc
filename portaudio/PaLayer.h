#pragma once

// The layer's process-wide state, shared by its source files. Not for callers
// outside portaudio/.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portaudio/PaAdditions.h"
#include "portaudio/PaBackend.h"

namespace orvane::pa::detail {

struct DeviceRecord {
    PaDeviceInfo info{};
    std::string name;
    PaHostApiTypeId hostApiType = paInDevelopment;
    int backendPosition = -1;
    std::string key;  // host-API type, name and occurrence
};

struct HostApiRecord {
    PaHostApiInfo info{};
    std::string name;
    int backendIndex = -1;
    std::vector<int> deviceIds;  // in the host API's order
    // Change tracking since the last rebuild of the lists.
    std::set<int> reportedRemoved;
    std::vector<std::string> lastSeen;  // sorted device names last seen present
};

// One open stream. The handle given out is the record's address. A record
// whose stop or close did not return in time (or whose server died) is
// abandoned: kept alive for good, since the library may still reach it.
struct StreamRecord {
    PaStream* stream = nullptr;  // the backend's
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    PaHostApiTypeId inputType = paInDevelopment;
    PaHostApiTypeId outputType = paInDevelopment;
    int inputId = paNoDevice;
    int outputId = paNoDevice;
    bool started = false;
    bool abandoned = false;
    std::atomic<bool> detached{false};  // the callback no longer reaches the user
    std::atomic<int> callbacksInside{0};  // callbacks between their detached check and return

    // Channel routing of mapped sides (non-interleaved only).
    bool inputMapped = false;
    bool outputMapped = false;
    std::vector<int> outputMap;          // device channel -> stream channel or -1
    std::vector<int> outputFirst;        // stream channel -> first device channel
    std::vector<int> inputFirst;         // stream channel -> device channel
    std::vector<float*> streamOutputs;   // pointers handed to the callback
    std::vector<const float*> streamInputs;
    // The device side of the output, to silence a detached stream.
    unsigned outputDeviceChannels = 0;
    unsigned long outputSampleBytes = 4;
    bool outputNonInterleaved = false;
};

struct Slot {
    std::mutex lock;
    void* function = nullptr;
    void* userData = nullptr;
    int inFlight = 0;
    std::condition_variable idle;
};

enum class EventKind { DevicesChanged, ServerDied, SampleRateChanged, RefreshPossible };

struct Event {
    EventKind kind;
    PaHostApiTypeId type;
    bool countChanged;
    int rate;
};

class Layer : public BackendEventSink {
public:
    static Layer& get();

    // BackendEventSink: called on the platform's threads; only queues.
    void devicesChanged(PaHostApiTypeId type, bool countChanged) override;
    void serverDied(PaHostApiTypeId type) override;
    void sampleRateChanged(PaHostApiTypeId type, int rate) override;

    void queue(const Event& event);
    void startNotifier();
    void stopNotifier();
    bool waitForNotifications(unsigned timeoutMs);
    bool onNotifierThread() const;

    // Rebuilds the lists from the backend, keeping the ids of known devices.
    // When attempts is given, it receives one entry per device the backend
    // offered, in its order: the device's name, or nullopt when its info
    // could not be read. Lock held.
    void rebuildLists(std::vector<std::optional<std::string>>* attempts = nullptr);
    // Drops the devices of dead host APIs from the lists. Lock held.
    void dropDeadHostApis();
    bool anyDeadHostApi() const { return !deadTypes.empty(); }
    // Waits, at most the call bound, until no stream call is inside the
    // library; false when one still is. Lock held (released while waiting).
    bool waitForLibrary(std::unique_lock<std::mutex>& guard);
    bool isDead(PaHostApiTypeId type) const { return deadTypes.count(type) != 0; }

    const DeviceRecord* findDevice(int id) const;
    // Removed ids and whether the device set changed, against the lists;
    // live: the backend's present device names. Lock held.
    void diffHostApi(HostApiRecord& api, const std::vector<std::string>& live,
                     std::vector<int>& removed, bool& changed);
    // Calls the stream-format slot for every open stream on that host API.
    void notifySampleRate(PaHostApiTypeId type, int rate);

    Backend* backend();

    std::mutex lock;  // lists, streams, counters
    Backend* injected = nullptr;
    int initCount = 0;
    bool backendHeld = false;  // the backend is initialised and not terminated
    std::atomic<int> deviceCounter{0};
    std::vector<HostApiRecord> hostApis;
    std::vector<std::unique_ptr<DeviceRecord>> devices;
    std::map<int, DeviceRecord*> byId;
    std::set<PaHostApiTypeId> deadTypes;
    std::array<int, 14> hostApiEnabled{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<int, 15> hostApiDeviceChangeEnabled{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    bool refreshPending = false;
    int runningStreams = 0;
    std::map<StreamRecord*, std::shared_ptr<StreamRecord>> streams;
    std::vector<std::shared_ptr<StreamRecord>> abandoned;
    std::atomic<unsigned> callBound{3000};
    // Stream calls handed to the library that have not returned (a call
    // abandoned after its bound may still hang there). The library takes one
    // stream call at a time: libraryIdle tells when the count drops.
    std::atomic<int> callsInFlight{0};
    std::condition_variable libraryIdle;

    Slot devicesRemovedSlot;
    Slot countChangedSlot;
    Slot notifyInitSlot;
    Slot formatChangedSlot;

private:
    void notifierLoop();
    void handle(const Event& event);
    void handleDevicesChanged(PaHostApiTypeId type, bool countChanged);
    void handleServerDied(PaHostApiTypeId type);

    std::mutex _queueLock;
    std::condition_variable _queueSignal;
    std::deque<Event> _events;
    uint64_t _queued = 0;
    uint64_t _handled = 0;
    bool _stopNotifier = false;
    std::thread _notifier;
    std::thread::id _notifierId;
};

// Slot helpers: set (waiting for calls in progress when cleared from another
// thread) and read for a call.
void setSlot(Slot& slot, void* function, void* userData);
bool enterSlot(Slot& slot, void*& function, void*& userData);
void leaveSlot(Slot& slot);

}  // namespace orvane::pa::detail
