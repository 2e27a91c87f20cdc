/*
 * Renders a context block by block on a thread of its own, with no audio device setting the pace.
 * The constructor launches the thread, which idles in entry() until start() has prepared the two
 * channels and set the started bit. The state word carries requests to the thread, and the
 * rendering flag tells waitIdle() when a block is in progress, so the channels are replaced only
 * between blocks. To end the thread, call stop() to let the current block finish, then die() to
 * leave the loop.
 */
#include "devices/OfflineThread.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "base/ConsoleLoggerMacro.h"
#include "context/Context.h"
#include "devices/DeviceManager.h"
#include "devices/RenderTarget.h"
#include "modules/DSPInfo.h"
#include "platform/cpu/Cpu.h"

namespace orvane {

OfflineThread::OfflineThread() : ThreadDetached(false)
{
    setPriority(60);
    if (!run())
        ORV_LOG_E("OfflineThread: the thread could not be started");
}

OfflineThread::~OfflineThread() { releaseBuffers(); }

void OfflineThread::releaseBuffers()
{
    // Both channels share one allocation, so the first pointer alone is deleted.
    delete[] _buffers[0];
    _buffers[0] = _buffers[1] = nullptr;
    _capacity = 0;
}

bool OfflineThread::start(const Context* context)
{
    setContext(context);
    const DSPInfo* dsp = context != nullptr ? context->getDSPInfo() : nullptr;
    if (dsp == nullptr || dsp->_bufferSize == 0)
        return false;
    // A restart first ends the current run, since the channels are about to be freed.
    if (isStarted())
        stop();
    // The channels may change only once no block uses them.
    if (!waitIdle()) {
        ORV_LOG_E("OfflineThread::start: a block still renders into the channels");
        return false;
    }
    releaseBuffers();
    // One zeroed block for both channels: 512 frames take 1024 floats, and the second channel
    // begins at offset 512.
    float* block = new (std::nothrow) float[size_t(dsp->_bufferSize) * 2]();
    if (block == nullptr) {
        ORV_LOG_E("OfflineThread: no memory for " << dsp->_bufferSize << " frames");
        return false;
    }
    _buffers[0] = block;
    _buffers[1] = block + dsp->_bufferSize;
    _capacity = dsp->_bufferSize;
    // Set after the channels and their capacity, because the thread uses them as soon as it sees
    // the bit.
    _state.fetch_or(kStarted);
    // Null until entry() has created the condition; the thread then finds the bit on its own.
    // Otherwise the signal cuts its wait short.
    if (Condition* condition = _condition.load()) {
        condition->lock();
        condition->signal();
        condition->unlock();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return true;
}

bool OfflineThread::stop()
{
    _state.fetch_and(~kStarted);
    return waitIdle();
}

// The thread marks a block in progress before it looks at the state, so once
// it is seen idle after a stop no block uses the channels.
bool OfflineThread::waitIdle()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (_rendering.load()) {
        if (std::chrono::steady_clock::now() > end) {
            ORV_LOG_E("OfflineThread::stop: a block has been rendering for " << kStopWaitMs << " ms");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Replaces the whole state, clearing the started bit too, so the loop gets past its render branch
// and ends.
void OfflineThread::die() { _state.store(kDying); }

void OfflineThread::onExit() { releaseBuffers(); }

void OfflineThread::renderOneBlock()
{
    const Context* context = getContext();
    const DSPInfo* dsp = context->getDSPInfo();
    DeviceManager* devices = DeviceManager::peekInstance();
    const unsigned frames = dsp->_bufferSize;
    // Exceptions end here, so entry() goes on to clear the rendering flag and the thread survives
    // a failed block.
    try {
        if (devices != nullptr)
            devices->preGraph(context);
        // A block larger than the channels renders in pieces that fit them.
        for (unsigned done = 0; done < frames;) {
            // With 1024 frames and a capacity of 512 this gives two pieces, but postGraph still
            // counts the block once with 1024. The caller has checked that the capacity is not
            // zero, which would keep the loop from advancing.
            const unsigned piece = std::min(frames - done, _capacity);
            std::memset(_buffers[0], 0, piece * sizeof(float));
            std::memset(_buffers[1], 0, piece * sizeof(float));
            renderBlock(nullptr, _buffers, piece);
            done += piece;
        }
        if (devices != nullptr)
            devices->postGraph(context, frames);
    } catch (const std::exception& exception) {
        ORV_LOG_E(exception.what());
    } catch (...) {
        ORV_LOG_E("OfflineThread: unknown exception in the render");
    }
}

void* OfflineThread::entry()
{
    Condition* condition = new Condition("Offline");
    _condition.store(condition);
    // Pacing (a short sleep after each block) leaves a single processor to
    // the rest of the system; the system version test of other platforms has
    // no counterpart here.
    const uint32_t processors = platform::activeCpuCount();
    if (processors == 0)
        ORV_LOG_E("hw.activecpu failed");
    _pacing = processors <= 1;
    for (;;) {
        _rendering.store(true);
        const unsigned state = _state.load();
        if ((state & kStarted) != 0 && _capacity > 0) {
            renderOneBlock();
            _rendering.store(false);
            if (_pacing)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        _rendering.store(false);
        if ((state & kDying) != 0)
            break;
        condition->lock();
        // The limited wait means that a missed signal delays the next look at the state but does
        // not lose the request.
        condition->waitFor(1);
        condition->unlock();
        if ((_state.load() & kDying) != 0)
            break;
    }
    _condition.store(nullptr);
    delete condition;
    return nullptr;
}

}  // namespace orvane
