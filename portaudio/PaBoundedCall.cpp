/*
 * Puts a time limit on a call that may hang, by running it on a detached thread.
 */
#include "portaudio/PaBoundedCall.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane::pa {

namespace {

struct BoundedCallState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
};

}  // namespace

bool runBounded(std::function<int()> call, unsigned boundMs, int& result)
{
    // Shared by both threads, so a helper that finishes after the timeout still writes to live
    // memory.
    auto state = std::make_shared<BoundedCallState>();
    std::thread helper([state, call = std::move(call)] {
        int value = call();
        std::lock_guard<std::mutex> guard(state->lock);
        state->result = value;
        state->finished = true;
        state->done.notify_all();
    });
    helper.detach();

    std::unique_lock<std::mutex> guard(state->lock);
    // The predicate also catches a call that finished before the wait began.
    if (!state->done.wait_for(guard, std::chrono::milliseconds(boundMs), [&] { return state->finished; }))
        return false;
    result = state->result;
    return true;
}

}  // namespace orvane::pa
