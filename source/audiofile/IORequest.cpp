/*
 * Provides the requests that carry samples, or the order to close, to the streamer, and recycles
 * the write requests with their buffers. getWriteRequest takes one from the streamer's pool or
 * creates it, and release puts it back; when release returns false, the request stays with the
 * caller. The pool is shared between threads and touched only under the streamer's _writeMutex.
 */
#include "audiofile/IORequest.h"

#include <cstring>

#include "audiofile/AudioFile.h"
#include "audiofile/Streamer.h"
#include "base/ConsoleLoggerMacro.h"

namespace orvane {

IORequest::IORequest(AudioFile* audioFile)
    : _dataSize(0), _capacity(0), _idx(0), _audioFile(audioFile), _data(nullptr), _operation(IO_WRITE)
{
}

IORequest::~IORequest() = default;

// Leaves the buffer and its capacity alone, so a recycled request keeps its memory.
void IORequest::reset(IOOperation operation, int32_t idx, uint64_t dataSize, AudioFile* audioFile)
{
    _operation = operation;
    _idx = idx;
    _dataSize = dataSize;
    _audioFile = audioFile;
}

void IORequest::reserve(uint64_t bytes)
{
    // The buffer never shrinks: after 4000 bytes, a call for 2000 returns at once. Growing keeps
    // the old content and zeroes the rest.
    if (_data != nullptr && bytes <= _capacity)
        return;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[bytes]());
    if (_data != nullptr)
        std::memcpy(grown.get(), _data.get(), _capacity);
    _data = std::move(grown);
    _capacity = bytes;
}

IORequest* IORequest::getWriteRequest(AudioFile* file, uint64_t samples)
{
    // Once closing has begun no new write request is handed out for the file.
    if (file->isClosing())
        return nullptr;
    // The audio thread asks too: it must never be the one to create the streamer.
    Streamer* streamer = Streamer::peekInstance();
    if (streamer == nullptr)
        return nullptr;
    IORequest* request = nullptr;
    {
        ScopedLock lock(streamer->_writeMutex);
        if (!lock.locked())
            ORV_LOG_E("IORequest::getWriteRequest MutexLocker FAILED!");
        if (!streamer->_writeRequestPool.empty()) {
            request = streamer->_writeRequestPool.back();
            streamer->_writeRequestPool.pop_back();
        }
    }
    // Allocation happens outside the lock, so the mutex is held only for taking a request from the
    // pool.
    if (request == nullptr)
        request = new IORequest(file);
    // reserve counts bytes but reset counts samples: 1000 samples of 4 bytes reserve 4000 and
    // store 1000.
    request->reserve(samples * file->getIOSampleSize());
    request->reset(IO_WRITE, 0, samples, file);
    return request;
}

IORequest* IORequest::createCloseRequest(AudioFile* file)
{
    // Set before the request exists, so getWriteRequest already refuses this file by the time the
    // close can be queued.
    file->setClosing();
    auto* request = new IORequest(file);
    request->reset(IO_CLOSE, 0, 0, file);
    return request;
}

bool IORequest::release(Streamer& streamer)
{
    if (_operation == IO_CLOSE)
        return false;
    ScopedLock lock(streamer._writeMutex);
    if (!lock.locked())
        ORV_LOG_E("IORequest::release _writeMutex.Lock FAILED!");
    if (streamer._writeRequestPool.size() > Streamer::kPoolLimit)
        return false;
    // The file may be deleted while the request waits in the pool, so no pointer to it is kept.
    _audioFile = nullptr;
    streamer._writeRequestPool.push_back(this);
    return true;
}

void IORequest::close(Streamer& streamer)
{
    ScopedLock lock(streamer._writeMutex);
    for (IORequest* request : streamer._writeRequestPool)
        delete request;
    streamer._writeRequestPool.clear();
}

}  // namespace orvane
