#pragma once

// The machine's own ceiling for a parallel render: chains of plug-ins called
// directly, split over plain threads that meet at a barrier after every block,
// as the engine's render must. Chains go to the threads in turn (chain i to
// thread i mod N), the calling thread being thread 0, as the audio thread
// renders its share beside the workers. Every thread keeps the calling
// thread's scheduling.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "OverheadRounds.h"
#include "platform/clock/Clock.h"

namespace orvane::bench {

// A barrier whose threads spin for up to 2 ms, as the engine's workers and
// audio thread do between phases, and then sleep.
class SpinBarrier {
public:
    explicit SpinBarrier(unsigned threads) : _threads(threads) {}

    void arriveAndWait()
    {
        const unsigned generation = _generation.load(std::memory_order_acquire);
        if (_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == _threads) {
            _arrived.store(0, std::memory_order_relaxed);
            _generation.store(generation + 1, std::memory_order_release);
            _generation.notify_all();
            return;
        }
        const uint64_t spinUntil = platform::monotonicNanoseconds() + kSpinNs;
        for (unsigned spins = 1; _generation.load(std::memory_order_acquire) == generation; ++spins) {
            if (spins % 32 == 0 && platform::monotonicNanoseconds() >= spinUntil) {
                _generation.wait(generation, std::memory_order_acquire);
                return;
            }
            __builtin_ia32_pause();
        }
    }

private:
    static constexpr uint64_t kSpinNs = 2000000;
    const unsigned _threads;
    alignas(64) std::atomic<unsigned> _arrived{0};
    alignas(64) std::atomic<unsigned> _generation{0};
};

// Wall seconds for blocks through every chain (after warm blocks), split over
// threads; Chain has render(long block).
template <class Chain>
double parallelSeconds(std::vector<std::unique_ptr<Chain>>& chains, unsigned threads, long warm, long blocks)
{
    if (threads == 0)
        threads = 1;
    SpinBarrier barrier(threads);
    const long total = warm + blocks;
    double t0 = 0.0;
    auto share = [&](unsigned t) {
        for (long b = 0; b < total; ++b) {
            if (t == 0 && b == warm)
                t0 = nowSeconds();
            for (size_t i = t; i < chains.size(); i += threads)
                chains[i]->render(b);
            barrier.arriveAndWait();
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(share, t);
    share(0);
    const double seconds = nowSeconds() - t0;
    for (std::thread& helper : helpers)
        helper.join();
    return seconds;
}

}  // namespace orvane::bench
