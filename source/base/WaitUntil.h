#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace orvane {

// Whether done() holds before the deadline, looking again every interval. For
// the host's side of a bounded wait on a thread it cannot block (a render, a
// callback, a worker), never for the audio thread itself.
template <class Done>
bool waitUntil(std::chrono::steady_clock::time_point deadline, Done done,
               std::chrono::steady_clock::duration interval = std::chrono::milliseconds(1))
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// The same, at most ms from now.
template <class Done>
bool waitUntil(uint32_t ms, Done done, std::chrono::steady_clock::duration interval = std::chrono::milliseconds(1))
{
    return waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), done, interval);
}

}  // namespace orvane
