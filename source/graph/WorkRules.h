#pragma once

#include <atomic>
#include <cstdint>

// The rules by which the graph spreads its units over the DSP workers.
namespace orvane {

// Workers for a requested count: 0 asks for one per physical core but one
// (the audio thread's); never more than 15.
uint32_t workerCountFor(uint32_t requested, uint32_t physicalCores);

// Whether the instrument at position k (1 for the first, in slot order) goes
// to a worker when there are that many workers: k >= 2 and k mod (workers + 1) != 0.
bool placedOnWorker(uint64_t position, uint32_t workers);

// The three threshold pairs of the rebalancing: element 0 applies to the
// audio thread, element 1 to the workers. Setters store unchecked values; the
// audio thread reads them at its next rebalancing.
class RebalanceThresholds {
public:
    enum Pair { kMinimum, kRatio, kPanic };

    void set(Pair pair, uint32_t index, float value);
    float get(Pair pair, uint32_t index) const;

    // The audio thread hands its costliest unit on when its load is at least
    // the minimum and either at least the panic value or at least ratio x the
    // workers' average, and some worker has free load.
    bool audioThreadHandsOn(float mainLoad, double workerAverage, bool workerLoadFree) const;
    // A worker sheds its costliest unit under the same rule with its own pair.
    bool workerSheds(float workerLoad, double workerAverage) const;

private:
    std::atomic<float> _values[3][2] = {{0.2f, 0.1f}, {1.2f, 1.2f}, {0.9f, 0.9f}};
};

}  // namespace orvane
