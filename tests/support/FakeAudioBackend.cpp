/*
 * Simulates an audio library below the device layer, with devices and streams that exist only in
 * memory. Tests edit a world of host APIs and devices; initialize copies it into a snapshot, and
 * the counts and positions come from that copy, while liveDevices and deviceProperty read the
 * world itself and so see a change at once. openStream allocates a stream whose address is the
 * handle, startStream gives it a pump thread, and stop and close end that thread. One mutex guards
 * the lists and the pacing, and each stream has its own locks for callbacks and for its thread.
 */
#include "support/FakeAudioBackend.h"

#include <algorithm>
#include <chrono>

namespace orvane::test {

namespace {

// Sleeps in steps of one millisecond, so clearing running ends even a very long wait almost at
// once. Zero or a negative ms returns without sleeping.
void sleepWhileRunning(const std::atomic<bool>& running, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs one block through the stream's callback; both callers hold callLock. Buffers grow to fit
// frames but never shrink, and input is not cleared, so samples a test placed there are presented
// again in each block.
int callStream(FakeStream& stream, unsigned long frames)
{
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (auto& channel : stream.input) {
        if (channel.size() < frames)
            channel.resize(frames);
        inputs.push_back(channel.data());
    }
    for (auto& channel : stream.output) {
        if (channel.size() < frames)
            channel.resize(frames);
        // A callback that writes nothing yields silence instead of the previous block. Samples
        // past frames keep their old values.
        std::fill(channel.begin(), channel.begin() + long(frames), 0.0f);
        outputs.push_back(channel.data());
    }
    PaStreamCallbackTimeInfo time{};
    ++stream.callbacks;
    // A direction that was not opened is passed as null. Otherwise the callback gets an array with
    // one pointer per channel, not interleaved samples.
    return stream.callback(inputs.empty() ? nullptr : inputs.data(), outputs.empty() ? nullptr : outputs.data(),
                           frames, &time, 0, stream.userData);
}

}  // namespace

FakeAudioBackend::FakeAudioBackend() {}

// The flag is never reset, so stops and closes that come later do not hang either. It is set under
// the lock so a waiter cannot miss the wake-up between its check and its wait.
void FakeAudioBackend::releaseHangs()
{
    std::lock_guard<std::mutex> guard(_hangLock);
    _released = true;
    _hangRelease.notify_all();
}

FakeAudioBackend::~FakeAudioBackend()
{
    releaseHangs();
    // Calls of the layer's helper threads that hung here return now; they
    // leave before the streams go.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A stop in progress still uses its stream's locks, which are destroyed with _streams. The
    // wait is capped at ten seconds so the test process cannot block here forever.
    while (_activeCalls.load() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> guard(_lock);
    for (auto& stream : _streams)
        stopPump(*stream);
}

void FakeAudioBackend::addHostApi(PaHostApiTypeId type, const std::string& name)
{
    std::lock_guard<std::mutex> guard(_lock);
    _apis.push_back(HostApi{type, name, ""});
}

void FakeAudioBackend::addDevice(const FakeDevice& device)
{
    std::lock_guard<std::mutex> guard(_lock);
    _world.push_back(device);
}

// Removes each device of that name, under whichever host API. The snapshot keeps it until the next
// initialise.
void FakeAudioBackend::removeDevice(const std::string& name)
{
    std::lock_guard<std::mutex> guard(_lock);
    _world.erase(std::remove_if(_world.begin(), _world.end(),
                                [&](const FakeDevice& device) { return device.name == name; }),
                 _world.end());
}

// Points into _world, so the pointer holds only until a device is added or removed. With duplicate
// names the first one is returned.
FakeDevice* FakeAudioBackend::device(const std::string& name)
{
    std::lock_guard<std::mutex> guard(_lock);
    for (FakeDevice& device : _world)
        if (device.name == name)
            return &device;
    return nullptr;
}

// The default is kept as a name, so the device may be added later; hostApi turns it into a
// position. It shows after the next initialise.
void FakeAudioBackend::setDefaultOutput(PaHostApiTypeId type, const std::string& name)
{
    std::lock_guard<std::mutex> guard(_lock);
    for (HostApi& api : _apis)
        if (api.type == type)
            api.defaultOutput = name;
}

// The sink is null before initialise and after terminate, and the event is then dropped. No lock
// is held during the call, so the sink may query this backend from inside it.
void FakeAudioBackend::fireDevicesChanged(PaHostApiTypeId type, bool countChanged)
{
    if (pa::BackendEventSink* sink = _sink.load())
        sink->devicesChanged(type, countChanged);
}

void FakeAudioBackend::fireServerDied(PaHostApiTypeId type)
{
    if (pa::BackendEventSink* sink = _sink.load())
        sink->serverDied(type);
}

void FakeAudioBackend::fireSampleRateChanged(PaHostApiTypeId type, int rate)
{
    if (pa::BackendEventSink* sink = _sink.load())
        sink->sampleRateChanged(type, rate);
}

// startStream reads these values once, so a stream that is already running keeps its old pacing.
void FakeAudioBackend::setPacing(int pacingMs, int firstCallbackDelayMs)
{
    std::lock_guard<std::mutex> guard(_lock);
    _pacingMs = pacingMs;
    _firstDelayMs = firstCallbackDelayMs;
}

int FakeAudioBackend::pumpOnce(unsigned long frames)
{
    FakeStream* stream = lastStream();
    if (stream == nullptr)
        return paAbort;
    // Waits for a block that the pump thread is delivering; meanwhile the pump skips its turns.
    // The stream need not be started.
    std::lock_guard<std::mutex> guard(stream->callLock);
    return callStream(*stream, frames);
}

// Closed streams stay in the list, so a test can still inspect the last one after its close.
FakeStream* FakeAudioBackend::lastStream()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _streams.empty() ? nullptr : _streams.back().get();
}

PaError FakeAudioBackend::initialize(pa::BackendEventSink* sink)
{
    ++_initializes;
    // A failing attempt is counted, but it leaves the snapshot and the sink as they were.
    if (_initializeError != paNoError)
        return _initializeError;
    std::lock_guard<std::mutex> guard(_lock);
    _library = _world;
    _libraryApis = _apis;
    _sink.store(sink);
    return paNoError;
}

PaError FakeAudioBackend::terminate()
{
    ++_terminates;
    // Cleared first, so events fired from here on no longer reach the layer.
    _sink.store(nullptr);
    std::lock_guard<std::mutex> guard(_lock);
    _library.clear();
    _libraryApis.clear();
    return paNoError;
}

const char* FakeAudioBackend::errorText(PaError code)
{
    return code == paNoError ? "Success" : "Fake error";
}

int FakeAudioBackend::hostApiCount()
{
    std::lock_guard<std::mutex> guard(_lock);
    return int(_libraryApis.size());
}

bool FakeAudioBackend::hostApi(int index, pa::BackendHostApi& out)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (index < 0 || size_t(index) >= _libraryApis.size())
        return false;
    const HostApi& api = _libraryApis[size_t(index)];
    out.type = api.type;
    out.name = api.name;
    out.defaultInputDevice = paNoDevice;
    out.defaultOutputDevice = paNoDevice;
    // Positions follow the host APIs' order, as in PortAudio.
    int position = 0;
    // With two ALSA devices and one JACK device, and ALSA added first as a host API, the JACK
    // device is at position 2 even if it was added before the others.
    for (const HostApi& each : _libraryApis)
        for (const FakeDevice& device : _library) {
            if (device.type != each.type)
                continue;
            if (each.type == api.type && device.name == api.defaultOutput)
                out.defaultOutputDevice = position;
            ++position;
        }
    return true;
}

int FakeAudioBackend::deviceCount()
{
    std::lock_guard<std::mutex> guard(_lock);
    int count = 0;
    // A device whose type has no host API is left out here, just as the position loops skip it.
    for (const HostApi& api : _libraryApis)
        count += int(std::count_if(_library.begin(), _library.end(),
                                   [&](const FakeDevice& device) { return device.type == api.type; }));
    return count;
}

bool FakeAudioBackend::device(int position, pa::BackendDevice& out)
{
    std::lock_guard<std::mutex> guard(_lock);
    int current = 0;
    for (size_t apiIndex = 0; apiIndex < _libraryApis.size(); ++apiIndex)
        for (const FakeDevice& device : _library) {
            if (device.type != _libraryApis[apiIndex].type)
                continue;
            if (current++ != position)
                continue;
            // The device still occupies its position and is counted, so the ones after it do not
            // shift.
            if (device.infoFails)
                return false;
            out.name = device.name;
            out.hostApi = int(apiIndex);
            out.maxInputChannels = device.inputs;
            out.maxOutputChannels = device.outputs;
            out.defaultLowInputLatency = 0.005;
            out.defaultLowOutputLatency = 0.005;
            out.defaultHighInputLatency = 0.02;
            out.defaultHighOutputLatency = 0.02;
            out.defaultSampleRate = device.defaultSampleRate;
            return true;
        }
    return false;
}

bool FakeAudioBackend::liveDevices(PaHostApiTypeId type, const std::vector<std::string>&,
                                   std::vector<std::string>& live)
{
    std::lock_guard<std::mutex> guard(_lock);
    live.clear();
    for (const FakeDevice& device : _world)
        if (device.type == type)
            live.push_back(device.name);
    return true;
}

int32_t FakeAudioBackend::deviceProperty(const pa::DeviceKey& key, uint32_t selector, uint32_t scope,
                                         pa::PropertyValue& value)
{
    std::lock_guard<std::mutex> guard(_lock);
    const FakeDevice* found = nullptr;
    // Searches the world, so a removed device gives the bad-object error even while the snapshot
    // still lists it.
    for (const FakeDevice& device : _world)
        if (device.name == key.name && device.type == key.hostApiType)
            found = &device;
    if (found == nullptr)
        return pa::kAudioHardwareBadObjectError;
    switch (selector) {
    case pa::kAudioDevicePropertyAvailableNominalSampleRates: {
        // Rates set for a scope replace the general ones rather than adding to them. The value is
        // filled in even when the returned status is an error.
        auto scoped = found->scopedRates.find(scope);
        value.ranges = scoped != found->scopedRates.end() ? scoped->second : found->rates;
        return found->ratesStatus;
    }
    case pa::kAudioDevicePropertyBufferFrameSizeRange: {
        auto scoped = found->scopedBufferRange.find(scope);
        value.ranges = {scoped != found->scopedBufferRange.end() ? scoped->second : found->bufferRange};
        return found->bufferRangeStatus;
    }
    case pa::kAudioDevicePropertyBufferFrameSize:
        value.frames = found->bufferSize;
        return 0;
    case pa::kAudioDevicePropertyNominalSampleRate:
        value.rate = found->nominalRate;
        return 0;
    case pa::kAudioDevicePropertyLatency:
        // Any scope other than input reports the output latency.
        value.frames = scope == pa::kAudioDevicePropertyScopeInput ? found->inputLatency : found->outputLatency;
        return found->latencyStatus;
    case pa::kAudioDevicePropertySafetyOffset:
        value.frames = found->safetyOffset;
        return found->latencyStatus;
    case pa::kAudioDevicePropertyDeviceUID:
        // Without a uid of its own, a device named Mic answers fake:Mic.
        value.text = found->uid.empty() ? "fake:" + found->name : found->uid;
        return 0;
    default:
        return pa::kAudioHardwareUnknownPropertyError;
    }
}

PaError FakeAudioBackend::openStream(PaStream** stream, const PaStreamParameters* input,
                                     const PaStreamParameters* output, double sampleRate,
                                     unsigned long framesPerBuffer, PaStreamFlags,
                                     PaStreamCallback* callback, void* userData)
{
    ++_opens;
    if (_openError != paNoError)
        return _openError;
    auto fake = std::make_unique<FakeStream>();
    fake->callback = callback;
    fake->userData = userData;
    fake->sampleRate = sampleRate;
    fake->framesPerBuffer = framesPerBuffer;
    // Zero leaves the block size to the library; the pump thread falls back to the same 512
    // frames.
    const unsigned long frames = framesPerBuffer == 0 ? 512 : framesPerBuffer;
    if (input != nullptr) {
        fake->inputChannels = input->channelCount;
        fake->inputDevice = input->device;
        fake->input.assign(size_t(input->channelCount), std::vector<float>(frames, 0.0f));
        fake->info.inputLatency = 0.01;
    }
    if (output != nullptr) {
        fake->outputChannels = output->channelCount;
        fake->outputDevice = output->device;
        fake->output.assign(size_t(output->channelCount), std::vector<float>(frames, 0.0f));
        fake->info.outputLatency = 0.02;
    }
    fake->info.structVersion = 1;
    fake->info.sampleRate = sampleRate;
    std::lock_guard<std::mutex> guard(_lock);
    *stream = reinterpret_cast<PaStream*>(fake.get());
    // The vector owns the stream through a pointer, so the handle stays valid when later opens
    // make the vector grow.
    _streams.push_back(std::move(fake));
    return paNoError;
}

PaError FakeAudioBackend::startStream(PaStream* handle)
{
    if (_startError != paNoError)
        return _startError;
    auto* stream = reinterpret_cast<FakeStream*>(handle);
    int pacing = 0;
    int delay = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        pacing = _pacingMs;
        delay = _firstDelayMs;
    }
    std::lock_guard<std::mutex> pumpGuard(stream->pumpLock);
    // A pump that ended by itself is still joinable, and assigning a new thread over it would
    // terminate the program.
    if (stream->pump.joinable())
        stream->pump.join();
    // Must be set before the thread starts, or the pump could read false and leave at once.
    stream->running.store(true);
    stream->pump = std::thread([stream, pacing, delay] {
        const unsigned long frames = stream->framesPerBuffer == 0 ? 512 : stream->framesPerBuffer;
        if (delay < 0) {
            // The thread makes no callbacks and waits about 12 days (1073741824 ms) unless a stop
            // clears running.
            sleepWhileRunning(stream->running, 1 << 30);
            return;
        }
        sleepWhileRunning(stream->running, delay);
        while (stream->running.load()) {
            // A block the test pumps itself takes this turn's place.
            std::unique_lock<std::mutex> turn(stream->callLock, std::try_to_lock);
            // Any result other than paContinue ends the pump. A turn lost to pumpOnce is skipped,
            // not made up later.
            if (turn.owns_lock() && callStream(*stream, frames) != paContinue)
                return;
            // Released before the sleep; otherwise pumpOnce would be held up for the whole pacing
            // time.
            if (turn.owns_lock())
                turn.unlock();
            sleepWhileRunning(stream->running, pacing);
        }
    });
    return paNoError;
}

