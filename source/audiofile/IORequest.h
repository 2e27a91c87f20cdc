#pragma once

#include <cstdint>
#include <memory>

namespace orvane {

class AudioFile;
class Streamer;

enum IOOperation { IO_WRITE = 0, IO_CLOSE = 1 };

// One piece of disk work for the streamer's thread: a buffer of samples to
// write to a file, or the closing of a file. Write requests are recycled
// through the streamer's pool.
class IORequest {
public:
    explicit IORequest(AudioFile* audioFile);
    virtual ~IORequest();

    IORequest(const IORequest&) = delete;
    IORequest& operator=(const IORequest&) = delete;

    virtual IOOperation getIOOperation() const { return _operation; }
    virtual AudioFile* getAudioFile() const { return _audioFile; }

    void reset(IOOperation operation, int32_t idx, uint64_t dataSize, AudioFile* audioFile);

    uint64_t getDataSize() const { return _dataSize; }
    void setDataSize(uint64_t samples) { _dataSize = samples; }
    uint64_t getCapacity() const { return _capacity; }
    int32_t getIdx() const { return _idx; }
    uint8_t* getData() { return _data.get(); }

    // Makes the buffer hold at least bytes, keeping its contents.
    void reserve(uint64_t bytes);

    // A write request of samples for the file, from the streamer's pool when it
    // has one; null once the file is closing.
    static IORequest* getWriteRequest(AudioFile* file, uint64_t samples);

    // Marks the file as closing and returns a new close request for it.
    static IORequest* createCloseRequest(AudioFile* file);

    // Hands a worked-off request back to the streamer's pool; false when the
    // caller must delete it (a close request, or a full pool).
    bool release(Streamer& streamer);

    // Deletes every request of the streamer's pool.
    static void close(Streamer& streamer);

private:
    uint64_t _dataSize;
    uint64_t _capacity;
    int32_t _idx;
    AudioFile* _audioFile;
    std::unique_ptr<uint8_t[]> _data;
    IOOperation _operation;
};

}  // namespace orvane
