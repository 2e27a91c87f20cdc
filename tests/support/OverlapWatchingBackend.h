#pragma once

#include <atomic>
#include <functional>

#include "portaudio/PaBackend.h"

namespace orvane::test {

// The real PortAudio backend, watching its stream calls (open, start, stop,
// close): one that begins while another is still inside the library counts as
// an overlap, and onOverlap runs then, before the call goes on.
class OverlapWatchingBackend : public pa::Backend {
public:
    int overlaps() const { return _overlaps.load(); }
    std::function<void()> onOverlap;

    PaError initialize(pa::BackendEventSink* sink) override;
    PaError terminate() override;
    const char* versionText() override;
    const char* errorText(PaError code) override;
    int hostApiCount() override;
    bool hostApi(int index, pa::BackendHostApi& out) override;
    int deviceCount() override;
    bool device(int position, pa::BackendDevice& out) override;
    bool liveDevices(PaHostApiTypeId type, const std::vector<std::string>& known,
                     std::vector<std::string>& live) override;
    int32_t deviceProperty(const pa::DeviceKey& key, uint32_t selector, uint32_t scope,
                           pa::PropertyValue& value) override;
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
    PaError watched(const std::function<PaError()>& call);

    std::atomic<int> _inside{0};
    std::atomic<int> _overlaps{0};
};

}  // namespace orvane::test
