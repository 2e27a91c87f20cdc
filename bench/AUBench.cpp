// Benchmark of hosted Audio Units: the project's test instrument (a sine per
// held note, eight held at a time) into its gain effect, rendered offline
// through the engine's graph (level meters on, as after initialisation, and
// off), and by a bare loop that renders the same two components through the
// component layer directly, and through the two AU modules alone, at 512 and
// 64 frames, in alternating rounds; the best round of each is compared.
// The profile mode renders one second of audio at one block size through the
// engine, the modules alone and the bare loop, each in a function of its own,
// for counting instructions with valgrind --tool=callgrind.
//
// Usage: orvane_bench_au
//        orvane_bench_au profile FRAMES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OfflineGraph.h"
#include "OrvaneEngineManager.h"
#include "OverheadRounds.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/Services.h"
#include "graph/GraphManager.h"
#include "modules/AUModule.h"
#include "modules/DSPInfo.h"
#include "platform/audiounit/AudioComponent.h"
#include "support/TestContext.h"

using namespace orvane;
using namespace orvane::platform;

namespace {

constexpr int kRounds = 5;
constexpr int kVoices = 8;
constexpr uint32_t kMaker = OV_FOUR_CC('O', 'r', 'v', 'n');
constexpr uint32_t kSine = OV_FOUR_CC('S', 'i', 'n', 'e');
constexpr uint32_t kGain = OV_FOUR_CC('G', 'a', 'i', 'n');

// The schedule both sides play: a chord of eight keys every 20 blocks, released 10 blocks later.
int chordAt(long block, uint8_t& status)
{
    // With block 0 the chord starts, with block 10 it is released and with block 20 the next one
    // starts. On the other blocks the result is 0 and status stays as it was, so the callers'
    // loops send nothing.
    if (block % 20 == 0)
        status = 0x90;
    else if (block % 20 == 10)
        status = 0x80;
    else
        return 0;
    return kVoices;
}
// The integer division gives the same keys for a whole span of 20 blocks, so the release at block
// 30 hits the keys pressed at block 20: voice 2 gets 48 + 1 + 6 = 55 both times. The highest key
// is 48 + 11 + 21 = 80, within the MIDI range.
uint8_t keyOf(long block, int voice) { return static_cast<uint8_t>(48 + (block / 20) % 12 + 3 * voice); }

// ------------------------------------------------------------ the bare loop

// One stereo component with buffers of its own.
struct BareUnit {
    // Owned by this struct. It may be set even when open() fails, and the destructor then still
    // disposes of it.
    AudioUnit unit = nullptr;
    // Receives the unit's output; BareChain::pull() reads the instrument's copy as the effect's
    // input.
    std::vector<float> channels[2];
    // Backing store for list, since AudioBufferList declares room for a single buffer and two are
    // needed.
    std::vector<uint8_t> listBytes;
    AudioBufferList* list = nullptr;

    // Sets the format, the input callback and the largest block before AudioUnitInitialize,
    // because the unit allocates for them there. A null input means a unit without an input side,
    // as for the instrument.
    bool open(uint32_t type, uint32_t subtype, double rate, int frames, AURenderCallbackStruct* input)
    {
        const AudioComponentDescription description{type, subtype, kMaker, 0, 0};
        AudioComponent component = AudioComponentFindNext(nullptr, &description);
        if (component == nullptr || AudioComponentInstanceNew(component, &unit) != noErr)
            return false;
        // Non-interleaved, so the sizes describe a single channel: 4 bytes per frame and packet
        // although there are 2 channels.
        AudioStreamBasicDescription format{rate, kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                               kAudioFormatFlagIsNonInterleaved,
                                           4, 1, 4, 2, 32, 0};
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof(format));
        if (input != nullptr) {
            AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                 sizeof(format));
            AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, input,
                                 sizeof(*input));
        }
        const uint32_t maxFrames = static_cast<uint32_t>(frames);
        AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                             sizeof(maxFrames));
        if (AudioUnitInitialize(unit) != noErr)
            return false;
        // Sized once for the largest block, so render() allocates nothing here and the data
        // pointers stay put.
        for (auto& channel : channels)
            channel.assign(static_cast<size_t>(frames), 0.0f);
        listBytes.assign(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer), 0);
        list = reinterpret_cast<AudioBufferList*>(listBytes.data());
        return true;
    }
    ~BareUnit()
    {
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }
    // Renders one block into channels. It needs a successful open() and no more frames than were
    // given there.
    void render(const AudioTimeStamp& stamp, int frames)
    {
        // Filled in anew for each block, since a unit may change the sizes or data pointers of the
        // list it is handed. At 512 frames each buffer is 2048 bytes.
        list->mNumberBuffers = 2;
        for (int c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer{1, static_cast<uint32_t>(frames) * 4, channels[c].data()};
        AudioUnitRenderActionFlags flags = 0;
        AudioUnitRender(unit, &flags, &stamp, 0, static_cast<uint32_t>(frames), list);
    }
};

