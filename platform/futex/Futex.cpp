/*
 * Sleeps and wakes threads through the futex system call on a word shared within one process. The
 * kernel compares the word with the expected value before it sleeps, so a change made before the
 * wait is not missed. Results are dropped: a wake, a changed word, a signal and a passed deadline
 * look alike to the caller.
 */
#include "platform/futex/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace orvane::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words");

static uint32_t* address(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs)
{
    if (deadlineNs == 0) {
        syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
        return;
    }
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
    timespec until;
    // 2500000000 ns becomes 2 s and 500000000 ns, as tv_nsec must stay below one second.
    until.tv_sec = static_cast<time_t>(deadlineNs / 1000000000ull);
    until.tv_nsec = static_cast<long>(deadlineNs % 1000000000ull);
    syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &until, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futexWakeAll(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace orvane::platform
