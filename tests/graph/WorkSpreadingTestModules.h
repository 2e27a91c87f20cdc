#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "modules/Module.h"

namespace orvane::test {

// An instrument of a chosen cost: it writes its level on both channels of
// every frame, spins for a span of real time and spends ticks on the pool's
// fake clock of the thread it runs on.
class CostInstrument : public Module {
public:
    explicit CostInstrument(float level, uint64_t spinNs = 0, uint64_t fakeTicks = 0)
        : spinNs(spinNs), fakeTicks(fakeTicks), _level(level)
    {
    }

    void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool accumulate) override;

    std::atomic<uint64_t> spinNs;
    std::atomic<uint64_t> fakeTicks;
    std::atomic<int> blocks{0};

private:
    float _level;
};

// An effect that passes its input on at a cost, like the instrument.
class CostEffect : public Module {
public:
    explicit CostEffect(uint64_t spinNs, uint64_t fakeTicks = 0) : spinNs(spinNs), fakeTicks(fakeTicks) {}
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    std::atomic<uint64_t> spinNs;
    std::atomic<uint64_t> fakeTicks;
};

void spinNanoseconds(uint64_t ns);

}  // namespace orvane::test
