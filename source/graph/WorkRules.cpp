/*
 * Decides how many workers run, which instruments start on them and when a load is high enough for
 * a unit to move; only the thresholds hold state, in relaxed atomics read afresh by each decision.
 */
#include "graph/WorkRules.h"

#include "base/DSPWorkerThreadPool.h"

namespace orvane {

uint32_t workerCountFor(uint32_t requested, uint32_t physicalCores)
{
    // Without a request 8 cores give 7, and 0 cores give 0 instead of wrapping.
    uint32_t count = requested != 0 ? requested : (physicalCores > 0 ? physicalCores - 1 : 0);
    return count > DSPWorkerThreadPool::kMaxWorkers ? DSPWorkerThreadPool::kMaxWorkers : count;
}

bool placedOnWorker(uint64_t position, uint32_t workers)
{
    // With 3 workers, positions 1, 4 and 8 stay on the audio thread; 2, 3, 5, 6 and 7 go out.
    return position >= 2 && position % (static_cast<uint64_t>(workers) + 1) != 0;
}

void RebalanceThresholds::set(Pair pair, uint32_t index, float value)
{
    if (index <= 1)
        _values[pair][index].store(value, std::memory_order_relaxed);
}

float RebalanceThresholds::get(Pair pair, uint32_t index) const
{
    // Above 1 this reads the workers' element, while set ignores such an index.
    return _values[pair][index <= 1 ? index : 1].load(std::memory_order_relaxed);
}

bool RebalanceThresholds::audioThreadHandsOn(float mainLoad, double workerAverage, bool workerLoadFree) const
{
    return mainLoad >= get(kMinimum, 0) &&
           (mainLoad >= get(kPanic, 0) || mainLoad >= static_cast<double>(get(kRatio, 0)) * workerAverage) &&
           workerLoadFree;
}

bool RebalanceThresholds::workerSheds(float workerLoad, double workerAverage) const
{
    return workerLoad >= get(kMinimum, 1) &&
           (workerLoad >= static_cast<double>(get(kRatio, 1)) * workerAverage || workerLoad >= get(kPanic, 1));
}

}  // namespace orvane
