#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/Singleton.h"
#include "base/Thread.h"

namespace orvane {

class AudioFile;
class IORequest;
class StreamedAudioFileWrite;

// The disk-streaming thread: writes the requests that recording files queue,
// in order, closes files when asked, recycles write requests through a pool
// and measures how busy it is. It deletes itself when its thread ends.
class Streamer : public Singleton<Streamer>, public ThreadDetached {
public:
    // Free write requests kept for reuse: a request joins the pool while it
    // holds this many or fewer, so it never exceeds kPoolLimit + 1.
    static constexpr size_t kPoolLimit = 20;
    // Requests made ready when a file is opened, so recording starts without
    // allocating on the audio thread: eight seconds of disk stall.
    static constexpr size_t kPreparedRequests = 4;
    // Requests the audio thread can queue before the thread takes them over
    // without the queue allocating.
    static constexpr size_t kQueueReserve = 64;

    Streamer();
    ~Streamer() override;

    // Creates (or replaces) a recording file; check its isOpen.
    StreamedAudioFileWrite* openWrite(const std::string& path, int fileType, int extensible, uint32_t sampleRate,
                                      uint32_t bits, uint32_t channels);

    void addToRequestQueue(IORequest* request);

    // Synchronously: closes and deletes the file at once. Otherwise queues its
    // buffered samples and then its close to the thread.
    void closeFile(AudioFile* file, bool synchronous);
    void doCloseFile(AudioFile* file, bool onCallersThread);

    // Finishes every queued request, ends the thread and waits for it; *out is
    // 1 once the streamer is gone. The caller then clears the singleton.
    void die(int* out);

    float getDiskUsage() const;
    static uint64_t getDefaultBufferTime() { return 2; }

    // Free write requests in the pool (for tests and diagnostics).
    size_t getPoolSize();

    void* entry() override;
    void onExit() override;

private:
    friend class IORequest;

    void moveAddedRequests();
    void workOff(IORequest* request);
    void workOffRequests();
    void finishAll();
    void measure(double now, double& windowStart, double& idle);
    void preparePool(uint64_t bytes, size_t count);

    std::deque<IORequest*> _requests;
    std::vector<IORequest*> _requestsToAdd;  // capacity kept: the audio thread appends
    Mutex _requestMutex;
    Mutex _requestsToAddMutex;
    Condition _wakeCondition;
    std::atomic<int> _die;
    std::atomic<int*> _out;
    std::array<std::atomic<float>, 4> _diskUsage;
    uint8_t _diskUsageIndex;
    std::vector<IORequest*> _writeRequestPool;  // room for the limit, never grown
    Mutex _writeMutex;
    // Set under the wake lock by every signal, so a request queued just before
    // the thread starts waiting is not left for the next time-out.
    bool _wakePending;
    bool _threadStarted;
};

}  // namespace orvane