// The instrument into the effect, called directly; the effect pulls the
// instrument's output through its input callback.
class BareChain {
public:
    BareChain(double rate, int frames) : _frames(frames)
    {
        // The effect keeps this pointer for its callback, so the chain must stay at its address
        // after construction.
        AURenderCallbackStruct input{&BareChain::pull, this};
        _ok = _synth.open(kAudioUnitType_MusicDevice, kSine, rate, frames, nullptr) &&
              _effect.open(kAudioUnitType_Effect, kGain, rate, frames, &input);
        // Only the sample time is declared valid; the other clock fields remain zero.
        _stamp.mFlags = kAudioTimeStampSampleTimeValid;
    }
    bool ok() const { return _ok; }

    // The order matters: the notes go in first, then the instrument renders, and only then the
    // effect, whose pull() copies what the instrument has just left in its channels. Swapping the
    // two renders would feed the effect the previous block.
    void render(long block)
    {
        uint8_t status = 0;
        for (int v = 0, n = chordAt(block, status); v < n; ++v)
            MusicDeviceMIDIEvent(_synth.unit, status, keyOf(block, v), 100, 0);
        _synth.render(_stamp, _frames);
        _effect.render(_stamp, _frames);
        // Advanced after both renders, so instrument and effect see the same time within a block
        // and a continuous one across blocks.
        _stamp.mSampleTime += _frames;
    }

private:
    // Copies the finished instrument block instead of rendering it on demand. At most two channels
    // are copied, as the source has no more.
    static OSStatus pull(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                         AudioBufferList* data)
    {
        auto* chain = static_cast<BareChain*>(self);
        for (uint32_t c = 0; c < data->mNumberBuffers && c < 2; ++c)
            std::memcpy(data->mBuffers[c].mData, chain->_synth.channels[c].data(), frames * sizeof(float));
        return noErr;
    }

    int _frames;
    bool _ok = false;
    // Members are destroyed in reverse order, so the effect goes before the instrument whose
    // buffers its callback reads.
    BareUnit _synth, _effect;
    AudioTimeStamp _stamp{};
};

// ------------------------------------------------------------ the modules alone

// The same chain through the engine's AU modules, called directly: what the
// module adds to the bare loop, without the graph around it.
class ModuleChain {
public:
    ModuleChain(int rate, int frames) : _frames(frames), _context(rate, frames)
    {
        _synth = load(kAudioUnitType_MusicDevice, kSine, 0);
        _effect = load(kAudioUnitType_Effect, kGain, 2);
        _ok = _synth && _effect;
        for (auto* pair : {&_a, &_b})
            for (auto& channel : *pair)
                channel.assign(static_cast<size_t>(frames), 0.0f);
        // Room for a whole chord, so that push_back() in the measured render() does not allocate.
        _events.reserve(kVoices);
    }
    bool ok() const { return _ok; }

    // Runs the instrument into _a and the effect from _a into _b. Both pairs are silenced first,
    // and that clearing is part of the time measured for the modules.
    void render(long block)
    {
        float* a[2] = {_a[0].data(), _a[1].data()};
        float* b[2] = {_b[0].data(), _b[1].data()};
        for (auto* pair : {&_a, &_b})
            for (auto& channel : *pair)
                std::fill(channel.begin(), channel.end(), 0.0f);
        _events.clear();
        uint8_t status = 0;
        for (int v = 0, n = chordAt(block, status); v < n; ++v)
            _events.push_back(MIDIEvent{status, keyOf(block, v), 100, 0, 0});
        _synth->processMIDIStereo(_events, nullptr, a, static_cast<unsigned>(_frames), false);
        _effect->processStereo(a, b, static_cast<unsigned>(_frames), false);
    }

private:
    // Returns a started module, or null if init() fails, in which case the module is freed here.
    // The context is handed over before init().
    std::unique_ptr<AUModule> load(uint32_t type, uint32_t subtype, int inputs)
    {
        auto module = std::make_unique<AUModule>("au", type, subtype, kMaker, "unit", inputs, 2);
        module->setContext(&_context);
        if (!module->init(&_context, _context.getDSPInfo()))
            return nullptr;
        module->start();
        return module;
    }

    int _frames;
    // Declared before the modules, which hold its address, so that it outlives them.
    test::TestContext _context;
    std::unique_ptr<AUModule> _synth, _effect;
    bool _ok = false;
    std::vector<float> _a[2], _b[2];
    std::vector<MIDIEvent> _events;
};

// ------------------------------------------------------------ the engine

class EngineChain {
public:
    EngineChain(int rate, int frames) : _engine(rate, frames, &EngineChain::process, this)
    {
        // The effect is added only if the instrument was, and to the same slot 0, so it processes
        // that instrument's output.
        _ok = add(kAudioUnitType_MusicDevice, kSine, 0, 2, true) && add(kAudioUnitType_Effect, kGain, 2, 2, false);
        _engine.start();
    }
    bool ok() const { return _ok; }
    GraphManager& graph() { return _engine.graph(); }

