#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace orvane::example {

namespace {

std::atomic<int> g_signal{0};
std::atomic<const char*> g_notice{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "used from a signal handler");

void onStopSignal(int number)
{
    const int savedErrno = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
    // From now on a stop signal of either kind ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
    if (const char* notice = g_notice.load())
        (void)!write(STDERR_FILENO, notice, std::strlen(notice));
    errno = savedErrno;
}

}  // namespace

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    // The other signal waits until the handler has put the default action back.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal()
{
    return g_signal.load();
}

void setStopNotice(const char* notice)
{
    g_notice.store(notice);
}

}  // namespace orvane::example
