/*
 * Gives test modules a cost that can be changed while they run: a block fills or adds to its
 * output first, then busy-waits in real time and advances the fake clock, so either cost can be
 * used without the other.
 */
#include "graph/WorkSpreadingTestModules.h"

#include "base/PoolTestRenderer.h"
#include "platform/clock/Clock.h"

namespace orvane::test {

void spinNanoseconds(uint64_t ns)
{
    if (ns == 0)
        return;
    // The deadline is fixed once, so time the thread spends preempted counts too: ns bounds
    // elapsed time, not CPU time.
    const uint64_t until = platform::monotonicNanoseconds() + ns;
    while (platform::monotonicNanoseconds() < until) {
    }
}

void CostInstrument::processMIDIStereo(std::vector<MIDIEvent>&, float**, float** out, unsigned int frames,
                                       bool accumulate)
{
    for (int c = 0; c < 2; ++c)
        for (unsigned i = 0; i < frames; ++i)
            out[c][i] = accumulate ? out[c][i] + _level : _level;
    spinNanoseconds(spinNs.load(std::memory_order_relaxed));
    FakeClock::advance(fakeTicks.load(std::memory_order_relaxed));
    blocks.fetch_add(1, std::memory_order_relaxed);
}

void CostEffect::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    for (int c = 0; c < 2; ++c)
        for (unsigned i = 0; i < frames; ++i)
            out[c][i] = accumulate ? out[c][i] + in[c][i] : in[c][i];
    spinNanoseconds(spinNs.load(std::memory_order_relaxed));
    FakeClock::advance(fakeTicks.load(std::memory_order_relaxed));
}

}  // namespace orvane::test
