// Benchmarks of the DSP worker pool and of the graph's render spread over it.
//
//   EmptyBarrier/<impl>/workers:W      one block of two phases with empty units,
//                                      the pool against the straightforward
//                                      condition-variable protocol ("Baseline")
//   IdleWorkers/workers:W              one block of a graph with nothing to
//                                      spread (no unit on any worker), rendered
//                                      offline; counters: extra_us = the audio
//                                      thread's cost over workers off, cpu =
//                                      the process's processor time per block
//                                      over the audio thread's
//   GraphRender/frames:F/workers:W/us:C  one block of the whole graph with 28
//                                      instruments of C microseconds each;
//                                      counters: speedup against workers off,
//                                      late = workers that missed a deadline
//
// Every benchmark reports the wall time of one block; repetitions give medians.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "BaselineWakePool.h"
#include "OrvaneEngineManager.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/Services.h"
#include "graph/GraphManager.h"
#include "graph/WorkSpreadingTestModules.h"
#include "modules/DSPInfo.h"
#include "platform/threads/Scheduling.h"
#include "support/TestContext.h"

using namespace orvane;

namespace {

constexpr int kInstruments = 28;
constexpr int kSendBuses = 4;
constexpr int kWarmUpBlocks = 300;

// ---------------------------------------------------------------- the barrier

void EmptyBarrierPool(benchmark::State& state)
{
    DSPWorkerThreadPool pool;
    const auto workers = static_cast<uint32_t>(state.range(0));
    pool.initialize(workers);
    pool.setDSPInfo(44100.0, 512.0);
    pool.setThreadPriority();  // as the audio device's first callback does
    // One empty unit each: a worker without units takes no part in a phase.
    std::vector<InstrumentWorkUnit> units(workers);
    for (uint32_t w = 0; w < workers; ++w)
        pool.assignInstrumentWork(&units[w], static_cast<int32_t>(w));
    for (auto _ : state) {
        pool.beginBlock();
        pool.runInstrumentWorkers(512);
        pool.waitForWorkCompletion();
        pool.runEffectBusWorkers(512);
        pool.waitForWorkCompletion();
    }
    state.counters["late"] = static_cast<double>(pool.getLateCount());
    pool.terminate();
}

void EmptyBarrierBaseline(benchmark::State& state)
{
    bench::BaselineWakePool pool(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        pool.runPhase(512);
        pool.waitForWorkCompletion();
        pool.runPhase(512);
        pool.waitForWorkCompletion();
    }
}

// ---------------------------------------------------------------- the graph

// The graph with 28 instruments of one cost, each sending into one of four
// buses, rendered offline so that no block's work is ever dropped.
class BenchGraph {
public:
    BenchGraph(unsigned frames, uint64_t costNs) : _context(44100, static_cast<int>(frames)), _dsp(44100, static_cast<int>(frames))
    {
        _dsp._offline = true;
        _graph = GraphManager::getInstance();
        _graph->init(kSendBuses, 2, &_context, &_dsp, false);
        for (int slot = 0; slot < kInstruments; ++slot) {
            _graph->addInstrument(slot, new test::CostInstrument(static_cast<float>(slot % 7 + 1), costNs));
            _graph->setInstrumentSendGain(slot, GraphManager::kSendBusBase + slot % kSendBuses, 1.0f);
        }
        _left.assign(frames, 0.0f);
        _right.assign(frames, 0.0f);
        _frames = frames;
    }
    ~BenchGraph() { GraphManager::deleteInstance(); }

