/*
 * Keeps recent stereo input in a power-of-two ring and plays it back a set number of samples
 * later. A control thread builds rings in growRing and passes them through _pending; beginBlock,
 * run at the start of every processing call, adopts the ring, pushes the old one onto _retired and
 * settles the delay for the block. The next growRing or the destructor frees what was retired, so
 * the processing side neither allocates nor frees rings. Samples are written from the top index
 * downwards.
 */
#include "modules/DelayModule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/ConsoleLoggerMacro.h"
#include "modules/SampleLoops.h"

namespace orvane {

// right points into the same allocation, so freeing left releases both channels.
StereoDelayModule::Ring::~Ring() { delete[] left; }

StereoDelayModule::StereoDelayModule() : _growLock("DelayRing")
{
    _numInputs = 2;
    _numOutputs = 2;
}

StereoDelayModule::~StereoDelayModule()
{
    delete _ring;
    delete _pending.exchange(nullptr);
    freeRetired();
}

StereoDelayModule::Ring* StereoDelayModule::newRing(uint32_t size)
{
    auto* ring = new (std::nothrow) Ring;
    if (ring == nullptr)
        return nullptr;
    ring->left = new (std::nothrow) float[2 * static_cast<size_t>(size)]();
    if (ring->left == nullptr) {
        delete ring;
        return nullptr;
    }
    ring->size = size;
    ring->right = ring->left + size;
    return ring;
}

void StereoDelayModule::freeRetired()
{
    // Detaching the whole list in one exchange leaves the processing side free to push onto an
    // empty list meanwhile.
    Ring* ring = _retired.exchange(nullptr, std::memory_order_acq_rel);
    while (ring != nullptr) {
        Ring* next = ring->next;
        delete ring;
        ring = next;
    }
}

void StereoDelayModule::growRing(uint32_t delay, bool always)
{
    ScopedLock lock(_growLock);
    freeRetired();
    if (!always && _hostRingSize > delay)
        return;
    // The smallest power of two above the delay.
    uint32_t size = 1;
    // A delay of 1000 gives 1024, but 1024 gives 2048: the length must exceed the delay, or the
    // masked read would land on the slot just written.
    while (size <= delay)
        size <<= 1;
    Ring* ring = newRing(size);
    if (ring == nullptr) {
        ORV_LOG_E("StereoDelayModule: cannot allocate a delay line of " << size << " samples");
        return;
    }
    // A ring handed over before and not yet adopted is taken back.
    delete _pending.exchange(ring, std::memory_order_acq_rel);
    _hostRingSize = size;
}

void StereoDelayModule::initialize() { growRing(getDelayTime(), true); }

void StereoDelayModule::requestDelayTime(unsigned int delay)
{
    _requestedDelay.store(std::min<uint32_t>(delay, kMaxDelay), std::memory_order_release);
}

void StereoDelayModule::growToDelay() { growRing(getDelayTime(), false); }

void StereoDelayModule::setDelayTime(unsigned int delay)
{
    // The ring is handed over before the delay that needs it.
    growRing(std::min<uint32_t>(delay, kMaxDelay), false);
    requestDelayTime(delay);
}

uint32_t StereoDelayModule::getRingSize() const
{
    ScopedLock lock(_growLock);
    return _hostRingSize;
}

void StereoDelayModule::stop() { _clearRequested.store(true, std::memory_order_release); }

void StereoDelayModule::beginBlock()
{
    const uint32_t delay = _requestedDelay.load(std::memory_order_acquire);
    // Plain loads first: the exchanges lock the bus, and almost every block has
    // nothing to take.
    Ring* fresh = _pending.load(std::memory_order_relaxed) != nullptr
                      ? _pending.exchange(nullptr, std::memory_order_acq_rel)
                      : nullptr;
    if (fresh != nullptr) {
        if (_ring != nullptr) {
            Ring* old = _ring;
            // A failed exchange reloads old->next with the current head, so the loop retries with
            // the right link; the release order makes that link visible to freeRetired.
            old->next = _retired.load(std::memory_order_relaxed);
            while (!_retired.compare_exchange_weak(old->next, old, std::memory_order_release,
                                                   std::memory_order_relaxed)) {
            }
        }
        _ring = fresh;
        _size = fresh->size;
        _mask = _size - 1;
        _writeIndex = _mask;
    }
    if (_clearRequested.load(std::memory_order_relaxed) &&
        _clearRequested.exchange(false, std::memory_order_acq_rel) && _ring != nullptr)
        std::memset(_ring->left, 0, 2 * static_cast<size_t>(_size) * sizeof(float));
    // With a ring of 1024 and a request for 3000, blocks run with a delay of 1023 until the longer
    // ring arrives.
    _delay = _ring != nullptr ? std::min(delay, _mask) : 0;
}

void StereoDelayModule::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    beginBlock();
    if (_delay == 0) {
        for (int c = 0; c < 2; ++c) {
            if (accumulate)
                addSamples(in[c], out[c], frames);
            else
                copySamples(in[c], out[c], frames);
        }
        return;
    }
    float* left = _ring->left;
    float* right = _ring->right;
    for (unsigned int i = 0; i < frames; ++i) {
        // Writing moves downwards, so older samples lie above: with mask 7, write index 6 and
        // delay 3 the read index is 9 & 7 = 1, the slot filled three samples ago.
        const uint32_t read = (_writeIndex + _delay) & _mask;
        // Both inputs are stored before either output is written, so in and out may share buffers
        // in this loop.
        left[_writeIndex] = in[0][i];
        right[_writeIndex] = in[1][i];
        _writeIndex = (_writeIndex - 1) & _mask;
        if (accumulate) {
            out[0][i] = out[0][i] + left[read];
            out[1][i] = out[1][i] + right[read];
        } else {
            out[0][i] = left[read];
            out[1][i] = right[read];
        }
    }
}

bool StereoDelayModule::passesThrough()
{
    beginBlock();
    return _delay == 0;
}

void StereoDelayModule::feed(float** in, unsigned int frames)
{
    beginBlock();
    if (_delay == 0)
        return;
    for (unsigned int i = 0; i < frames; ++i) {
        _ring->left[_writeIndex] = in[0][i];
        _ring->right[_writeIndex] = in[1][i];
        _writeIndex = (_writeIndex - 1) & _mask;
    }
}

}  // namespace orvane
