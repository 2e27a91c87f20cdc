// Benchmarks of hosted VST plug-ins (Debian's Kars, MVerb and 3BandEQ).
//
//   overhead: the same chain (Kars into MVerb; 3BandEQ alone) rendered offline
//             through the engine's graph (meters on and off), through the VST
//             modules alone, and by a bare loop that calls the plug-ins'
//             processReplacing directly, at 512 and 64 frames, in alternating
//             rounds; the best round of each is compared.
//   scaling:  64 slots of Kars into MVerb, 30 s at 48 kHz offline, with the
//             workers off and with the default worker count: real-time factor
//             and speed-up.
//   profile:  each chain once, a fixed number of blocks through the engine and
//             through the bare loop, in functions of their own, for counting
//             instructions with valgrind --tool=callgrind (repeatable on a
//             loaded machine, where wall time is not).
//
// Usage: orvane_bench_vst [overhead|scaling|all]   (default all)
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

void scaling()
{
    constexpr int kSlots = 64;
    constexpr int kRate = 48000;
    constexpr int kFrames = 512;
    const long blocks = 30L * kRate / kFrames;
    std::printf("\n%d slots of Kars into MVerb, 30 s at 48 kHz offline\n", kSlots);
    std::printf("%-10s %10s %10s %10s\n", "workers", "seconds", "realtime", "speed-up");
    double single = 0.0;
    for (bool workers : {false, true}) {
        EngineChain engine(true, kSlots, kRate, kFrames);
        if (!engine.ok()) {
            std::printf("plug-ins missing\n");
            return;
        }
        if (workers && !engine.graph().enableMPThreads(true, 0)) {
            std::printf("workers could not be switched on\n");
            return;
        }
        long next = 0;
        secondsFor(engine, 200, next);  // loads and rebalancing settle
        const double seconds = secondsFor(engine, blocks, next);
        if (!workers)
            single = seconds;
        const unsigned count = workers ? engine.graph().getMPThreadsCount() : 0;
        std::printf("%-10u %10.2f %9.1fx %9.2fx\n", count, seconds, 30.0 / seconds, single / seconds);
        if (workers)
            std::printf("rendering threads: %u (physical cores %u); target speed-up >= %.2f\n", count + 1,
                        Services::physicalCores,
                        0.6 * std::min<double>(count + 1, Services::physicalCores));
        engine.graph().enableMPThreads(false, 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Services::init();
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which == "overhead" || which == "all")
        overhead();
    if (which == "scaling" || which == "all")
        scaling();
    if (which == "profile" && argc > 3)
        profile(std::string(argv[2]) == "kars", std::atoi(argv[3]));
    DSPWorkerThreadPool::getInstance()->terminate();
    return 0;
}
