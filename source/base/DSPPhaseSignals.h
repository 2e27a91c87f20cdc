#pragma once

#include <atomic>
#include <cstdint>

// The two signals between the audio thread and the DSP workers. Both spin for
// a short while before they sleep on a futex, so that back-to-back phases cost
// no system call, and neither takes a lock.
namespace orvane {

// A sequence number that the requester bumps after it has written a request
// (a phase, a policy, the end). Waiters sleep only while the number is the one
// they saw before they looked at the requests.
class WorkerWake {
public:
    uint32_t current() const { return _seq.load(std::memory_order_acquire); }

    // Requester: the requests are written; wakes the sleepers, if any.
    void publish();

    // Waiter: returns once the number differs from seen (or on a spurious wake).
    // Spins until the monotonic clock reaches spinUntilNs first.
    void waitChange(uint32_t seen, uint64_t spinUntilNs);

private:
    alignas(64) std::atomic<uint32_t> _seq{0};
    alignas(64) std::atomic<uint32_t> _sleepers{0};
};

// The completion of one phase in one 32-bit word: a 16-bit phase tag, a
// waiter flag and one bit per worker that reported in time. A report carries
// the tag of its phase, so a worker that comes back after its phase was closed
// cannot count towards a later one.
class PhaseCompletion {
public:
    static constexpr uint32_t kMaxWorkers = 15;
    // Called while the audio thread spins, with the participants that have
    // reported so far, whenever more have.
    using Progress = void (*)(void* context, uint32_t reported);

    // Audio thread: opens a phase for the workers in participants; returns its tag.
    uint32_t open(uint32_t participants);

    // Worker: reports the end of the phase with that tag; true when the phase was
    // still open (the report counts), false when it had been closed.
    bool report(uint32_t tag, uint32_t index);

    // Audio thread: waits until every participant reported or the monotonic
    // clock reaches deadlineNs, spinning for at most spinNs first; then closes
    // the phase. Returns the participants that reported in time.
    uint32_t wait(uint64_t deadlineNs, uint64_t spinNs, Progress progress = nullptr, void* context = nullptr);

    uint32_t participants() const { return _openParticipants; }

private:
    static constexpr uint32_t kDoneMask = (1u << kMaxWorkers) - 1;
    static constexpr uint32_t kWaiter = 1u << kMaxWorkers;
    static constexpr uint32_t kTagShift = 16;

    uint32_t close(uint32_t word);

    alignas(64) std::atomic<uint32_t> _word{0};
    std::atomic<uint32_t> _participants{0};  // read by the reporting workers
    alignas(64) uint32_t _tag = 0;            // audio thread only
    uint32_t _openParticipants = 0;
};

}  // namespace orvane
