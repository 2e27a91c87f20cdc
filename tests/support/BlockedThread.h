#pragma once

#include <sys/types.h>

#include <initializer_list>

namespace orvane::test {

// The kernel's id of the calling thread.
pid_t currentThreadId();

// Whether thread tid of this process sleeps in the kernel inside one of the
// system calls named (numbers of <sys/syscall.h>): read from
// /proc/self/task/<tid>/syscall, which names the call only while the thread
// is blocked in it.
bool blockedInSyscall(pid_t tid, std::initializer_list<long> calls);

}  // namespace orvane::test
