// Benchmarks of hosted VST plug-ins (Debian's Kars, MVerb and 3BandEQ).
//
//   overhead: the same chain (Kars into MVerb; 3BandEQ alone) rendered offline
//             through the engine's graph (meters on and off), through the VST
//             modules alone, and by a bare loop that calls the plug-ins'
//             processReplacing directly, at 512 and 64 frames, in alternating
//             rounds; the best round of each is compared.
//   scaling:  64 slots of Kars into MVerb, 30 s at 48 kHz offline, with the
//             workers off, with the default worker count and with any counts
//             given: real-time factor and speed-up, beside the same 64 chains
//             called directly by as many plain threads (the machine's ceiling).
//   profile:  each chain once, a fixed number of blocks through the engine and
//             through the bare loop, in functions of their own, for counting
//             instructions with valgrind --tool=callgrind (repeatable on a
//             loaded machine, where wall time is not).
//
// Usage: orvane_bench_vst [overhead|scaling [WORKERS...]|all]   (default all)
//        orvane_bench_vst profile kars|eq FRAMES
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OfflineGraph.h"
#include "OrvaneEngineManager.h"
#include "OverheadRounds.h"
#include "ParallelBareLoop.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/Services.h"
#include "base/VSTLoader.h"
#include "graph/GraphManager.h"
#include "modules/DSPInfo.h"
#include "modules/VSTModule.h"
#include "support/TestContext.h"

using namespace orvane;

namespace {

const std::string kKars = "/usr/lib/vst/Kars-vst.so";
const std::string kMVerb = "/usr/lib/vst/MVerb-vst.so";
const std::string kEQ = "/usr/lib/vst/3BandEQ-vst.so";
constexpr int kRounds = 5;

// The note schedule both sides play: a new key every 20 blocks, released 10 blocks later.
bool noteAt(long block, uint8_t& status, uint8_t& key)
{
    if (block % 20 == 0) {
        status = 0x90;
        key = static_cast<uint8_t>(48 + (block / 20) % 24);
        return true;
    }
    if (block % 20 == 10) {
        status = 0x80;
        key = static_cast<uint8_t>(48 + (block / 20) % 24);
        return true;
    }
    return false;
}

// ------------------------------------------------------------ the bare loop

VstIntPtr bareHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

struct BarePlugin {
    AEffect* effect = nullptr;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;

    bool open(const std::string& path, float rate, int frames)
    {
        const VSTBundleOpening opening = openVSTBundle(path);
        if (opening.failure != VSTOpenFailure::None ||
            createVSTEffect(opening, &bareHost, effect) != VSTEffectCheck::Valid)
            return false;
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, rate);
        effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        in.assign(static_cast<size_t>(effect->numInputs), std::vector<float>(static_cast<size_t>(frames)));
        out.assign(static_cast<size_t>(effect->numOutputs), std::vector<float>(static_cast<size_t>(frames)));
        for (auto& c : in)
            inPtr.push_back(c.data());
        for (auto& c : out)
            outPtr.push_back(c.data());
        return true;
    }
    void close()
    {
        if (effect == nullptr)
            return;
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
    }
    void process(int frames) { effect->processReplacing(effect, inPtr.data(), outPtr.data(), frames); }
};

// Kars into MVerb (or 3BandEQ on a constant signal) called directly.
class BareChain {
public:
    BareChain(bool instrumentChain, float rate, int frames) : _instrument(instrumentChain), _frames(frames)
    {
        if (_instrument)
            _ok = _kars.open(kKars, rate, frames) && _reverb.open(kMVerb, rate, frames);
        else
            _ok = _reverb.open(kEQ, rate, frames);
        _events.numEvents = 0;
        _events.events[0] = reinterpret_cast<VstEvent*>(&_midi);
        _midi.type = kVstMidiType;
        _midi.byteSize = sizeof(VstMidiEvent);
        _signal.assign(static_cast<size_t>(frames), 0.25f);
    }
    ~BareChain()
    {
        _kars.close();
        _reverb.close();
    }
    bool ok() const { return _ok; }

