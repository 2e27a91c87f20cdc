#include "portaudio/PortAudioBackend.h"

#include <pa_jack.h>

#include <algorithm>
#include <cmath>

#include "base/ConsoleLoggerMacro.h"
#include "platform/audio/AlsaDeviceFacts.h"
#include "platform/audio/AudioLogRouting.h"

namespace orvane::pa {

namespace {

constexpr const char* kJackClientName = "OrvaneEngine";
constexpr double kLargestEngineBlock = 32768;

// The library's info of the device with that host-API type and name.
const ::PaDeviceInfo* libraryDevice(const DeviceKey& key)
{
    const int count = ::Pa_GetDeviceCount();
    for (int position = 0; position < count; ++position) {
        const ::PaDeviceInfo* info = ::Pa_GetDeviceInfo(position);
        if (info == nullptr || info->name == nullptr || key.name != info->name)
            continue;
        const ::PaHostApiInfo* api = ::Pa_GetHostApiInfo(info->hostApi);
        if (api != nullptr && api->type == key.hostApiType)
            return info;
    }
    return nullptr;
}

}  // namespace

// Never destroyed, like the layer: its JACK monitor and ALSA watcher threads
// may still run while a host that did not shut down exits.
PortAudioBackend& portAudioBackend()
{
    static PortAudioBackend& backend = *new PortAudioBackend;
    return backend;
}

PaError PortAudioBackend::initialize(BackendEventSink* sink)
{
    platform::routeAudioLibraryMessagesToLog();
    PaJack_SetClientName(kJackClientName);
    const PaError error = ::Pa_Initialize();
    if (error != paNoError)
        return error;
    _sink.store(sink, std::memory_order_release);
    {
        std::lock_guard<std::mutex> guard(_lock);
        const char* name = nullptr;
        _ownJackClient = PaJack_GetClientName(&name) == paNoError && name != nullptr ? name : kJackClientName;
    }
    if (::Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0)
        _jack.open(this);
    if (::Pa_HostApiTypeIdToHostApiIndex(paALSA) >= 0)
        _alsa.start([this] {
            if (BackendEventSink* target = _sink.load(std::memory_order_acquire))
                target->devicesChanged(paALSA, true);
        });
    return paNoError;
}

PaError PortAudioBackend::terminate()
{
    _alsa.stop();
    _jack.close();
    _sink.store(nullptr, std::memory_order_release);
    return ::Pa_Terminate();
}

const char* PortAudioBackend::versionText() { return ::Pa_GetVersionText(); }

const char* PortAudioBackend::errorText(PaError code) { return ::Pa_GetErrorText(code); }

int PortAudioBackend::hostApiCount() { return ::Pa_GetHostApiCount(); }

bool PortAudioBackend::hostApi(int index, BackendHostApi& out)
{
    const ::PaHostApiInfo* info = ::Pa_GetHostApiInfo(index);
    if (info == nullptr)
        return false;
    out.type = info->type;
    out.name = info->name != nullptr ? info->name : "";
    out.defaultInputDevice = info->defaultInputDevice;
    out.defaultOutputDevice = info->defaultOutputDevice;
    return true;
}

int PortAudioBackend::deviceCount() { return ::Pa_GetDeviceCount(); }

bool PortAudioBackend::device(int position, BackendDevice& out)
{
    const ::PaDeviceInfo* info = ::Pa_GetDeviceInfo(position);
    if (info == nullptr)
        return false;
    out.name = info->name != nullptr ? info->name : "";
    out.hostApi = info->hostApi;
    out.maxInputChannels = info->maxInputChannels;
    out.maxOutputChannels = info->maxOutputChannels;
    out.defaultLowInputLatency = info->defaultLowInputLatency;
    out.defaultLowOutputLatency = info->defaultLowOutputLatency;
    out.defaultHighInputLatency = info->defaultHighInputLatency;
    out.defaultHighOutputLatency = info->defaultHighOutputLatency;
    out.defaultSampleRate = info->defaultSampleRate;
    return true;
}

// JACK: the devices are the clients with audio ports, as PortAudio lists
// them, without PortAudio's own client. ALSA: a source of events cannot name
// additions, so only the known devices are checked (cards' devices can go).
bool PortAudioBackend::liveDevices(PaHostApiTypeId type, const std::vector<std::string>& known,
                                   std::vector<std::string>& live)
{
    if (type == paJACK) {
        std::string own;
        {
            std::lock_guard<std::mutex> guard(_lock);
            own = _ownJackClient;
        }
        return _jack.clientsWithAudioPorts({own}, live);
    }
    live.clear();
    for (const std::string& name : known)
        if (type != paALSA || platform::alsaDevicePresent(name))
            live.push_back(name);
    return true;
}

int32_t PortAudioBackend::deviceProperty(const DeviceKey& key, uint32_t selector, uint32_t scope,
                                         PropertyValue& value)
{
    if (key.hostApiType == paJACK)
        return jackProperty(key, selector, scope, value);
    const ::PaDeviceInfo* info = libraryDevice(key);
    if (info == nullptr)
        return kAudioHardwareBadObjectError;
    return alsaProperty(key, *info, selector, scope, value);
}

// JACK devices (clients of one server) share the server's settings:
//  'nsrt' the server's sample rate; 'nsr#' that one rate, as the range
//  {rate, rate}: a JACK server runs at one rate only;
//  'fsiz' the server's period; 'fsz#' {period, 32768}: PortAudio adapts any
//  block of at least one period (smaller blocks would not lower latency);
//  'ltnc' the largest latency JACK reports for the client's ports of that
//  direction (playback latency of its input ports for the output side);
//  'saft' 0: JACK has no safety offset; 'uid ' "jack:" server ":" client.
int32_t PortAudioBackend::jackProperty(const DeviceKey& key, uint32_t selector, uint32_t scope,
                                       PropertyValue& value)
{
    if (!_jack.isOpen())
        return kAudioHardwareNotRunningError;
    switch (selector) {
    case kAudioDevicePropertyNominalSampleRate:
        value.rate = _jack.sampleRate();
        return kAudioHardwareNoError;
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        const double rate = _jack.sampleRate();
        value.ranges = {AudioValueRange{rate, rate}};
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyBufferFrameSize:
        value.frames = uint32_t(_jack.bufferSize());
        return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSizeRange:
        value.ranges = {AudioValueRange{double(_jack.bufferSize()), kLargestEngineBlock}};
        return kAudioHardwareNoError;
    case kAudioDevicePropertyLatency: {
        unsigned frames = 0;
        _jack.clientLatency(key.name, scope != kAudioDevicePropertyScopeInput, frames);
        value.frames = frames;
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertySafetyOffset:
        value.frames = 0;
        return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID:
        value.text = "jack:" + platform::JackMonitor::serverName() + ":" + key.name;
        return kAudioHardwareNoError;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// ALSA (and OSS) devices, from the PCM's hardware parameters and PortAudio:
//  'nsr#' the PCM's rate range {min, max}; 'fsz#' its period-size range;
//  'nsrt' PortAudio's default rate (a closed PCM has no current rate);
//  'fsiz' the period PortAudio picks for its low latency (low output
//  latency x default rate); 'ltnc' and 'saft' 0: ALSA reports no latency
//  beyond the buffer; 'uid ' "alsa:" and the PCM name. Scope 'inpt' reads the
//  capture side, any other the playback side (capture for an input-only PCM).
//  OSS devices answer only 'nsrt', 'fsiz' and 'uid '.
int32_t PortAudioBackend::alsaProperty(const DeviceKey& key, const ::PaDeviceInfo& info,
                                       uint32_t selector, uint32_t scope, PropertyValue& value)
{
    const bool output = scope == kAudioDevicePropertyScopeInput ? false : info.maxOutputChannels > 0;
    switch (selector) {
    case kAudioDevicePropertyNominalSampleRate:
        value.rate = info.defaultSampleRate;
        return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSize:
        value.frames = uint32_t(std::lround(info.defaultLowOutputLatency * info.defaultSampleRate));
        return kAudioHardwareNoError;
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
        value.frames = 0;
        return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID:
        value.text = (key.hostApiType == paALSA ? "alsa:" : "oss:") + platform::alsaPcmName(key.name);
        return kAudioHardwareNoError;
    default:
        break;
    }
    if (key.hostApiType != paALSA)
        return kAudioHardwareUnknownPropertyError;
    platform::AlsaPcmRanges ranges;
    if (selector == kAudioDevicePropertyAvailableNominalSampleRates ||
        selector == kAudioDevicePropertyBufferFrameSizeRange) {
        if (!platform::alsaPcmRanges(key.name, output, ranges))
            return kAudioHardwareUnspecifiedError;
        if (selector == kAudioDevicePropertyAvailableNominalSampleRates)
            value.ranges = {AudioValueRange{ranges.minRate, ranges.maxRate}};
        else
            value.ranges = {AudioValueRange{ranges.minPeriod, ranges.maxPeriod}};
        return kAudioHardwareNoError;
    }
    return kAudioHardwareUnknownPropertyError;
}

PaError PortAudioBackend::isFormatSupported(const PaStreamParameters* input,
                                            const PaStreamParameters* output, double sampleRate)
{
    return ::Pa_IsFormatSupported(input, output, sampleRate);
}

PaError PortAudioBackend::openStream(PaStream** stream, const PaStreamParameters* input,
                                     const PaStreamParameters* output, double sampleRate,
                                     unsigned long framesPerBuffer, PaStreamFlags flags,
                                     PaStreamCallback* callback, void* userData)
{
    return ::Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
}

PaError PortAudioBackend::startStream(PaStream* stream) { return ::Pa_StartStream(stream); }

PaError PortAudioBackend::stopStream(PaStream* stream) { return ::Pa_StopStream(stream); }

PaError PortAudioBackend::closeStream(PaStream* stream) { return ::Pa_CloseStream(stream); }

PaError PortAudioBackend::isStreamActive(PaStream* stream) { return ::Pa_IsStreamActive(stream); }

const PaStreamInfo* PortAudioBackend::streamInfo(PaStream* stream) { return ::Pa_GetStreamInfo(stream); }

bool PortAudioBackend::serverLost(PaHostApiTypeId type) { return type == paJACK && _jack.serverLost(); }

double PortAudioBackend::cpuLoad(PaStream* stream) { return ::Pa_GetStreamCpuLoad(stream); }

void PortAudioBackend::jackDevicesChanged()
{
    if (BackendEventSink* sink = _sink.load(std::memory_order_acquire))
        sink->devicesChanged(paJACK, false);
}

void PortAudioBackend::jackServerDied()
{
    if (BackendEventSink* sink = _sink.load(std::memory_order_acquire))
        sink->serverDied(paJACK);
}

void PortAudioBackend::jackSampleRateChanged(int rate)
{
    if (BackendEventSink* sink = _sink.load(std::memory_order_acquire))
        sink->sampleRateChanged(paJACK, rate);
}

}  // namespace orvane::pa
