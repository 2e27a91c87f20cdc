/*
 * Collects a recording's samples in a request buffer and hands filled buffers to the streamer,
 * whose thread comes back through applyIORequest to write them to disk. A synchronous call skips
 * the buffer and writes directly. The current request belongs to this object until it is queued;
 * from then on the pointer is null and the next block fetches a new request.
 */
#include "audiofile/StreamedAudioFileWrite.h"

#include <algorithm>
#include <cstring>

#include "audiofile/IORequest.h"
#include "audiofile/Streamer.h"

namespace orvane {

StreamedAudioFileWrite::StreamedAudioFileWrite(const std::string& path, int fileType, int extensible,
                                               uint32_t sampleRate, uint32_t bits, uint32_t channels,
                                               uint64_t bufferTime)
    : AudioFile(path, fileType, extensible, sampleRate, bits, channels, bufferTime),
      _currentRequest(IORequest::getWriteRequest(this, _requestSize)),
      _currentFill(0)
{
}

// The closed flag is stored last, with release order, so a thread that sees it also sees a failure
// noted just before.
StreamedAudioFileWrite::~StreamedAudioFileWrite()
{
    std::string reason;
    if (_handle != nullptr && !_io->closeFile(_handle, &reason))
        noteFailure("closing failed: " + reason);
    delete _currentRequest;
    _outcome->closed.store(true, std::memory_order_release);
}

bool StreamedAudioFileWrite::applyIORequest(IORequest* request)
{
    if (request->getIOOperation() != IO_WRITE)
        return false;
    return write(reinterpret_cast<float*>(request->getData()), request->getDataSize());
}

bool StreamedAudioFileWrite::write(const float* data, uint64_t count)
{
    std::string reason;
    if (_io->writeFloat(_handle, data, count, &reason))
        return true;
    if (!reason.empty())
        noteFailure(reason);
    return false;
}

// Size and fill must be set before queueing: once queued, the streamer's thread may already be
// writing or recycling the request, so the pointer is dropped at once.
void StreamedAudioFileWrite::queueCurrentRequest()
{
    Streamer* streamer = Streamer::peekInstance();
    if (streamer == nullptr) {
        _currentFill = 0;  // no streamer left to write them: the samples are dropped
        return;
    }
    _currentRequest->setDataSize(_currentFill);
    streamer->addToRequestQueue(_currentRequest);
    _currentRequest = nullptr;
    _currentFill = 0;
}

void StreamedAudioFileWrite::flush()
{
    if (_currentRequest != nullptr && _currentFill != 0)
        queueCurrentRequest();
}

void StreamedAudioFileWrite::copyData(const float* data, uint64_t count)
{
    // The fill counts samples, not bytes, hence the scaling of both offset and length.
    std::memcpy(_currentRequest->getData() + _currentFill * _ioSampleSize, data, count * _ioSampleSize);
    _currentFill += count;
}

void StreamedAudioFileWrite::writeSamples(const float* data, uint64_t count, bool synchronous)
{
    if (synchronous) {
        write(data, count);
        return;
    }
    if (_requestSize == 0 || hasFailed())
        return;  // nothing goes to a file whose writing failed
    // A block goes whole into one request; only a call longer than a request
    // is split.
    while (count > 0) {
        const uint64_t piece = std::min(count, _requestSize);
        // With a request size of 1000 and 900 samples held, a block of 200 sends off the 900 and
        // opens the next request. A call of 2500 becomes pieces of 1000, 1000 and 500.
        if (_currentRequest != nullptr && _currentFill + piece > _requestSize)
            queueCurrentRequest();
        if (_currentRequest == nullptr) {
            _currentRequest = IORequest::getWriteRequest(this, _requestSize);
            _currentFill = 0;
            if (_currentRequest == nullptr)
                return;  // closing: nothing more is taken
        }
        copyData(data, piece);
        data += piece;
        count -= piece;
    }
}

}  // namespace orvane
