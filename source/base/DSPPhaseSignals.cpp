/*
 * Hands phases from one thread to its workers and collects their reports through atomic words,
 * sleeping on a futex only after a spin has brought nothing. WorkerWake carries the news that
 * something changed: a waiter passes in the number it read before its checks, and publish() moves
 * that number on. PhaseCompletion carries the answers: open() starts a tagged word, report() adds
 * a worker's bit to it, and wait() returns the bits once all are there or close() has retired the
 * tag.
 */
#include "base/DSPPhaseSignals.h"

#include "platform/clock/Clock.h"
#include "platform/futex/Futex.h"

namespace orvane {

namespace {
// The clock is read once every this many spins.
constexpr unsigned kSpinsPerClockRead = 32;
}  // namespace

void WorkerWake::publish()
{
    _seq.fetch_add(1, std::memory_order_seq_cst);
    // The increment must come before this look: with sequentially consistent order on both sides,
    // a waiter not counted here finds the new number in its own last look.
    if (_sleepers.load(std::memory_order_seq_cst) != 0)
        platform::futexWakeAll(_seq);
}

void WorkerWake::waitChange(uint32_t seen, uint64_t spinUntilNs)
{
    for (unsigned spins = 1;; ++spins) {
        if (_seq.load(std::memory_order_acquire) != seen)
            return;
        if (spins % kSpinsPerClockRead == 0 && platform::monotonicNanoseconds() >= spinUntilNs)
            break;
        platform::cpuRelax();
    }
    // Announce the sleeper before the last look, so that a requester either
    // sees it and wakes it, or its new number is what the look finds.
    _sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (_seq.load(std::memory_order_seq_cst) == seen)
        platform::futexWait(_seq, seen, 0);
    _sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

uint32_t PhaseCompletion::open(uint32_t participants)
{
    _tag = (_tag + 1) & 0xFFFFu;
    _openParticipants = participants & kDoneMask;
    _participants.store(_openParticipants, std::memory_order_relaxed);
    // Stored after the participants, so that a worker reporting under this tag compares with this
    // phase's set. The store also drops the old done bits and the waiter flag.
    _word.store(_tag << kTagShift, std::memory_order_release);
    return _tag;
}

bool PhaseCompletion::report(uint32_t tag, uint32_t index)
{
    const uint32_t bit = 1u << index;
    uint32_t word = _word.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        if ((word >> kTagShift) != tag)
            return false;
        // With tag 5, a report from worker 2 turns 0x00050000 into 0x00050004.
        next = word | bit;
    } while (!_word.compare_exchange_weak(word, next, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
    const uint32_t expected = _participants.load(std::memory_order_relaxed);
    // Only a report that finds the set complete wakes the sleeper; earlier ones leave it asleep.
    if ((next & kWaiter) != 0 && (next & expected) == expected)
        platform::futexWakeOne(_word);
    return true;
}

uint32_t PhaseCompletion::close(uint32_t word)
{
    // A new tag that no report of this phase carries.
    const uint32_t closedTag = (_tag + 1) & 0xFFFFu;
    while (!_word.compare_exchange_weak(word, closedTag << kTagShift, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        if ((word & _openParticipants) == _openParticipants)
            break;  // the last report came in meanwhile: the phase is complete
    }
    _tag = closedTag;
    return word & _openParticipants;
}

uint32_t PhaseCompletion::wait(uint64_t deadlineNs, uint64_t spinNs, Progress progress, void* context)
{
    const uint32_t expected = _openParticipants;
    uint32_t word = _word.load(std::memory_order_acquire);
    // Without participants expected is 0, so the wait ends here.
    if ((word & expected) == expected)
        return expected;

    uint32_t seen = 0;
    uint64_t now = platform::monotonicNanoseconds();
    const uint64_t spinUntil = now + spinNs < deadlineNs ? now + spinNs : deadlineNs;
    for (unsigned spins = 1; now < spinUntil; ++spins) {
        if (progress != nullptr && (word & expected) != seen) {
            seen = word & expected;
            progress(context, seen);
        }
        platform::cpuRelax();
        word = _word.load(std::memory_order_acquire);
        if ((word & expected) == expected)
            return expected;
        if (spins % kSpinsPerClockRead == 0)
            now = platform::monotonicNanoseconds();
    }

    for (;;) {
        word = _word.load(std::memory_order_acquire);
        if ((word & expected) == expected)
            return expected;
        if (platform::monotonicNanoseconds() >= deadlineNs)
            return close(word);
        if ((word & kWaiter) == 0) {
            if (!_word.compare_exchange_strong(word, word | kWaiter, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                continue;
            word |= kWaiter;
        }
        // The futex compares the word before it sleeps, so a report that came in since the load
        // ends the wait at once.
        platform::futexWait(_word, word, deadlineNs);
    }
}

}  // namespace orvane
