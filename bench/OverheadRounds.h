#pragma once

// Measuring the engine's overhead over a bare render loop, shared by the
// plug-in benchmarks: a chain is anything with render(long block); an engine
// chain also has graph() for switching its level meters. Rounds alternate
// between the chains and the best round of each counts.

#include <algorithm>
#include <cstdio>

#include "base/PlatformTools.h"

namespace orvane::bench {

inline double nowSeconds()
{
    return getTimeMilli() / 1000.0;
}

// Wall seconds for the next blocks of chain, counting on from next.
template <class Chain>
double secondsFor(Chain& chain, long blocks, long& next)
{
    const double t0 = nowSeconds();
    for (long b = 0; b < blocks; ++b)
        chain.render(next++);
    return nowSeconds() - t0;
}

// Best seconds of a round of blocks: the engine with its meters on and off,
// the modules alone and the bare loop.
struct OverheadBest {
    double engine = 1e9, quiet = 1e9, modules = 1e9, bare = 1e9;
};

// A tenth of the blocks through each chain to warm up, then rounds of blocks.
template <class Engine, class Bare, class Modules>
OverheadBest measureOverhead(Engine& engine, Bare& bare, Modules& modules, long blocks, int rounds)
{
    long engineNext = 0, bareNext = 0, modulesNext = 0;
    secondsFor(engine, blocks / 10, engineNext);
    secondsFor(bare, blocks / 10, bareNext);
    secondsFor(modules, blocks / 10, modulesNext);
    OverheadBest best;
    for (int round = 0; round < rounds; ++round) {
        engine.graph().enableAudioStat(true);
        best.engine = std::min(best.engine, secondsFor(engine, blocks, engineNext));
        engine.graph().enableAudioStat(false);
        best.quiet = std::min(best.quiet, secondsFor(engine, blocks, engineNext));
        best.bare = std::min(best.bare, secondsFor(bare, blocks, bareNext));
        best.modules = std::min(best.modules, secondsFor(modules, blocks, modulesNext));
    }
    return best;
}

inline void printOverheadHeader()
{
    std::printf("%7s %11s %11s %11s %9s %10s %10s %10s\n", "frames", "engine us", "no meters", "modules us",
                "bare us", "overhead", "no meters", "modules");
}

// One row: microseconds per block of each and the overheads over the bare loop.
inline void printOverheadRow(int frames, const OverheadBest& best, long blocks)
{
    const double perBlock = 1e6 / static_cast<double>(blocks);
    const double engineUs = best.engine * perBlock, quietUs = best.quiet * perBlock, bareUs = best.bare * perBlock;
    const double modulesUs = best.modules * perBlock;
    std::printf("%7d %11.2f %11.2f %11.2f %9.2f %9.1f%% %9.1f%% %9.1f%%\n", frames, engineUs, quietUs, modulesUs,
                bareUs, (engineUs / bareUs - 1.0) * 100.0, (quietUs / bareUs - 1.0) * 100.0,
                (modulesUs / bareUs - 1.0) * 100.0);
}

}  // namespace orvane::bench
