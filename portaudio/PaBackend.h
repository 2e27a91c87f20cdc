#pragma once

// What the layer needs of the library beneath it: the library's own device
// lists and streams, the device facts the library does not report (rates,
// buffer sizes, latencies, from JACK and ALSA), and the change events of the
// platform's device monitors. PortAudioBackend is the real one; tests install
// their own to drive the layer and everything above it.

#include <portaudio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "portaudio/PaAudioObject.h"

namespace orvane::pa {

struct BackendHostApi {
    PaHostApiTypeId type = paInDevelopment;
    std::string name;
    int defaultInputDevice = paNoDevice;   // a position, or paNoDevice
    int defaultOutputDevice = paNoDevice;  // a position, or paNoDevice
};

struct BackendDevice {
    std::string name;
    int hostApi = 0;  // the backend's host-API index
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    double defaultLowInputLatency = 0;
    double defaultLowOutputLatency = 0;
    double defaultHighInputLatency = 0;
    double defaultHighOutputLatency = 0;
    double defaultSampleRate = 0;
};

// A device as the platform knows it: its host API's type and its name.
struct DeviceKey {
    PaHostApiTypeId hostApiType = paInDevelopment;
    std::string name;
};

// Receives the platform's device events, on the platform's threads. The layer
// queues them for its notification thread.
class BackendEventSink {
public:
    virtual ~BackendEventSink() {}
    // The device set of a host API may have changed. countChanged: the source
    // cannot see additions, so a count change is to be assumed.
    virtual void devicesChanged(PaHostApiTypeId type, bool countChanged) = 0;
    // The host API's server is gone; its library calls may hang from now on.
    virtual void serverDied(PaHostApiTypeId type) = 0;
    // The host API's sample rate is now rate.
    virtual void sampleRateChanged(PaHostApiTypeId type, int rate) = 0;
};

class Backend {
public:
    virtual ~Backend() {}

    virtual PaError initialize(BackendEventSink* sink) = 0;
    // Frees the library; never called after serverDied.
    virtual PaError terminate() = 0;
    virtual const char* versionText() = 0;
    virtual const char* errorText(PaError code) = 0;

    virtual int hostApiCount() = 0;
    virtual bool hostApi(int index, BackendHostApi& out) = 0;
    virtual int deviceCount() = 0;  // negative: an error code
    virtual bool device(int position, BackendDevice& out) = 0;

    // The names of the host API's devices that are present now, into live.
    // known: the names of the layer's current list, for sources that can only
    // tell which of them are gone. False when the backend cannot tell now.
    virtual bool liveDevices(PaHostApiTypeId type, const std::vector<std::string>& known,
                             std::vector<std::string>& live) = 0;

    // A property of a device; returns an audio-object status (0 success).
    virtual int32_t deviceProperty(const DeviceKey& key, uint32_t selector, uint32_t scope,
                                   PropertyValue& value) = 0;

    // Streams; device numbers are the backend's positions.
    virtual PaError isFormatSupported(const PaStreamParameters* input,
                                      const PaStreamParameters* output, double sampleRate) = 0;
    virtual PaError openStream(PaStream** stream, const PaStreamParameters* input,
                               const PaStreamParameters* output, double sampleRate,
                               unsigned long framesPerBuffer, PaStreamFlags flags,
                               PaStreamCallback* callback, void* userData) = 0;
    virtual PaError startStream(PaStream* stream) = 0;
    virtual PaError stopStream(PaStream* stream) = 0;
    virtual PaError closeStream(PaStream* stream) = 0;
    // The host API's server died, whether or not its death was reported yet;
    // closing a stream or terminating would then abort the process.
    virtual bool serverLost(PaHostApiTypeId) { return false; }
    virtual PaError isStreamActive(PaStream* stream) = 0;
    virtual const PaStreamInfo* streamInfo(PaStream* stream) = 0;
    virtual double cpuLoad(PaStream* stream) = 0;
};

}  // namespace orvane::pa