    void render(long block)
    {
        if (_instrument) {
            uint8_t status = 0, key = 0;
            if (noteAt(block, status, key)) {
                _midi.midiData[0] = static_cast<char>(status);
                _midi.midiData[1] = static_cast<char>(key);
                _midi.midiData[2] = 100;
                _events.numEvents = 1;
                _kars.effect->dispatcher(_kars.effect, effProcessEvents, 0, 0, &_events, 0.0f);
            }
            _kars.process(_frames);
            std::memcpy(_reverb.in[0].data(), _kars.out[0].data(), static_cast<size_t>(_frames) * sizeof(float));
        } else {
            for (auto& channel : _reverb.in)
                std::memcpy(channel.data(), _signal.data(), static_cast<size_t>(_frames) * sizeof(float));
        }
        _reverb.process(_frames);
    }

private:
    bool _instrument;
    int _frames;
    bool _ok = false;
    BarePlugin _kars, _reverb;
    struct {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[1];
    } _events{};
    VstMidiEvent _midi{};
    std::vector<float> _signal;
};

// ------------------------------------------------------------ the modules alone

// The same chain through the engine's VST modules, called directly: what the
// module adds to the bare loop, without the graph around it.
class ModuleChain {
public:
    ModuleChain(bool instrumentChain, int rate, int frames)
        : _instrument(instrumentChain), _frames(frames), _context(rate, frames)
    {
        if (_instrument) {
            _first = load(kKars);
            _second = load(kMVerb);
            _ok = _first && _second;
        } else {
            _second = load(kEQ);
            _ok = _second != nullptr;
        }
        for (auto* pair : {&_a, &_b, &_signal})
            for (auto& channel : *pair)
                channel.assign(static_cast<size_t>(frames), pair == &_signal ? 0.25f : 0.0f);
        _events.reserve(1);
    }
    bool ok() const { return _ok; }

    void render(long block)
    {
        float* a[2] = {_a[0].data(), _a[1].data()};
        float* b[2] = {_b[0].data(), _b[1].data()};
        float* signal[2] = {_signal[0].data(), _signal[1].data()};
        for (auto* pair : {&_a, &_b})
            for (auto& channel : *pair)
                std::fill(channel.begin(), channel.end(), 0.0f);
        if (_instrument) {
            _events.clear();
            uint8_t status = 0, key = 0;
            if (noteAt(block, status, key))
                _events.push_back(MIDIEvent{status, key, 100, 0, 0});
            _first->processMIDIStereo(_events, nullptr, a, static_cast<unsigned>(_frames), false);
            _second->processStereo(a, b, static_cast<unsigned>(_frames), false);
        } else {
            _second->processStereo(signal, b, static_cast<unsigned>(_frames), false);
        }
    }

private:
    std::unique_ptr<VSTModule> load(const std::string& path)
    {
        auto module = std::make_unique<VSTModule>("0", path, path);
        if (!module->init(&_context, _context.getDSPInfo()))
            return nullptr;
        module->start();
        return module;
    }

    bool _instrument;
    int _frames;
    test::TestContext _context;
    std::unique_ptr<VSTModule> _first, _second;
    bool _ok = false;
    std::vector<float> _a[2], _b[2], _signal[2];
    std::vector<MIDIEvent> _events;
};

// ------------------------------------------------------------ the engine

// The graph of the engine, offline, with its own host process function that
// plays the note schedule to every instrument slot (or the constant signal
// into the master strip for the effect-only chain).
class EngineChain {
public:
    EngineChain(bool instrumentChain, int slots, int rate, int frames)
        : _instrument(instrumentChain), _slots(slots), _engine(rate, frames, &EngineChain::process, this)
    {
        _ok = true;
        for (int slot = 0; slot < slots && _ok; ++slot) {
            if (_instrument)
                _ok = add(slot, kKars, true) && add(slot, kMVerb, false);
            else
                _ok = add(-1, kEQ, false);
        }
        _engine.start();
    }
    bool ok() const { return _ok; }
    GraphManager& graph() { return _engine.graph(); }

    void render(long block)
    {
        _block = block;
        _engine.render();
    }

private:
    bool add(int slot, const std::string& path, bool instrument)
    {
        auto module = std::make_unique<VSTModule>("0", path, path);
        if (!module->init(&_engine.context(), &_engine.dsp()))
            return false;
        module->start();
        return instrument ? graph().addInstrument(slot, module.release()) : graph().addEffect(slot, 0, module.release());
    }

    static void process(OVMIDIEvents* events, OVSyncInfo* sync, double, int frames, float**, float** mixA,
                        float**, void* user)
    {
        auto* self = static_cast<EngineChain*>(user);
        sync->tempo = 120.0;
        sync->timeSigNumerator = 4;
        sync->timeSigDenominator = 4;
        events->numEvents = 0;
        uint8_t status = 0, key = 0;
        if (self->_instrument && noteAt(self->_block, status, key)) {
            for (int slot = 0; slot < self->_slots; ++slot) {
                OVMIDIEvent& e = events->events[events->numEvents++];
                e = OVMIDIEvent{};
                e.status = status;
                e.data1 = key;
                e.data2 = 100;
                e.slot = slot;
            }
        }
        if (!self->_instrument)
            for (int c = 0; c < 2; ++c)
                std::fill(mixA[c], mixA[c] + frames, 0.25f);
    }

