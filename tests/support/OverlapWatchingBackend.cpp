#include "support/OverlapWatchingBackend.h"

#include "portaudio/PortAudioBackend.h"

namespace orvane::test {

namespace {

pa::Backend& library() { return pa::portAudioBackend(); }

}  // namespace

PaError OverlapWatchingBackend::watched(const std::function<PaError()>& call)
{
    if (_inside.fetch_add(1) > 0) {
        ++_overlaps;
        if (onOverlap)
            onOverlap();
    }
    const PaError error = call();
    --_inside;
    return error;
}

PaError OverlapWatchingBackend::initialize(pa::BackendEventSink* sink) { return library().initialize(sink); }

PaError OverlapWatchingBackend::terminate() { return library().terminate(); }

const char* OverlapWatchingBackend::versionText() { return library().versionText(); }

const char* OverlapWatchingBackend::errorText(PaError code) { return library().errorText(code); }

int OverlapWatchingBackend::hostApiCount() { return library().hostApiCount(); }

bool OverlapWatchingBackend::hostApi(int index, pa::BackendHostApi& out) { return library().hostApi(index, out); }

int OverlapWatchingBackend::deviceCount() { return library().deviceCount(); }

bool OverlapWatchingBackend::device(int position, pa::BackendDevice& out) { return library().device(position, out); }

bool OverlapWatchingBackend::liveDevices(PaHostApiTypeId type, const std::vector<std::string>& known,
                                         std::vector<std::string>& live)
{
    return library().liveDevices(type, known, live);
}

int32_t OverlapWatchingBackend::deviceProperty(const pa::DeviceKey& key, uint32_t selector, uint32_t scope,
                                               pa::PropertyValue& value)
{
    return library().deviceProperty(key, selector, scope, value);
}

PaError OverlapWatchingBackend::isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                                  double sampleRate)
{
    return library().isFormatSupported(input, output, sampleRate);
}

PaError OverlapWatchingBackend::openStream(PaStream** stream, const PaStreamParameters* input,
                                           const PaStreamParameters* output, double sampleRate,
                                           unsigned long framesPerBuffer, PaStreamFlags flags,
                                           PaStreamCallback* callback, void* userData)
{
    return watched([&] {
        return library().openStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
    });
}

PaError OverlapWatchingBackend::startStream(PaStream* stream)
{
    return watched([&] { return library().startStream(stream); });
}

PaError OverlapWatchingBackend::stopStream(PaStream* stream)
{
    return watched([&] { return library().stopStream(stream); });
}

PaError OverlapWatchingBackend::closeStream(PaStream* stream)
{
    return watched([&] { return library().closeStream(stream); });
}

bool OverlapWatchingBackend::serverLost(PaHostApiTypeId type) { return library().serverLost(type); }

PaError OverlapWatchingBackend::isStreamActive(PaStream* stream) { return library().isStreamActive(stream); }

const PaStreamInfo* OverlapWatchingBackend::streamInfo(PaStream* stream) { return library().streamInfo(stream); }

double OverlapWatchingBackend::cpuLoad(PaStream* stream) { return library().cpuLoad(stream); }

}  // namespace orvane::test