    void render(long block)
    {
        // Stored before the engine renders, because process() takes its place in the schedule from
        // here.
        _block = block;
        _engine.render();
    }

private:
    // Until release() the module belongs to this function, so a failed init() frees it; afterwards
    // the graph holds it.
    bool add(uint32_t type, uint32_t subtype, int inputs, int outputs, bool instrument)
    {
        auto module = std::make_unique<AUModule>("au", type, subtype, kMaker, "unit", inputs, outputs);
        module->setContext(&_engine.context());
        if (!module->init(&_engine.context(), &_engine.dsp()))
            return false;
        module->start();
        return instrument ? graph().addInstrument(0, module.release()) : graph().addEffect(0, 0, module.release());
    }

    // Called by the engine for its host data: it fills in the transport and the block's events.
    // numEvents restarts at 0 and ends at 8 on a chord or release block, otherwise at 0.
    static void process(OVMIDIEvents* events, OVSyncInfo* sync, double, int, float**, float**, float**, void* user)
    {
        auto* self = static_cast<EngineChain*>(user);
        sync->tempo = 120.0;
        sync->timeSigNumerator = 4;
        sync->timeSigDenominator = 4;
        events->numEvents = 0;
        uint8_t status = 0;
        for (int v = 0, n = chordAt(self->_block, status); v < n; ++v) {
            OVMIDIEvent& e = events->events[events->numEvents++];
            e = OVMIDIEvent{};
            e.status = status;
            e.data1 = keyOf(self->_block, v);
            e.data2 = 100;
            e.slot = 0;
        }
    }

    // Works on the process-wide GraphManager and process function, so two EngineChains must not be
    // alive at once.
    bench::OfflineGraph _engine;
    bool _ok = false;
    long _block = 0;
};

// next is advanced by reference, so a later call carries on the note schedule where the previous
// one stopped.
template <class Chain>
[[gnu::noinline]] void renderBlocks(Chain& chain, long blocks, long& next)
{
    for (long b = 0; b < blocks; ++b)
        chain.render(next++);
}

// These wrappers separate the measured blocks from the warm-up, which calls renderBlocks()
// directly and so stays out of their inclusive counts.
[[gnu::noinline]] void profileEngine(EngineChain& chain, long blocks, long& next) { renderBlocks(chain, blocks, next); }
[[gnu::noinline]] void profileModules(ModuleChain& chain, long blocks, long& next) { renderBlocks(chain, blocks, next); }
[[gnu::noinline]] void profileBare(BareChain& chain, long blocks, long& next) { renderBlocks(chain, blocks, next); }

// Under callgrind, compare the inclusive counts of profileEngine,
// profileModules and profileBare: the same blocks through each.
int profile(int frames)
{
    // Whole blocks only: 86 at 512 frames and 689 at 64.
    const long blocks = 44100 / frames;
    EngineChain engine(44100, frames);
    ModuleChain modules(44100, frames);
    BareChain bare(44100.0, frames);
    if (!engine.ok() || !modules.ok() || !bare.ok()) {
        std::printf("test components missing under %s\n", ORVANE_TEST_AU_DIR);
        return 1;
    }
    // One counter per chain, so each plays the same schedule: blocks 0 to 19 as warm-up, then the
    // profile from block 20, which starts a new chord.
    long engineNext = 0, modulesNext = 0, bareNext = 0;
    renderBlocks(engine, 20, engineNext);  // past the gains' first ramps
    renderBlocks(modules, 20, modulesNext);
    renderBlocks(bare, 20, bareNext);
    profileEngine(engine, blocks, engineNext);
    profileModules(modules, blocks, modulesNext);
    profileBare(bare, blocks, bareNext);
    std::printf("sine->gain at %d frames: %ld blocks each\n", frames, blocks);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Services::init();
    // Must come before the first chain is built, as the constructors look the components up. An
    // existing value is replaced.
    setenv("AU_PATH", ORVANE_TEST_AU_DIR, 1);
    if (argc > 2 && std::strcmp(argv[1], "profile") == 0) {
        const int status = profile(std::atoi(argv[2]));
        // The chains were locals of profile(), so the graph is already gone when the workers are
        // stopped.
        DSPWorkerThreadPool::getInstance()->terminate();
        return status;
    }
    std::printf("Engine overhead against a bare render loop of the same components (best of %d rounds,\n"
                "10 s of audio each; the test sine instrument with %d voices into the test gain effect)\n",
                kRounds, kVoices);
    bench::printOverheadHeader();
    // The block size is fixed when a chain is built, so each size gets new chains, and the old
    // graph is deleted before the next is created.
    for (int frames : {512, 64}) {
        // 861 blocks at 512 frames, 6890 at 64. measureOverhead() first runs a tenth of that, 86
        // or 689, through each chain untimed.
        const long blocks = 441000 / frames;
        EngineChain engine(44100, frames);
        BareChain bare(44100.0, frames);
        ModuleChain modules(44100, frames);
        if (!engine.ok() || !bare.ok() || !modules.ok()) {
            std::printf("test components missing under %s\n", ORVANE_TEST_AU_DIR);
            return 1;
        }
        bench::printOverheadRow(frames, bench::measureOverhead(engine, bare, modules, blocks, kRounds), blocks);
    }
    DSPWorkerThreadPool::getInstance()->terminate();
    return 0;
}
