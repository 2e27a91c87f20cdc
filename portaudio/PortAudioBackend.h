/*
 * Declares the single object through which the layer reaches PortAudio. Stream and enumeration
 * calls go straight to the library, while change events take the other way: the JACK monitor and
 * the ALSA watcher call in, and the backend passes each event to the sink given to initialize().
 * The sources run only between a successful initialize() and terminate().
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/audio/AlsaDeviceEvents.h"
#include "platform/audio/JackMonitor.h"
#include "portaudio/PaBackend.h"

namespace orvane::pa {

// The layer's backend over Debian's PortAudio (ALSA, JACK and OSS host APIs),
// with a JACK monitor client and an ALSA device watcher for change events, and
// the device properties the library does not report read from JACK and ALSA.
class PortAudioBackend : public Backend, private platform::JackMonitorListener {
public:
    // The JACK client name is set before Pa_Initialize, because the library opens its JACK client
    // there. If that call fails, no sink is stored and neither event source starts.
    PaError initialize(BackendEventSink* sink) override;
    // Stops both event sources before clearing the sink, and shuts the library down last.
    PaError terminate() override;
    const char* versionText() override;
    const char* errorText(PaError code) override;

    int hostApiCount() override;
    bool hostApi(int index, BackendHostApi& out) override;
    int deviceCount() override;
    bool device(int position, BackendDevice& out) override;

    bool liveDevices(PaHostApiTypeId type, const std::vector<std::string>& known,
                     std::vector<std::string>& live) override;
    // JACK keys are answered by the monitor without a library lookup; any other key must match a
    // listed device by name and host-API type, or the answer is kAudioHardwareBadObjectError.
    int32_t deviceProperty(const DeviceKey& key, uint32_t selector, uint32_t scope,
                           PropertyValue& value) override;

    PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                              double sampleRate) override;
    PaError openStream(PaStream** stream, const PaStreamParameters* input,
                       const PaStreamParameters* output, double sampleRate,
                       unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                       void* userData) override;
    PaError startStream(PaStream* stream) override;
    PaError stopStream(PaStream* stream) override;
    PaError closeStream(PaStream* stream) override;
    bool serverLost(PaHostApiTypeId type) override;
    PaError isStreamActive(PaStream* stream) override;
    const PaStreamInfo* streamInfo(PaStream* stream) override;
    double cpuLoad(PaStream* stream) override;

private:
    void jackDevicesChanged() override;
    void jackServerDied() override;
    void jackSampleRateChanged(int rate) override;

    int32_t jackProperty(const DeviceKey& key, uint32_t selector, uint32_t scope, PropertyValue& value);
    int32_t alsaProperty(const DeviceKey& key, const ::PaDeviceInfo& info, uint32_t selector,
                         uint32_t scope, PropertyValue& value);

    // Atomic because event callbacks load it while initialize() or terminate() may store it; an
    // event that finds null is dropped.
    std::atomic<BackendEventSink*> _sink{nullptr};
    platform::JackMonitor _jack;
    platform::AlsaDeviceWatcher _alsa;
    // Guards _ownJackClient; liveDevices() copies the name out, so the lock is not held during the
    // JACK query.
    std::mutex _lock;
    std::string _ownJackClient;  // PortAudio's own client: not a device
};

PortAudioBackend& portAudioBackend();

}  // namespace orvane::pa
