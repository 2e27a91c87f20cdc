#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::test {

// Polls condition until it holds or timeout passed; its last answer.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace orvane::test
