#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portaudio/PaBackend.h"

namespace orvane::test {

// A device of the fake backend's world, with the facts its properties report.
struct FakeDevice {
    std::string name;
    PaHostApiTypeId type = paJACK;
    int inputs = 2;
    int outputs = 2;
    double defaultSampleRate = 44100;
    bool infoFails = false;  // the library gives no info for it
    // Properties; a status other than 0 makes the query fail with it.
    std::vector<pa::AudioValueRange> rates{{44100, 96000}};
    int32_t ratesStatus = 0;
    std::map<uint32_t, std::vector<pa::AudioValueRange>> scopedRates;  // by scope, when set
    pa::AudioValueRange bufferRange{32, 4096};
    int32_t bufferRangeStatus = 0;
    std::map<uint32_t, pa::AudioValueRange> scopedBufferRange;
    uint32_t bufferSize = 512;
    double nominalRate = 44100;
    uint32_t inputLatency = 0;
    uint32_t outputLatency = 0;
    uint32_t safetyOffset = 0;
    int32_t latencyStatus = 0;
    std::string uid;
};

// One stream the fake opened; the test drives or inspects it.
struct FakeStream {
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    int inputChannels = 0;
    int outputChannels = 0;
    int inputDevice = -1;   // the backend position
    int outputDevice = -1;
    double sampleRate = 0;
    unsigned long framesPerBuffer = 0;
    PaStreamInfo info{};
    std::vector<std::vector<float>> input;
    std::vector<std::vector<float>> output;
    std::atomic<bool> running{false};
    std::atomic<int> callbacks{0};
    std::mutex callLock;  // one callback at a time, as a real library calls back
    std::mutex pumpLock;  // guards pump: a hung stop and the backend's end may both join it
    std::thread pump;
};

// A library for the device layer: its device lists are a snapshot of the
// world taken at each initialise; the world changes under test control, and
// the test fires the platform's events. Streams run on a pump thread of their
// own (or not at all) as the test chooses.
class FakeAudioBackend : public pa::Backend {
public:
    FakeAudioBackend();
    ~FakeAudioBackend() override;

    // The world.
    void addHostApi(PaHostApiTypeId type, const std::string& name);
    void addDevice(const FakeDevice& device);
    void removeDevice(const std::string& name);
    FakeDevice* device(const std::string& name);
    void setDefaultOutput(PaHostApiTypeId type, const std::string& name);
    void setInitializeError(PaError error) { _initializeError = error; }

    // The platform's events, through the layer's sink.
    void fireDevicesChanged(PaHostApiTypeId type, bool countChanged = false);
    void fireServerDied(PaHostApiTypeId type);
    void fireSampleRateChanged(PaHostApiTypeId type, int rate);

    // Streams: started streams call back every pacingMs with framesPerBuffer
    // frames, after firstCallbackDelayMs; a negative delay means never.
    void setPacing(int pacingMs, int firstCallbackDelayMs);
    // Stop and close block this long (a hanging library); 0 returns at once.
    void setStopHang(int ms) { _stopHangMs = ms; }
    // Lets every hanging stop and close return now.
    void releaseHangs();
    void setStartError(PaError error) { _startError = error; }
    void setOpenError(PaError error) { _openError = error; }
    // Calls the callback once with frames frames on the caller's thread.
    int pumpOnce(unsigned long frames);
    FakeStream* lastStream();
    int openCount() const { return _opens.load(); }
    int initializeCount() const { return _initializes.load(); }
    int terminateCount() const { return _terminates.load(); }
    int stopCount() const { return _stops.load(); }

    // pa::Backend
    PaError initialize(pa::BackendEventSink* sink) override;
    PaError terminate() override;
    const char* versionText() override { return "FakeAudioBackend 1.0"; }
    const char* errorText(PaError code) override;
    int hostApiCount() override;
    bool hostApi(int index, pa::BackendHostApi& out) override;
    int deviceCount() override;
    bool device(int position, pa::BackendDevice& out) override;
    bool liveDevices(PaHostApiTypeId type, const std::vector<std::string>& known,
                     std::vector<std::string>& live) override;
    int32_t deviceProperty(const pa::DeviceKey& key, uint32_t selector, uint32_t scope,
                           pa::PropertyValue& value) override;
    PaError isFormatSupported(const PaStreamParameters*, const PaStreamParameters*, double) override
    {
        return paFormatIsSupported;
    }
    PaError openStream(PaStream** stream, const PaStreamParameters* input,
                       const PaStreamParameters* output, double sampleRate,
                       unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                       void* userData) override;
    PaError startStream(PaStream* stream) override;
    PaError stopStream(PaStream* stream) override;
    PaError closeStream(PaStream* stream) override;
    PaError isStreamActive(PaStream* stream) override;
    const PaStreamInfo* streamInfo(PaStream* stream) override;
    double cpuLoad(PaStream*) override { return 0.25; }

private:
    struct HostApi {
        PaHostApiTypeId type;
        std::string name;
        std::string defaultOutput;
    };
    void stopPump(FakeStream& stream);
    void hang();

    mutable std::mutex _lock;
    std::vector<HostApi> _apis;
    std::vector<FakeDevice> _world;
    std::vector<FakeDevice> _library;  // the snapshot at initialise
    std::vector<HostApi> _libraryApis;
    std::atomic<pa::BackendEventSink*> _sink{nullptr};
    std::vector<std::unique_ptr<FakeStream>> _streams;
    PaError _initializeError = paNoError;
    PaError _startError = paNoError;
    PaError _openError = paNoError;
    int _pacingMs = 5;
    int _firstDelayMs = 0;
    std::atomic<int> _stopHangMs{0};
    std::mutex _hangLock;
    std::condition_variable _hangRelease;
    bool _released = false;
    std::atomic<int> _opens{0};
    std::atomic<int> _initializes{0};
    std::atomic<int> _terminates{0};
    std::atomic<int> _stops{0};
    std::atomic<int> _activeCalls{0};  // stops and closes in progress (a hang holds one)
};

}  // namespace orvane::test
