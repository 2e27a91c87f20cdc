#pragma once

#include "audiofile/AudioFile.h"

namespace orvane {

// A recording file fed in blocks. Streamed, the render thread copies samples
// into the current request and queues each full one to the streamer;
// synchronously (offline) they are written at once. After the first failed
// write no more samples are taken. The deleting thread's destructor closes the
// file, which finishes its header, and marks the outcome closed.
class StreamedAudioFileWrite : public AudioFile {
public:
    StreamedAudioFileWrite(const std::string& path, int fileType, int extensible, uint32_t sampleRate,
                           uint32_t bits, uint32_t channels, uint64_t bufferTime);
    ~StreamedAudioFileWrite() override;

    bool applyIORequest(IORequest* request) override;
    void doClose() override {}
    void flush() override;

    // Writes count interleaved samples: at once when synchronous, else through
    // the current request.
    void writeSamples(const float* data, uint64_t count, bool synchronous);

    // Appends count samples to the current request; they must fit.
    void copyData(const float* data, uint64_t count);

private:
    void queueCurrentRequest();
    // Writes at once; a failure's reason goes to the file's outcome.
    bool write(const float* data, uint64_t count);

    IORequest* _currentRequest;
    uint64_t _currentFill;
};

}  // namespace orvane
