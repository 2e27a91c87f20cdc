#pragma once

#include <atomic>
#include <cstdint>

#include "base/Thread.h"
#include "context/Contextual.h"

namespace orvane {

// Renders the graph block after block, as fast as the machine allows, while
// the context is in offline mode and playing; the audio is discarded (the
// graph's recording, meters and host calls are what matters). Deletes itself
// once told to die.
class OfflineThread : public ThreadDetached, public Contextual {
public:
    // How long a stop waits for a block in progress.
    static constexpr uint32_t kStopWaitMs = 10000;

    // Starts the thread, idle.
    OfflineThread();
    ~OfflineThread() override;

    // Renders from now on into channels made for the context's block size;
    // false (and not started) while a block of an earlier start still runs.
    bool start(const Context* context);
    // Stops rendering; true once no block is in progress any more, false when one still is
    // after kStopWaitMs (it ends when it ends; no other starts).
    bool stop();
    bool isStarted() const { return (_state.load() & kStarted) != 0; }
    // Ends the thread after the block in progress; the object then deletes
    // itself and must not be used again.
    void die();

    void onExit() override;
    void* entry() override;

private:
    // _started and _dying in one word, so that die() changes both in one store.
    static constexpr unsigned kStarted = 1;
    static constexpr unsigned kDying = 2;

    void renderOneBlock();
    void releaseBuffers();
    // False when a block is still in progress after kStopWaitMs.
    bool waitIdle();

    std::atomic<unsigned> _state{0};
    std::atomic<bool> _rendering{false};  // a block is in progress
    std::atomic<Condition*> _condition{nullptr};  // the thread's own, while it runs
    float* _buffers[2] = {nullptr, nullptr};
    uint32_t _capacity = 0;  // frames per channel of _buffers
    bool _pacing = false;
};

}  // namespace orvane
