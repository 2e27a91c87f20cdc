/*
 * Tells whether a thread of this process is blocked in a given system call, by parsing the
 * kernel's proc entry for it.
 */
#include "support/BlockedThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace orvane::test {

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool blockedInSyscall(pid_t tid, std::initializer_list<long> calls)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    // Digits only: this also turns away "-1", which the kernel writes for a thread blocked outside
    // a system call.
    if (!(in >> first) || first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
        return false;  // "running", or the thread has ended
    const long number = std::stol(first);
    for (long call : calls)
        if (call == number)
            return true;
    return false;
}

}  // namespace orvane::test