    bool _instrument;
    int _slots;
    bench::OfflineGraph _engine;
    bool _ok = false;
    long _block = 0;
};

using bench::secondsFor;

void overhead()
{
    std::printf("Engine overhead against a bare processReplacing loop (best of %d rounds, 10 s of audio each;\n"
                "the engine with its level meters on, as after initialisation, and off, as kOV_Engine_AudioStat_Enable 0 leaves it)\n",
                kRounds);
    std::printf("%-16s ", "chain");
    bench::printOverheadHeader();
    for (bool instrumentChain : {true, false}) {
        const char* chain = instrumentChain ? "Kars->MVerb" : "3BandEQ";
        for (int frames : {512, 64}) {
            const long blocks = 441000 / frames;
            EngineChain engine(instrumentChain, 1, 44100, frames);
            BareChain bare(instrumentChain, 44100.0f, frames);
            ModuleChain modules(instrumentChain, 44100, frames);
            if (!engine.ok() || !bare.ok() || !modules.ok()) {
                std::printf("%-16s plug-ins missing\n", chain);
                continue;
            }
            const bench::OverheadBest best = bench::measureOverhead(engine, bare, modules, blocks, kRounds);
            std::printf("%-16s ", chain);
            bench::printOverheadRow(frames, best, blocks);
        }
    }
}

template <class Chain>
[[gnu::noinline]] void renderBlocks(Chain& chain, long blocks, long& next)
{
    for (long b = 0; b < blocks; ++b)
        chain.render(next++);
}

[[gnu::noinline]] void profileEngine(EngineChain& chain, long blocks, long& next) { renderBlocks(chain, blocks, next); }
[[gnu::noinline]] void profileBare(BareChain& chain, long blocks, long& next) { renderBlocks(chain, blocks, next); }

// One chain at one block size: under callgrind, compare the inclusive counts
// of profileEngine and profileBare, the same blocks through both.
void profile(bool instrumentChain, int frames)
{
    const long blocks = 44100 / frames;  // one second of audio
    EngineChain engine(instrumentChain, 1, 44100, frames);
    BareChain bare(instrumentChain, 44100.0f, frames);
    if (!engine.ok() || !bare.ok()) {
        std::printf("plug-ins missing\n");
        return;
    }
    long engineNext = 0, bareNext = 0;
    renderBlocks(engine, 20, engineNext);  // past the gains' first ramps
    renderBlocks(bare, 20, bareNext);
    profileEngine(engine, blocks, engineNext);
    profileBare(bare, blocks, bareNext);
    std::printf("%s at %d frames: %ld blocks each\n", instrumentChain ? "Kars->MVerb" : "3BandEQ", frames, blocks);
}

