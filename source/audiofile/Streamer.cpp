/*
 * Runs the disk thread that works off write and close requests in the order they were queued.
 * Producers append to _requestsToAdd under its own short lock and signal the wake condition; the
 * thread moves those entries to _requests and processes them there, so a slow disk write does not
 * hold up a producer. Finished write requests return to a pool that openWrite fills beforehand. To
 * shut down, die sets a flag and waits until the destructor reports through the caller's int.
 */
#include "audiofile/Streamer.h"

#include <unistd.h>

#include <algorithm>

#include "audiofile/AudioFile.h"
#include "audiofile/IORequest.h"
#include "audiofile/StreamedAudioFileWrite.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"

namespace orvane {

namespace {

// Upper bound of one wait; the thread looks at the queue after a time-out as well.
constexpr uint32_t kWaitMs = 2000;
constexpr double kWindowMs = 2000.0;
constexpr uint32_t kThreadPriority = 80;
constexpr useconds_t kDiePollUs = 10000;

}  // namespace

Streamer::Streamer()
    : ThreadDetached(false),
      _requestMutex("StreamerReqs"),
      _requestsToAddMutex("StreamerReqsA"),
      _wakeCondition("StreamerWake"),
      _die(0),
      _out(nullptr),
      _diskUsageIndex(0),
      _writeMutex("IOReq.write"),
      _wakePending(false),
      _threadStarted(false)
{
    for (auto& usage : _diskUsage)
        usage.store(0.0f, std::memory_order_relaxed);
    _requestsToAdd.reserve(kQueueReserve);
    _writeRequestPool.reserve(kPoolLimit + 1);
    ORV_LOG_I("Streamer::Streamer()");
    setPriority(kThreadPriority);
    // Started last, because the new thread uses the queues, the condition and the usage slots
    // straight away.
    _threadStarted = run();
    if (!_threadStarted)
        ORV_LOG_E("Streamer::Streamer() thread did not start");
}

Streamer::~Streamer()
{
    ORV_LOG_I("Streamer::~Streamer()");
    // Last act: die's caller may go on once the streamer is gone.
    if (int* out = _out.load(std::memory_order_acquire))
        std::atomic_ref<int>(*out).store(1, std::memory_order_release);
}

StreamedAudioFileWrite* Streamer::openWrite(const std::string& path, int fileType, int extensible,
                                            uint32_t sampleRate, uint32_t bits, uint32_t channels)
{
    auto* file = new StreamedAudioFileWrite(path, fileType, extensible, sampleRate, bits, channels,
                                            getDefaultBufferTime());
    if (file->isOpen())
        preparePool(file->getRequestSize() * file->getIOSampleSize(), kPreparedRequests);
    return file;
}

// Requests already in the pool are enlarged too, since they may have served a file with smaller
// buffers. The count is a minimum: a fuller pool is left as it is.
void Streamer::preparePool(uint64_t bytes, size_t count)
{
    ScopedLock lock(_writeMutex);
    for (IORequest* request : _writeRequestPool)
        request->reserve(bytes);
    while (_writeRequestPool.size() < count) {
        auto* request = new IORequest(nullptr);
        request->reserve(bytes);
        _writeRequestPool.push_back(request);
    }
}

size_t Streamer::getPoolSize()
{
    ScopedLock lock(_writeMutex);
    return _writeRequestPool.size();
}

// The request goes into the list before the wake-up is flagged, so the woken thread finds it. The
// two locks are taken one after the other, not nested.
void Streamer::addToRequestQueue(IORequest* request)
{
    {
        ScopedLock lock(_requestsToAddMutex);
        if (!lock.locked())
            ORV_LOG_E("Streamer::addToRequestQueue _requestsToAddMutex.Lock FAILED!");
        _requestsToAdd.push_back(request);
    }
    ScopedLock wake(_wakeCondition);
    _wakePending = true;
    _wakeCondition.signal();
}

void Streamer::closeFile(AudioFile* file, bool synchronous)
{
    if (synchronous) {
        doCloseFile(file, true);
        return;
    }
    // The flush must come first: the queue keeps its order, so the last samples are written before
    // the close request deletes the file.
    file->flush();
    addToRequestQueue(IORequest::createCloseRequest(file));
}

void Streamer::doCloseFile(AudioFile* file, bool onCallersThread)
{
    ORV_LOG_I("Streamer::doCloseFile:" << file->getFilename());
    if (!onCallersThread) {
        // Requests still waiting for this file point to an object about to be deleted, so they are
        // taken out first. _requests belongs to the streamer's thread, which is why a synchronous
        // close leaves it alone.
        for (auto it = _requests.begin(); it != _requests.end();) {
            if ((*it)->getAudioFile() == file) {
                IORequest* request = *it;
                it = _requests.erase(it);
                if (!request->release(*this))
                    delete request;
            } else {
                ++it;
            }
        }
    }
    {
        // The lock ends before the delete below, because the mutex is reached through the file
        // itself.
        ScopedLock lock(file->getMutex());
        if (!lock.locked())
            ORV_LOG_E("Streamer::doCloseFile af->getMutex().lock() FAILED!");
        file->doClose();
    }
    delete file;
}

void Streamer::die(int* out)
{
    ORV_LOG_I("Streamer::die() in");
    std::atomic_ref<int> done(*out);
    done.store(0, std::memory_order_release);
    // Stored before the die flag is raised, so the destructor finds the address however quickly
    // the thread ends.
    _out.store(out, std::memory_order_release);
    if (!_threadStarted) {
        // No thread to wait for: finish the queue here.
        finishAll();
        delete this;
    } else {
        ScopedLock wake(_wakeCondition);
        // Raised under the wake lock, so it cannot slip in between the thread's check of the flag
        // and its wait.
        _die.store(1, std::memory_order_release);
        _wakePending = true;
        _wakeCondition.signal();
    }
    // From here on the streamer may be gone; the loop touches nothing but the caller's int.
    while (done.load(std::memory_order_acquire) == 0)
        usleep(kDiePollUs);
    ORV_LOG_I("Streamer::die() out");
}

// The mean of the four latest windows. Slots not filled yet count as zero: after a single window
// at 0.8 the result is 0.2.
float Streamer::getDiskUsage() const
{
    float sum = 0.0f;
    for (const auto& usage : _diskUsage)
        sum += usage.load(std::memory_order_relaxed);
    return sum / static_cast<float>(_diskUsage.size());
}

void Streamer::moveAddedRequests()
{
    ScopedLock lock(_requestsToAddMutex);
    if (!lock.locked())
        ORV_LOG_E("Streamer::addToRequestQueue _requestsToAddMutex.Lock FAILED!");
    // Appending keeps the queueing order, and clear keeps the vector's capacity, so later appends
    // by the audio thread need no allocation within the reserve.
    _requests.insert(_requests.end(), _requestsToAdd.begin(), _requestsToAdd.end());
    _requestsToAdd.clear();
}

void Streamer::workOff(IORequest* request)
{
    if (request->getIOOperation() == IO_CLOSE) {
        doCloseFile(request->getAudioFile(), false);
    } else {
        request->getAudioFile()->applyIORequest(request);
    }
    // A true result means the pool has taken the request; otherwise it is still owned here and
    // must be deleted.
    if (!request->release(*this))
        delete request;
}

void Streamer::workOffRequests()
{
    ScopedLock lock(_requestMutex);
    if (!lock.locked())
        ORV_LOG_E("Streamer::Entry _requestMutex.Lock FAILED!");
    moveAddedRequests();
    while (!_requests.empty()) {
        IORequest* request = _requests.front();
        _requests.pop_front();
        workOff(request);
        // Picks up what was queued during the disk work, so it is handled without another wait.
        moveAddedRequests();
    }
}

void Streamer::finishAll()
{
    ScopedLock lock(_requestMutex);
    moveAddedRequests();
    while (!_requests.empty()) {
        ORV_LOG_I("Streamer::Entry die set, finishing all requests NOW");
        IORequest* request = _requests.front();
        _requests.pop_front();
        workOff(request);
    }
    // Comes after the loop, because working off the last requests can still put some back into the
    // pool.
    IORequest::close(*this);
    for (auto& usage : _diskUsage)
        usage.store(0.0f, std::memory_order_relaxed);
}

// Idle time adds up until a window has lasted at least two seconds. With 2000 ms idle in a window
// of 2500 ms the usage stored is 1 - 2000 / 2500 = 0.2. The index then moves on and wraps after
// the last slot, overwriting the oldest value.
void Streamer::measure(double now, double& windowStart, double& idle)
{
    const double window = now - windowStart;
    if (window < kWindowMs)
        return;
    _diskUsage[_diskUsageIndex].store(static_cast<float>(1.0 - idle / window), std::memory_order_relaxed);
    _diskUsageIndex = static_cast<uint8_t>((_diskUsageIndex + 1) % _diskUsage.size());
    idle = 0.0;
    windowStart = now;
}

void* Streamer::entry()
{
    ORV_LOG_I("Streamer::entry() in");
    double windowStart = getTimeMilli();
    double idle = 0.0;
    while (_die.load(std::memory_order_acquire) == 0) {
        const double t0 = getTimeMilli();
        {
            ScopedLock wake(_wakeCondition);
            // A wake-up flagged while the thread was busy skips the wait. Flag and condition are
            // checked under the same lock that the signalling side holds.
            if (!_wakePending && _die.load(std::memory_order_acquire) == 0)
                _wakeCondition.waitFor(kWaitMs);
            _wakePending = false;
        }
        if (_die.load(std::memory_order_acquire) != 0) {
            ORV_LOG_I("Streamer::Entry() intercepted die signal");
            break;
        }
        const double now = getTimeMilli();
        // Time spent in the wait is what counts as idle; the work that follows falls into the time
        // measured at the next wake-up.
        idle += now - t0;
        measure(now, windowStart, idle);
        // Taken over after every wake-up, a timed-out one too.
        workOffRequests();
    }
    // die signals under the wake lock; once the lock is free again its caller
    // no longer touches the streamer, which may then go.
    { ScopedLock wake(_wakeCondition); }
    finishAll();
    ORV_LOG_I("Streamer::Entry() out");
    return nullptr;
}

void Streamer::onExit()
{
    ORV_LOG_I("Streamer::onExit() in");
    ORV_LOG_I("Streamer::onExit() out");
}

}  // namespace orvane
