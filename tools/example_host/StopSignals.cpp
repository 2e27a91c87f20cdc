#include "StopSignals.h"

#include <signal.h>

#include <atomic>

namespace orvane::example {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int number)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
}

}  // namespace

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // The handler goes after the first signal: a second one ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal()
{
    return g_signal.load();
}

}  // namespace orvane::example
