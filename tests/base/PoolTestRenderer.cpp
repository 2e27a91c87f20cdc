/*
 * Adds each unit's constant value into the worker's buffers where a real renderer would produce
 * sound, so the sums show which units ran. Both run methods count the run and call the hook, then
 * charge the cost to the calling thread's fake clock and write. TestWorkerData owns the buffers
 * they reach through raw channel pointers; since the writes accumulate, clear has to precede a
 * block that starts from zero.
 */
#include "base/PoolTestRenderer.h"

namespace orvane::test {

namespace {
thread_local uint64_t t_fakeTicks = 0;
}

uint64_t FakeClock::now()
{
    return t_fakeTicks;
}

void FakeClock::advance(uint64_t ticks)
{
    t_fakeTicks += ticks;
}

void TestRenderer::runInstrumentWork(InstrumentWorkUnit* base, InstrumentWorkThreadData* data,
                                     unsigned frames)
{
    auto* unit = static_cast<TestInstrumentUnit*>(base);
    // Counted before the hook, so a run whose hook throws still shows here while its ticks and
    // sums stay out.
    unit->runs.fetch_add(1, std::memory_order_relaxed);
    if (unit->hook)
        unit->hook();
    FakeClock::advance(unit->cost);
    for (int c = 0; c < 2; ++c) {
        for (unsigned i = 0; i < frames; ++i) {
            data->dry[c][i] += unit->value;
            for (uint32_t b = 0; b < data->numBuses; ++b)
                data->buses[b][c][i] += unit->value;
        }
    }
}

void TestRenderer::runEffectWork(EffectBusWorkUnit* base, EffectBusWorkThreadData* data, unsigned frames)
{
    auto* unit = static_cast<TestBusUnit*>(base);
    unit->runs.fetch_add(1, std::memory_order_relaxed);
    if (unit->hook)
        unit->hook();
    FakeClock::advance(unit->cost);
    for (int c = 0; c < 2; ++c)
        for (unsigned i = 0; i < frames; ++i)
            data->out[c][i] += unit->value;
}

TestWorkerData::TestWorkerData(unsigned frames, unsigned numBuses)
    : scratch(frames), dry(frames), out(frames)
{
    for (unsigned b = 0; b < numBuses; ++b) {
        busSums.push_back(std::make_unique<StereoBlockBuffer>(frames));
        busPairs.push_back(busSums.back()->pair());
    }
    instrument.scratch = scratch.pair();
    instrument.dry = dry.pair();
    // Taken after the loop, because a growing busPairs may move its array. With no buses the
    // pointer is null and the bus loop makes no passes.
    instrument.buses = busPairs.empty() ? nullptr : busPairs.data();
    instrument.numBuses = numBuses;
    effect.out = out.pair();
}

void TestWorkerData::clear()
{
    scratch.clear();
    dry.clear();
    out.clear();
    for (auto& b : busSums)
        b->clear();
}

}  // namespace orvane::test