    void render()
    {
        std::fill(_left.begin(), _left.end(), 0.0f);
        std::fill(_right.begin(), _right.end(), 0.0f);
        float* out[2] = {_left.data(), _right.data()};
        _graph->runGraphStereo(nullptr, out, _frames, nullptr, true, nullptr, nullptr, nullptr);
    }
    GraphManager& graph() { return *_graph; }

private:
    test::TestContext _context;
    DSPInfo _dsp;
    GraphManager* _graph;
    std::vector<float> _left, _right;
    unsigned _frames = 0;
};

// Seconds per block with the workers off, measured once per frames and cost.
double singleThreadBlock(unsigned frames, uint64_t costNs)
{
    static std::map<std::pair<unsigned, uint64_t>, double> measured;
    auto found = measured.find({frames, costNs});
    if (found != measured.end())
        return found->second;
    BenchGraph bench(frames, costNs);
    for (int b = 0; b < 20; ++b)
        bench.render();
    const int blocks = costNs > 0 ? 100 : 20000;
    const double t0 = getTimeMilli();
    for (int b = 0; b < blocks; ++b)
        bench.render();
    const double seconds = (getTimeMilli() - t0) / 1000.0 / blocks;
    measured[{frames, costNs}] = seconds;
    return seconds;
}

void GraphRender(benchmark::State& state)
{
    const auto frames = static_cast<unsigned>(state.range(0));
    const auto workers = static_cast<uint32_t>(state.range(1));
    const auto costNs = static_cast<uint64_t>(state.range(2)) * 1000u;
    const double single = singleThreadBlock(frames, costNs);

    BenchGraph bench(frames, costNs);
    if (workers > 0 && !bench.graph().enableMPThreads(true, workers)) {
        state.SkipWithError("workers could not be switched on");
        return;
    }
    DSPWorkerThreadPool::getInstance()->setThreadPriority();
    // Let the smoothed loads and the rebalancing settle.
    for (int b = 0; b < (workers > 0 ? kWarmUpBlocks : 20); ++b)
        bench.render();
    const uint64_t lateBefore = DSPWorkerThreadPool::getInstance()->getLateCount();
    const double t0 = getTimeMilli();
    int64_t blocks = 0;
    for (auto _ : state) {
        bench.render();
        ++blocks;
    }
    const double perBlock = (getTimeMilli() - t0) / 1000.0 / static_cast<double>(blocks);
    state.counters["speedup"] = single / perBlock;
    state.counters["late"] = static_cast<double>(DSPWorkerThreadPool::getInstance()->getLateCount() - lateBefore);
}

// ------------------------------------------------------------ idle workers

double processorSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The graph with send bus 0 only (it stays on the audio thread) and no
// instruments: worker rendering on gives the workers nothing.
void IdleWorkers(benchmark::State& state)
{
    const auto workers = static_cast<uint32_t>(state.range(0));
    constexpr unsigned kFrames = 512;
    test::TestContext context(44100, kFrames);
    DSPInfo dsp(44100, kFrames);
    dsp._offline = true;
    GraphManager* graph = GraphManager::getInstance();
    graph->init(1, 2, &context, &dsp, false);
    std::vector<float> left(kFrames), right(kFrames);
    float* out[2] = {left.data(), right.data()};
    auto render = [&] { graph->runGraphStereo(nullptr, out, kFrames, nullptr, true, nullptr, nullptr, nullptr); };
    auto measure = [&](int blocks) {
        const double wall0 = getTimeMilli();
        for (int b = 0; b < blocks; ++b)
            render();
        return (getTimeMilli() - wall0) / 1000.0 / blocks;
    };
    graph->enableMPThreads(false, 0);
    for (int b = 0; b < 200; ++b)
        render();
    const double off = measure(20000);
    if (workers > 0 && !graph->enableMPThreads(true, workers)) {
        state.SkipWithError("workers could not be switched on");
        GraphManager::deleteInstance();
        return;
    }
    for (int b = 0; b < 200; ++b)
        render();
    const double process0 = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread0 = processorSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double wall0 = getTimeMilli();
    int64_t blocks = 0;
    for (auto _ : state) {
        render();
        ++blocks;
    }
    const double perBlock = (getTimeMilli() - wall0) / 1000.0 / static_cast<double>(blocks);
    const double thread = processorSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    const double process = processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    state.counters["extra_us"] = (perBlock - off) * 1e6;
    state.counters["cpu"] = thread > 0.0 ? process / thread : 0.0;
    GraphManager::deleteInstance();
}

void registerBenchmarks()
{
    const uint32_t cores = Services::physicalCores;
    const int maxWorkers = static_cast<int>(cores > 15 ? 14 : (cores > 1 ? cores - 1 : 1));
    for (int w = 0; w <= 14; ++w) {
        benchmark::RegisterBenchmark("EmptyBarrier/Pool", EmptyBarrierPool)
            ->ArgName("workers")->Arg(w)->UseRealTime()->Unit(benchmark::kMicrosecond)
            ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
        benchmark::RegisterBenchmark("EmptyBarrier/Baseline", EmptyBarrierBaseline)
            ->ArgName("workers")->Arg(w)->UseRealTime()->Unit(benchmark::kMicrosecond)
            ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
    }
    for (int w : {0, 1, 4, 14})
        benchmark::RegisterBenchmark("IdleWorkers", IdleWorkers)
            ->ArgName("workers")->Arg(w)->UseRealTime()->Unit(benchmark::kMicrosecond)
            ->Repetitions(3)->ReportAggregatesOnly(true)->MinTime(0.2);
    for (int frames : {64, 256, 512}) {
        for (int cost : {0, 200}) {
            for (int w = 0; w <= 14; ++w) {
                if (w > maxWorkers && w != 14)
                    continue;
                benchmark::RegisterBenchmark("GraphRender", GraphRender)
                    ->ArgNames({"frames", "workers", "us"})->Args({frames, w, cost})
                    ->UseRealTime()->Unit(benchmark::kMicrosecond)
                    ->Repetitions(3)->ReportAggregatesOnly(true)->MinTime(cost > 0 ? 0.3 : 0.1);
            }
        }
    }
}

}  // namespace

// With ORVANE_BENCH_REALTIME=1 the benchmark's thread, the audio thread here,
// runs under SCHED_RR at the priority the engine's own threads get, so that
// other load on the machine does not stand between it and the workers.
void becomeRealTime()
{
    const char* on = std::getenv("ORVANE_BENCH_REALTIME");
    if (on == nullptr || std::string(on) != "1")
        return;
    const int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR);
    const platform::ThreadScheduling rr{SCHED_RR, lo + (hi - lo) * 60 / 100};
    if (platform::applyCurrentThreadScheduling(rr) != 0)
        std::fprintf(stderr, "real-time scheduling refused; running without it\n");
}

int main(int argc, char** argv)
{
    Services::init();
    becomeRealTime();
    benchmark::Initialize(&argc, argv);
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GraphManager::deleteInstance();
    DSPWorkerThreadPool::getInstance()->terminate();
    return 0;
}