// Seconds for the scaling graph with that many workers (0: off, kDefaultWorkers:
// the default count); workers receives the count the graph started.
constexpr int kScalingSlots = 64;
constexpr int kScalingRate = 48000;
constexpr int kScalingFrames = 512;
constexpr long kScalingWarmBlocks = 200;  // loads and rebalancing settle
constexpr unsigned kDefaultWorkers = ~0u;
// Rounds alternate between the engine and the bare threads; the best of each
// counts. ORVANE_SCALING_ROUNDS changes their number.
int scalingRounds()
{
    const char* rounds = std::getenv("ORVANE_SCALING_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3;
}

// The least and most a worker was busy per block, in microseconds, from the
// workers' smoothed loads (fractions of a real-time block).
struct WorkerBusy {
    double least = 0.0, most = 0.0;
};

void readWorkerBusy(GraphManager& graph, unsigned workers, WorkerBusy& busy)
{
    float loads[DSPWorkerThreadPool::kMaxWorkers] = {};
    graph.getMPCPUUsage(loads);
    const double blockUs = 1e6 * kScalingFrames / kScalingRate / 0.9998;  // the smoothing settles at 0.9998 x
    busy.least = busy.most = loads[0] * blockUs;
    for (unsigned i = 1; i < workers && i < DSPWorkerThreadPool::kMaxWorkers; ++i) {
        busy.least = std::min(busy.least, loads[i] * blockUs);
        busy.most = std::max(busy.most, loads[i] * blockUs);
    }
}

double engineScalingSeconds(unsigned requested, long blocks, unsigned& workers, WorkerBusy& busy)
{
    EngineChain engine(true, kScalingSlots, kScalingRate, kScalingFrames);
    if (!engine.ok())
        return -1.0;
    if (requested != 0 && !engine.graph().enableMPThreads(true, requested == kDefaultWorkers ? 0 : requested))
        return -1.0;
    workers = engine.graph().getMPThreadsCount();
    long next = 0;
    secondsFor(engine, kScalingWarmBlocks, next);
    const double seconds = secondsFor(engine, blocks, next);
    if (workers != 0)
        readWorkerBusy(engine.graph(), workers, busy);
    engine.graph().enableMPThreads(false, 0);
    return seconds;
}

// The scaling graph's 64 chains with and without the workers, beside the same
// chains called directly by as many plain threads (bench/ParallelBareLoop.h).
// counts: worker counts to measure besides 0 and the default.
void scaling(const std::vector<unsigned>& counts)
{
    const long blocks = 30L * kScalingRate / kScalingFrames;
    std::printf("\n%d slots of Kars into MVerb, 30 s at 48 kHz offline; the engine beside the bare chains\n"
                "split over as many plain threads meeting at a barrier every block (best of %d rounds)\n",
                kScalingSlots, scalingRounds());
    std::vector<std::unique_ptr<BareChain>> bare;
    for (int i = 0; i < kScalingSlots; ++i) {
        bare.push_back(std::make_unique<BareChain>(true, static_cast<float>(kScalingRate), kScalingFrames));
        if (!bare.back()->ok()) {
            std::printf("plug-ins missing\n");
            return;
        }
    }
    std::vector<unsigned> requests{0, kDefaultWorkers};
    requests.insert(requests.end(), counts.begin(), counts.end());
    std::printf("%-8s %8s %10s %9s %9s %10s %9s %9s\n", "workers", "threads", "engine s", "realtime",
                "speed-up", "bare s", "speed-up", "engine/bare");
    double engineSingle = 0.0, bareSingle = 0.0;
    unsigned defaultWorkers = 0;
    for (unsigned requested : requests) {
        unsigned workers = 0;
        double engineSeconds = 1e9, bareSeconds = 1e9;
        WorkerBusy busy;  // of the best engine round
        for (int round = 0; round < scalingRounds(); ++round) {
            WorkerBusy roundBusy;
            const double seconds = engineScalingSeconds(requested, blocks, workers, roundBusy);
            if (seconds < 0.0) {
                std::printf("plug-ins missing or workers could not be switched on\n");
                return;
            }
            if (seconds < engineSeconds)
                busy = roundBusy;
            engineSeconds = std::min(engineSeconds, seconds);
            bareSeconds = std::min(bareSeconds, bench::parallelSeconds(bare, workers + 1, kScalingWarmBlocks, blocks));
        }
        if (requested == 0) {
            engineSingle = engineSeconds;
            bareSingle = bareSeconds;
        }
        if (requested == kDefaultWorkers)
            defaultWorkers = workers;
        std::printf("%-8u %8u %10.2f %8.1fx %8.2fx %10.2f %8.2fx %10.2f\n", workers, workers + 1, engineSeconds,
                    30.0 / engineSeconds, engineSingle / engineSeconds, bareSeconds, bareSingle / bareSeconds,
                    engineSeconds / bareSeconds);
        if (workers != 0)
            std::printf("%-8s each worker busy %.0f to %.0f us of the engine's %.0f us per block\n", "",
                        busy.least, busy.most, 1e6 * engineSeconds / static_cast<double>(blocks));
    }
    std::printf("default: %u workers, %u rendering threads (physical cores %u); target speed-up >= %.2f\n",
                defaultWorkers, defaultWorkers + 1, Services::physicalCores,
                0.6 * std::min<double>(defaultWorkers + 1, Services::physicalCores));
}

}  // namespace

int main(int argc, char** argv)
{
    Services::init();
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which == "overhead" || which == "all")
        overhead();
    if (which == "scaling" || which == "all") {
        std::vector<unsigned> counts;
        for (int i = 2; which == "scaling" && i < argc; ++i)
            counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
        scaling(counts);
    }
    if (which == "profile" && argc > 3)
        profile(std::string(argv[2]) == "kars", std::atoi(argv[3]));
    DSPWorkerThreadPool::getInstance()->terminate();
    return 0;
}
