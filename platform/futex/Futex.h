#pragma once

#include <atomic>
#include <cstdint>

// Waiting on a 32-bit atomic word (Linux futexes, process-private). Memory
// ordering comes from the atomic operations around these calls; a wait only
// sleeps.
namespace orvane::platform {

// Sleeps while word holds expected, until woken or, when deadlineNs is not 0,
// until the monotonic clock reaches deadlineNs. May return early; callers test
// their own condition again.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs);

// Wakes every thread sleeping on word, or one of them.
void futexWakeAll(std::atomic<uint32_t>& word);
void futexWakeOne(std::atomic<uint32_t>& word);

// The processor's spin-wait hint.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace orvane::platform