void FakeAudioBackend::hang()
{
    const int ms = _stopHangMs.load();
    if (ms <= 0)
        return;
    std::unique_lock<std::mutex> guard(_hangLock);
    // The wait gives up _hangLock so releaseHangs can take it. Once released, the condition is
    // true at the start and this returns immediately.
    _hangRelease.wait_for(guard, std::chrono::milliseconds(ms), [&] { return _released; });
}

void FakeAudioBackend::stopPump(FakeStream& stream)
{
    stream.running.store(false);
    std::lock_guard<std::mutex> guard(stream.pumpLock);
    // A callback may stop its own stream, and a thread cannot join itself. The pump then leaves
    // its loop because running is false, and a later close or the destructor joins it.
    if (stream.pump.joinable() && stream.pump.get_id() != std::this_thread::get_id())
        stream.pump.join();
}

PaError FakeAudioBackend::stopStream(PaStream* handle)
{
    // Raised before the hang and lowered after the last use of the stream, because the destructor
    // waits for this count to reach zero.
    ++_activeCalls;
    ++_stops;
    hang();
    stopPump(*reinterpret_cast<FakeStream*>(handle));
    --_activeCalls;
    return paNoError;
}

// Ends the pump but keeps the stream object, which lives as long as the backend. It does not add
// to the stop count.
PaError FakeAudioBackend::closeStream(PaStream* handle)
{
    ++_activeCalls;
    hang();
    stopPump(*reinterpret_cast<FakeStream*>(handle));
    --_activeCalls;
    return paNoError;
}

PaError FakeAudioBackend::isStreamActive(PaStream* handle)
{
    return reinterpret_cast<FakeStream*>(handle)->running.load() ? 1 : 0;
}

const PaStreamInfo* FakeAudioBackend::streamInfo(PaStream* handle)
{
    return &reinterpret_cast<FakeStream*>(handle)->info;
}

}  // namespace orvane::test
