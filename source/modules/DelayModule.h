#pragma once

#include <atomic>
#include <cstdint>

#include "base/Thread.h"
#include "modules/Module.h"

namespace orvane {

// Delays a stereo signal by a whole number of samples through a pair of rings
// whose length is a power of two larger than the delay.
//
// Threads: processStereo and feed run on the processing thread, which owns the
// ring in use. A control thread grows the ring (allocating there) and hands the
// new one over; the processing side adopts it at the start of its next block
// and gives the old one back to be freed on a control thread. The delay in
// force is the latest one asked for, held below the ring length in use, so a
// delay waiting for its ring is shortened for those blocks and never reads
// outside the ring.
class StereoDelayModule : public Module {
public:
    // Longest delay; larger requests (say a negative latency read as unsigned)
    // are clamped to it. Its ring holds 2^21 samples per channel.
    static constexpr uint32_t kMaxDelay = (1u << 21) - 1;

    StereoDelayModule();
    ~StereoDelayModule() override;

    // A fresh ring for the delay asked for so far.
    void initialize() override;
    void start() override {}
    // The rings are cleared before the next block; the delay stays.
    void stop() override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    // Processing side, instead of a block: takes the block's requests as
    // processStereo does and tells whether the delay in force is 0, so that
    // the caller may copy or add the input itself.
    bool passesThrough();

    // Control thread: the new delay, growing the ring when it is too short.
    void setDelayTime(unsigned int delay);
    // Any thread, the audio thread included: the new delay without growing the
    // ring; growToDelay on a control thread grows it later.
    void requestDelayTime(unsigned int delay);
    void growToDelay();

    // The delay asked for (clamped).
    unsigned int getDelayTime() const { return _requestedDelay.load(std::memory_order_acquire); }
    // Length of the newest ring handed over, in samples per channel.
    uint32_t getRingSize() const;

    // Pushes a block into the rings without producing output, so that the
    // delayed signal is ready when the output is wanted again.
    void feed(float** in, unsigned int frames);

private:
    struct Ring {
        uint32_t size = 0;
        float* left = nullptr;
        float* right = nullptr;
        Ring* next = nullptr;  // link in the list of retired rings
        ~Ring();
    };

    // Control side.
    void growRing(uint32_t delay, bool always);
    static Ring* newRing(uint32_t size);
    void freeRetired();

    // Processing side: adopts a new ring, clears, takes the delay.
    void beginBlock();

    // Owned by the processing side.
    uint32_t _delay = 0;
    uint32_t _writeIndex = 0;
    uint32_t _mask = 0;
    uint32_t _size = 0;
    Ring* _ring = nullptr;

    std::atomic<uint32_t> _requestedDelay{0};
    std::atomic<bool> _clearRequested{false};
    std::atomic<Ring*> _pending{nullptr};
    std::atomic<Ring*> _retired{nullptr};

    mutable Mutex _growLock;
    uint32_t _hostRingSize = 0;  // guarded by _growLock
};

}  // namespace orvane
