#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audiofile/AudioFileIO.h"
#include "base/Thread.h"

namespace orvane {

class IORequest;

// What became of a recording file's writes. Shared, so that the one who stops
// a recording can still read it once the streamer has closed and deleted the
// file. Written by the thread that writes or closes the file, read by others.
struct AudioFileOutcome {
    std::atomic<bool> closed{false};
    std::atomic<bool> failed{false};
    std::string failure;  // written once, before failed is set
};

// One recording file as the engine sees it: its format, the size of its
// streaming requests and its closing state. The file is created (or replaced)
// by the constructor; isOpen tells whether that worked.
class AudioFile {
public:
    AudioFile(const std::string& path, int fileType, int extensible, uint32_t sampleRate, uint32_t bits,
              uint32_t channels, uint64_t bufferTime);
    virtual ~AudioFile();

    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Streamer thread: writes a write request's samples.
    virtual bool applyIORequest(IORequest* request) = 0;
    virtual void doClose() = 0;
    // Hands buffered samples to the streamer.
    virtual void flush() = 0;

    bool isOpen() const { return _handle != nullptr; }
    // Why the file could not be created; empty when it was.
    const std::string& getOpenError() const { return _openError; }

    bool isFloatingPoint() const { return _fileInfo._bitsPerSample == 32 || _fileInfo._bitsPerSample == 64; }
    uint64_t getIOSampleSize() const { return _ioSampleSize; }
    const std::string& getFilename() const { return _filename; }
    Mutex& getMutex() { return _mutex; }
    uint32_t getSampleRate() const { return _fileInfo._sampleRate; }
    uint32_t getNumChannels() const { return _fileInfo._numChannels; }
    uint32_t getFormat() const { return _fileInfo._format; }
    uint32_t getBitsPerSample() const { return _fileInfo._bitsPerSample; }
    uint64_t getNumFrames() const { return _fileInfo._numFrames; }
    uint64_t getRequestSize() const { return _requestSize; }

    bool isClosing() const { return _closing.load(std::memory_order_acquire); }
    void setClosing() { _closing.store(true, std::memory_order_release); }

    // Bytes of sample data written so far.
    uint64_t getFileSize() const;

    std::shared_ptr<const AudioFileOutcome> outcome() const { return _outcome; }
    bool hasFailed() const { return _outcome->failed.load(std::memory_order_acquire); }

protected:
    // Keeps the first failure's reason.
    void noteFailure(const std::string& reason);

    AudioFileIO* _io;
    void* _handle;
    AudioFileIOFile _fileInfo;
    Mutex _mutex;
    uint64_t _ioSampleSize;
    std::string _filename;
    uint64_t _requestSize;
    std::atomic<bool> _closing;
    std::string _openError;
    std::shared_ptr<AudioFileOutcome> _outcome;
};

}  // namespace orvane
