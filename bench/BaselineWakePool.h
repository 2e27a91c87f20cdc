#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/Thread.h"

// The wake protocol of the worker pool done the straightforward way, as the
// benchmark's yardstick: each worker waits on its own condition, which the
// audio thread locks, signals and unlocks one after another; the workers count
// an atomic down and the last one signals a completion condition, on which
// the audio thread waits with a millisecond bound. The workers render nothing.
namespace orvane::bench {

class BaselineWakePool {
public:
    explicit BaselineWakePool(uint32_t workers, uint32_t waitMs = 11);
    ~BaselineWakePool();
    BaselineWakePool(const BaselineWakePool&) = delete;
    BaselineWakePool& operator=(const BaselineWakePool&) = delete;

    void runPhase(uint32_t frames);  // the same for both phases: the units are empty
    void waitForWorkCompletion();

private:
    class Worker;
    void completed();

    std::vector<Worker*> _workers;
    std::atomic<int32_t> _pendingWorkers{0};
    std::atomic<uint32_t> _live{0};
    Condition _completion{"DSPWTP"};
    uint32_t _waitMs;
};

}  // namespace orvane::bench
