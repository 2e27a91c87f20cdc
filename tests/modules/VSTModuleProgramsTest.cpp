// Presets and chunks of hosted VST plug-ins as fxp and fxb blocks: the
// project's test plug-in in its regular and chunk forms, and Debian's
// packaged plug-ins saved and restored into fresh instances.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "modules/VSTBank.h"
#include "support/BigEndianWords.h"
#include "modules/VSTModule.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/TestContext.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTPlaying.h"

namespace orvane {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned kBlock = 512;

// A module loaded in a test context.
struct Hosted {
    // The module is given a pointer to the context, so the context is declared first: it is built
    // before the module and destroyed after it.
    explicit Hosted(const std::string& path, const std::string& name = "plug")
        : context(44100, static_cast<int>(kBlock)), module(std::make_unique<VSTModule>("0", name, path))
    {
        // A failed load is kept as a flag and does not stop the constructor, because one test
        // needs a module without a plug-in.
        loaded = module->init(&context, context.getDSPInfo());
    }
    // The helpers from here to parameters() call the plug-in's own function pointers, past the
    // module, so a test can check the module's work independently. They need a plug-in that has
    // loaded.
    AEffect* effect() const { return module->getEffect(); }
    float parameter(int i) const { return effect()->getParameter(effect(), i); }
    void setParameter(int i, float v) const { effect()->setParameter(effect(), i, v); }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) const
    {
        return effect()->dispatcher(effect(), opcode, index, value, ptr, 0.0f);
    }
    std::string programName() const
    {
        // Zero-filled and far longer than the 24 characters VST allows for a program name, so a
        // plug-in that writes a longer one still has room.
        char name[128] = {};
        dispatch(effGetProgramName, 0, 0, name);
        return name;
    }
    std::vector<float> parameters() const
    {
        std::vector<float> values;
        for (int i = 0; i < effect()->numParams; ++i)
            values.push_back(parameter(i));
        return values;
    }
    // The saved block as bytes; empty when the save failed.
    Bytes save(bool chunk)
    {
        unsigned char* data = nullptr;
        int length = -1;
        const bool saved = chunk ? module->saveChunk(&data, length) : module->savePreset(&data, length);
        // A failed save holds no block, so there is nothing to end and the function leaves before
        // the End call.
        if (!saved)
            return {};
        // The block belongs to the module and is gone after the End call below, so its bytes are
        // copied out first.
        Bytes bytes(data, data + length);
        EXPECT_TRUE(chunk ? module->saveChunkEnd() : module->savePresetEnd());
        return bytes;
    }
    // Taken by value: the load gets a writable copy, and the caller can load the same block into
    // several instances.
    bool load(bool chunk, Bytes bytes)
    {
        return chunk ? module->loadChunk(bytes.data(), static_cast<int>(bytes.size()))
                     : module->loadPreset(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Renders blocks: the first holds a note on for an instrument; an effect
    // gets a 1 kHz tone. Left channel out.
    std::vector<float> render(size_t blocks)
    {
        // Seeding before each render, and before start(), lets two renders of the same state be
        // compared sample by sample.
        std::srand(7);  // Kars excites its strings with rand()
        module->start();
        std::vector<float> rendered, inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        const bool synth = (effect()->flags & effFlagsIsSynth) != 0;
        for (size_t b = 0; b < blocks; ++b) {
            // The phase comes from the sample's place in the whole render, so the tone runs on
            // without a jump: block 1 starts at sample 512. The rate must match the one given to
            // the context.
            for (size_t i = 0; i < kBlock; ++i)
                inL[i] = inR[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 *
                                                                       static_cast<double>(b * kBlock + i) / 44100.0));
            std::vector<MIDIEvent> events;
            // A single note-on for middle C at velocity 100, with no note-off, so the note is left
            // to sound through the remaining blocks.
            if (synth && b == 0) {
                MIDIEvent on;
                on.status = 0x90;
                on.data1 = 60;
                on.data2 = 100;
                events.push_back(on);
            }
            if (synth)
                module->processMIDIStereo(events, nullptr, out, kBlock, false);
            else
                module->processStereo(in, out, kBlock, false);
            rendered.insert(rendered.end(), outL.begin(), outL.end());
        }
        // One channel is kept, so 40 blocks give 40 * 512 = 20480 samples.
        module->stop();
        return rendered;
    }

    test::TestContext context;
    std::unique_ptr<VSTModule> module;
    bool loaded = false;
};

using test::beFloat;
using test::beWord;

class VSTPrograms : public ::testing::Test {
protected:
    std::string plugin(const std::string& stem) { return test::installTestVST(dir.path(), stem + ".so"); }
    test::ScratchDir dir;
};

TEST_F(VSTPrograms, RegularPresetHasTheProgramLayoutAndRestoresAFreshInstance)
{
    const std::string path = plugin("Regular-nochunks-synth-id3001");
    Hosted source(path);
    ASSERT_TRUE(source.loaded) << test::takeLastError();
    // These three values have exact binary forms, so they come through the saved floats unchanged.
    source.setParameter(0, 0.125f);
    source.setParameter(1, 0.75f);
    source.setParameter(2, 1.0f);

    unsigned char* data = nullptr;
    int length = 0;
    ASSERT_TRUE(source.module->savePreset(&data, length));
    // A header of 56 bytes, which ends with the program's name, and three parameters of four
    // bytes: 56 + 3 * 4 = 68.
    ASSERT_EQ(68, length);
    const Bytes block(data, data + length);
    EXPECT_EQ(0, std::memcmp(block.data(), "CcnK", 4));
    // The form is told by the word at offset 8: FxCk for a program of parameters, FPCh for a
    // program chunk, FxBk for a bank of programs and FBCh for a bank chunk. The words are
    // big-endian, hence the helpers.
    EXPECT_EQ(0, std::memcmp(block.data() + 8, "FxCk", 4));
    EXPECT_EQ(3001u, beWord(block, 16));
    EXPECT_EQ(1000u, beWord(block, 20));
    EXPECT_EQ(3u, beWord(block, 24));
    EXPECT_STREQ("Init", reinterpret_cast<const char*>(block.data() + 28));
    EXPECT_FLOAT_EQ(0.125f, beFloat(block, 56));
    EXPECT_FLOAT_EQ(0.75f, beFloat(block, 60));
    EXPECT_FLOAT_EQ(1.0f, beFloat(block, 64));
    EXPECT_TRUE(source.module->savePresetEnd());
    // The first call gave up the block, so the second finds none and says so.
    EXPECT_FALSE(source.module->savePresetEnd());
    EXPECT_EQ("No save data", test::takeLastError());

    Hosted fresh(path);
    ASSERT_TRUE(fresh.loaded);
    // Moves to another program first, so that the name "Init" found afterwards shows the block's
    // name was written over the current program.
    fresh.dispatch(effSetProgram, 0, 2);
    ASSERT_TRUE(fresh.load(false, block));
    EXPECT_EQ(source.parameters(), fresh.parameters());
    EXPECT_EQ("Init", fresh.programName());
}

TEST_F(VSTPrograms, ChunkPluginsRoundTripTheirProgramAndBank)
{
    const std::string path = plugin("Chunky-effect-id3002");
    Hosted source(path);
    ASSERT_TRUE(source.loaded);
    source.dispatch(effSetProgram, 0, 2);
    source.setParameter(0, 0.25f);
    source.setParameter(1, 0.875f);

    const Bytes bank = source.save(true);
    ASSERT_FALSE(bank.empty()) << test::takeLastError();
    EXPECT_EQ(0, std::memcmp(bank.data() + 8, "FBCh", 4));
    EXPECT_EQ(3002u, beWord(bank, 16));
    const Bytes preset = source.save(false);
    ASSERT_FALSE(preset.empty());
    EXPECT_EQ(0, std::memcmp(preset.data() + 8, "FPCh", 4));
    EXPECT_STREQ("Dark", reinterpret_cast<const char*>(preset.data() + 28));
    // A program chunk stores its length in the word at offset 56 and its data from offset 60 on,
    // so the length plus 60 is the whole block.
    EXPECT_EQ(beWord(preset, 56) + 60, preset.size());

    Hosted fromBank(path);
    ASSERT_TRUE(fromBank.load(true, bank)) << test::takeLastError();
    EXPECT_EQ(source.parameters(), fromBank.parameters());
    // Program 2 was selected in the source and was not selected here, so the number came back
    // inside the plug-in's bank chunk.
    EXPECT_EQ(2, fromBank.dispatch(effGetProgram));

    Hosted fromPreset(path);
    ASSERT_TRUE(fromPreset.load(false, preset)) << test::takeLastError();
    EXPECT_EQ(source.parameters(), fromPreset.parameters());
    EXPECT_EQ("Dark", fromPreset.programName());

    // A regular program is applied parameter by parameter to a chunk plug-in too.
    VSTBank regular;
    ASSERT_TRUE(regular.setSize(1, 2, true));
    // The id has to be the plug-in's own 3002; a block with another id is refused, as the failure
    // cases further down show.
    regular.getProgramFxID(3002);
    regular.setProgPresetParm(0, 0.0625f);
    regular.setProgPresetParm(1, 0.5f);
    unsigned char* raw = nullptr;
    int length = 0;
    ASSERT_TRUE(regular.saveProgramToChar(raw, length));
    // VSTBank hands the array over to its caller, who must free it, unlike the module's saves,
    // whose block the module keeps until its End call.
    std::unique_ptr<unsigned char[]> owned(raw);
    ASSERT_TRUE(fromPreset.load(false, Bytes(raw, raw + length)));
    EXPECT_EQ((std::vector<float>{0.0625f, 0.5f}), fromPreset.parameters());
}

TEST_F(VSTPrograms, RegularBankKeepsEveryProgramAndTheCurrentOne)
{
    const std::string path = plugin("Banked-nochunks-programparams-effect-id3003");
    Hosted source(path);
    ASSERT_TRUE(source.loaded);
    const char* names[] = {"Soft", "Loud", "Off"};
    for (int p = 0; p < 3; ++p) {
        // The program is selected before its name and parameters are set, since both go to the
        // current one. Program 1, for instance, becomes "Loud" with 0.2 and 0.8.
        source.dispatch(effSetProgram, 0, p);
        source.dispatch(effSetProgramName, 0, 0, const_cast<char*>(names[p]));
        source.setParameter(0, 0.1f * static_cast<float>(p + 1));
        source.setParameter(1, 1.0f - 0.1f * static_cast<float>(p + 1));
    }
    source.dispatch(effSetProgram, 0, 1);

    const Bytes bank = source.save(true);
    // A bank header of 156 bytes and three whole programs of 56 + 8 = 64 bytes each, 348 in total.
    ASSERT_EQ(156u + 3 * (56 + 2 * 4), bank.size());
    EXPECT_EQ(0, std::memcmp(bank.data() + 8, "FxBk", 4));
    // Saving steps through the programs to read them, and must leave the plug-in on the one that
    // was current before.
    EXPECT_EQ(1, source.dispatch(effGetProgram));
    // The third program starts at 156 + 2 * 64 = 284, and its name lies 28 bytes into it, at 312.
    EXPECT_STREQ("Off", reinterpret_cast<const char*>(bank.data() + 156 + 2 * 64 + 28));
    EXPECT_EQ(3003u, beWord(bank, 156 + 2 * 64 + 16));

    Hosted fresh(path);
    ASSERT_TRUE(fresh.load(true, bank));
    // The fresh instance stays on its own current program: loading a regular bank does not take
    // over the 1 that was current in the source.
    EXPECT_EQ(0, fresh.dispatch(effGetProgram));
    for (int p = 0; p < 3; ++p) {
        source.dispatch(effSetProgram, 0, p);
        fresh.dispatch(effSetProgram, 0, p);
        EXPECT_EQ(names[p], fresh.programName()) << p;
        EXPECT_EQ(source.parameters(), fresh.parameters()) << p;
    }

    // A bank with more programs and parameters than the plug-in fills what it has.
    VSTBank wide(5, 4);
    wide.setFxID(3003);
    // Each value tells its program and parameter apart: program 2 holds 0.20, 0.21, 0.22 and 0.23.
    for (int p = 0; p < 5; ++p)
        for (int i = 0; i < 4; ++i)
            wide.setProgParm(p, i, 0.01f * static_cast<float>(10 * p + i));
    unsigned char* raw = nullptr;
    int length = 0;
    ASSERT_TRUE(wide.saveBankToChar(raw, length));
    std::unique_ptr<unsigned char[]> owned(raw);
    ASSERT_TRUE(fresh.load(true, Bytes(raw, raw + length)));
    fresh.dispatch(effSetProgram, 0, 2);
    // The plug-in has two parameters, so the first two of the four arrive. The expected values
    // repeat the multiplication above, since a literal 0.2f could differ in the last bit.
    EXPECT_EQ((std::vector<float>{0.01f * 20.0f, 0.01f * 21.0f}), fresh.parameters());
}

TEST_F(VSTPrograms, FailuresNameTheirCauseAndLeaveThePluginAlone)
{
    Hosted regular(plugin("Plain-nochunks-effect-id3004"));
    // The same identity in both forms, so that only the form tells them apart.
    Hosted chunky(plugin("Chunks-effect-id3004"));
    Hosted other(plugin("Other-nochunks-effect-id3006"));
    ASSERT_TRUE(regular.loaded && chunky.loaded && other.loaded);
    const Bytes regularPreset = regular.save(false);
    const Bytes regularBank = regular.save(true);
    const Bytes chunkPreset = chunky.save(false);
    const Bytes chunkBank = chunky.save(true);
    ASSERT_FALSE(regularPreset.empty() || regularBank.empty() || chunkPreset.empty() || chunkBank.empty());
    // Starts with the right magic and then breaks off after seven bytes, far short of a header.
    const Bytes garbage = {'C', 'c', 'n', 'K', 1, 2, 3};

    // The target and the block are references to the locals above, which outlive the table. The
    // error for the caller and the logged text are listed apart because they differ in some cases.
    struct Case {
        const char* what;
        Hosted& target;
        bool chunk;
        const Bytes& block;
        const char* error;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"preset of another plug-in", other, false, regularPreset, "Preset is not made for this plugin",
         "This preset is not made for this plugin"},
        {"chunk of another plug-in", other, true, regularBank, "This chunk is not made for this plugin",
         "This chunk is not made for this plugin"},
        {"program chunk into a regular plug-in", regular, false, chunkPreset,
         "Wrong type of preset for this plugin", "Wrong type of preset for this plugin"},
        {"bank chunk into a regular plug-in", regular, true, chunkBank, "Wrong type of chunk for this plugin",
         "Wrong type of chunk for this plugin"},
        {"bank as a preset", regular, false, regularBank, "Preset could not be loaded",
         "Preset could not be loaded for this plugin"},
        {"program as a chunk", regular, true, regularPreset, "Chunk could not be loaded for this plugin",
         "Chunk could not be loaded for this plugin"},
        {"garbage preset", chunky, false, garbage, "Preset could not be loaded",
         "Preset could not be loaded for this plugin"},
        {"garbage chunk", chunky, true, garbage, "Chunk could not be loaded for this plugin",
         "Chunk could not be loaded for this plugin"},
    };
    for (const auto& c : cases) {
        // Set to a known value right before the refused load, so that the check at the end of the
        // loop shows the plug-in was not touched.
        c.target.setParameter(0, 0.3f);
        test::ScopedLog log;
        EXPECT_FALSE(c.target.load(c.chunk, c.block)) << c.what;
        EXPECT_EQ(c.error, test::takeLastError()) << c.what;
        EXPECT_TRUE(log.contains('E', c.logged)) << c.what;
        EXPECT_FLOAT_EQ(0.3f, c.target.parameter(0)) << c.what;
    }

    // There is no file at this path, so init() fails and the module has no plug-in; the calls
    // below must still give an error.
    Hosted unloaded(dir.path() + "/missing.so");
    // An arbitrary address that is not null. Finding it unchanged after the failed saves shows
    // that they did not write to the caller's pointer.
    unsigned char* data = reinterpret_cast<unsigned char*>(&unloaded);
    int length = 7;
    EXPECT_FALSE(unloaded.module->savePreset(&data, length));
    EXPECT_EQ("No VST effect", test::takeLastError());
    EXPECT_FALSE(unloaded.module->saveChunk(&data, length));
    EXPECT_EQ("No VST effect", test::takeLastError());
    EXPECT_FALSE(unloaded.load(false, regularPreset));
    EXPECT_EQ("No VST effect", test::takeLastError());
    EXPECT_FALSE(unloaded.load(true, regularBank));
    EXPECT_EQ("No VST effect", test::takeLastError());
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&unloaded), data);
    EXPECT_FALSE(unloaded.module->saveChunkEnd());
    EXPECT_EQ("No save data", test::takeLastError());
}

TEST_F(VSTPrograms, PluginsThatGiveNoChunkSaveNothing)
{
    // Three ways to give no chunk: a null pointer, a negative size and an empty chunk. The module
    // treats them alike.
    for (const char* stem : {"Null-nullchunk-effect", "Negative-negchunk-effect", "Empty-emptychunk-effect"}) {
        Hosted hosted(plugin(stem));
        ASSERT_TRUE(hosted.loaded) << stem;
        test::ScopedLog log;
        unsigned char* data = nullptr;
        // A value no save here would give, so the zero afterwards must have been written by the
        // failed save; it is set again before the second one.
        int length = 99;
        EXPECT_FALSE(hosted.module->savePreset(&data, length)) << stem;
        EXPECT_EQ(0, length) << stem;
        EXPECT_EQ(nullptr, data) << stem;
        EXPECT_EQ("Empty data from plugin", test::takeLastError()) << stem;
        EXPECT_TRUE(log.contains('E', "Preset could not be saved for this plugin")) << stem;
        EXPECT_TRUE(log.contains('I', "savePreset() plugeffGetChunk returned: ")) << stem;
        length = 99;
        EXPECT_FALSE(hosted.module->saveChunk(&data, length)) << stem;
        EXPECT_EQ(0, length) << stem;
        EXPECT_EQ("Chunk could not be saved", test::takeLastError()) << stem;
        // A save that fails leaves no block behind to be ended.
        EXPECT_FALSE(hosted.module->savePresetEnd()) << stem;
    }
}

// The dispatcher requests a copy of the test plug-in got since the last call.
class Journal {
public:
    // The path must be the very copy the module loaded, because the journal is looked up in that
    // library.
    explicit Journal(const std::string& path) : _path(path) {}
    std::vector<VstInt32> take()
    {
        // RTLD_NOLOAD gives a handle if the library is already in the process and does not load it
        // otherwise. The handle counts as one more reference, so it is closed again below.
        void* library = dlopen(_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto query = library ? reinterpret_cast<testvst::JournalQuery>(dlsym(library, testvst::kJournalQueryName))
                             : nullptr;
        size_t count = 0;
        const VstInt32* entries = query ? query(&count) : nullptr;
        // Copies the entries after those already seen: with 5 seen and 8 now, numbers 5 to 7. The
        // minimum keeps the range valid if the count is lower than before, and without a library
        // the range is null to null, which is empty.
        std::vector<VstInt32> fresh(entries + std::min(_seen, count), entries + count);
        _seen = count;
        // Closed after the copy, since the entries lie in the library's own memory.
        if (library)
            dlclose(library);
        return fresh;
    }

private:
    std::string _path;
    size_t _seen = 0;
};

TEST_F(VSTPrograms, ThePluginIsAskedInTheOrderOfEachOperation)
{
    const std::string regularPath = plugin("Order-nochunks-effect-id3008");
    Hosted regular(regularPath);
    ASSERT_TRUE(regular.loaded);
    Journal journal(regularPath);
    // Throws away the requests made while loading, so that the lists below hold just those of one
    // operation.
    journal.take();
    const Bytes bank = regular.save(true);
    // The current program, each program selected and named, the current one again.
    EXPECT_EQ((std::vector<VstInt32>{effGetProgram, effSetProgram, effGetProgramName, effSetProgram,
                                     effGetProgramName, effSetProgram, effGetProgramName, effSetProgram}),
              journal.take());
    const Bytes preset = regular.save(false);
    // The parameters are read through getParameter, which does not go through the dispatcher, so
    // the name is the single request.
    EXPECT_EQ((std::vector<VstInt32>{effGetProgramName}), journal.take());
    ASSERT_TRUE(regular.load(false, preset));
    EXPECT_EQ((std::vector<VstInt32>{effSetProgramName}), journal.take());
    ASSERT_TRUE(regular.load(true, bank));
    EXPECT_EQ((std::vector<VstInt32>{effGetProgram, effSetProgram, effSetProgramName, effSetProgram,
                                     effSetProgramName, effSetProgram, effSetProgramName, effSetProgram}),
              journal.take());

    const std::string chunkPath = plugin("Order-effect-id3009");
    Hosted chunky(chunkPath);
    ASSERT_TRUE(chunky.loaded);
    Journal chunkJournal(chunkPath);
    chunkJournal.take();
    const Bytes chunkPreset = chunky.save(false);
    EXPECT_EQ((std::vector<VstInt32>{effGetChunk, effGetProgramName}), chunkJournal.take());
    ASSERT_TRUE(chunky.load(false, chunkPreset));
    // The name is set after the chunk, so the block's name is the last one written even if the
    // chunk brings names of its own.
    EXPECT_EQ((std::vector<VstInt32>{effSetChunk, effSetProgramName}), chunkJournal.take());
    const Bytes chunkBank = chunky.save(true);
    ASSERT_TRUE(chunky.load(true, chunkBank));
    // One take covers the save and the load. A bank chunk needs one request each way, with no
    // stepping through programs and no names.
    EXPECT_EQ((std::vector<VstInt32>{effGetChunk, effSetChunk}), chunkJournal.take());
}

// A saved block stays valid until its end or the next save.
TEST_F(VSTPrograms, TheNextSaveReplacesTheHeldBlock)
{
    Hosted hosted(plugin("Held-nochunks-effect-id3007"));
    ASSERT_TRUE(hosted.loaded);
    unsigned char* first = nullptr;
    unsigned char* second = nullptr;
    int length = 0;
    ASSERT_TRUE(hosted.module->savePreset(&first, length));
    // Copied now, because the next save invalidates the pointer.
    const Bytes firstBytes(first, first + length);
    hosted.setParameter(0, 0.0f);
    ASSERT_TRUE(hosted.module->saveChunk(&second, length));
    EXPECT_EQ(0, std::memcmp(second + 8, "FxBk", 4));
    EXPECT_TRUE(hosted.module->saveChunkEnd());
    // The preset and chunk forms share one held block. The second save replaced the preset and
    // saveChunkEnd() released the bank, so nothing is left for this call.
    EXPECT_FALSE(hosted.module->savePresetEnd());
    // A header of 56 bytes and two parameters of four bytes.
    EXPECT_EQ(64u, firstBytes.size());
}

// Evenly spaced values with both ends included: three from 0.15 to 0.85 are 0.15, 0.5 and 0.85. A
// single value is the start, and the divisor of 1 in that case avoids dividing by zero.
std::vector<float> spread(size_t count, float from, float to)
{
    std::vector<float> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(from + (to - from) * static_cast<float>(i) / static_cast<float>(count > 1 ? count - 1 : 1));
    return values;
}

// The sum of squares, zero for silence, which is how the test below tells that a plug-in really
// sounded.
double energy(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float v : samples)
        sum += static_cast<double>(v) * v;
    return sum;
}

// A state saved from one instance and loaded into a fresh one gives the same
// parameters and the same sound, through the preset and the chunk forms.
TEST(VSTProgramsDebian, StateMovesToAFreshInstanceOfTheSamePlugin)
{
    for (const char* file : {"3BandEQ-vst.so", "MaFreeverb-vst.so", "Kars-vst.so"}) {
        const std::string path = std::string("/usr/lib/vst/") + file;
        Hosted source(path);
        ASSERT_TRUE(source.loaded) << file << ": " << test::takeLastError();
        const std::vector<float> values = spread(static_cast<size_t>(source.effect()->numParams), 0.15f, 0.85f);
        for (size_t i = 0; i < values.size(); ++i)
            source.setParameter(static_cast<int>(i), values[i]);
        // Read back from the plug-in and not taken from the values sent, since a plug-in may store
        // a parameter in a coarser form.
        const std::vector<float> state = source.parameters();
        const std::vector<float> sound = source.render(40);
        const Bytes preset = source.save(false);
        const Bytes bank = source.save(true);
        ASSERT_FALSE(preset.empty() || bank.empty()) << file << ": " << test::takeLastError();
        // Two silent renders would match whatever the loaded state was, so the sound must have
        // some strength for the comparison to mean anything.
        ASSERT_GT(energy(sound), 1.0) << file;

        for (bool chunk : {false, true}) {
            const std::string what = std::string(file) + (chunk ? " bank" : " preset");
            Hosted fresh(path);
            ASSERT_TRUE(fresh.loaded) << what;
            // A fresh instance must start out different, or the equality after the load would
            // prove nothing.
            ASSERT_NE(state, fresh.parameters()) << what;
            ASSERT_TRUE(fresh.load(chunk, chunk ? bank : preset)) << what << ": " << test::takeLastError();
            EXPECT_EQ(state, fresh.parameters()) << what;
            const std::vector<float> again = fresh.render(40);
            ASSERT_EQ(sound.size(), again.size());
            // The sizes have been asserted equal, so the index fits both. The assertion ends the
            // test at the first sample that differs instead of reporting thousands.
            for (size_t i = 0; i < sound.size(); ++i)
                ASSERT_NEAR(sound[i], again[i], 1e-5f) << what << " at " << i;
        }
    }
}

// ZynAddSubFX keeps its state as an opaque chunk: a fresh instance that loads
// it gives the same chunk back.
TEST(VSTProgramsDebian, ZynAddSubFXChunkComesBackFromAFreshInstance)
{
    const std::string path = "/usr/lib/vst/ZynAddSubFX.so";
    Hosted source(path, "Zyn");
    ASSERT_TRUE(source.loaded) << test::takeLastError();
    ASSERT_NE(0, source.effect()->flags & effFlagsProgramChunks);
    // Moves the state away from its default where there is a parameter to move, so the chunk is
    // not just that of a new instance.
    if (source.effect()->numParams > 0)
        source.setParameter(0, 0.3f);
    const Bytes bank = source.save(true);
    // The bank header takes 156 bytes and the chunk's length another 4, so more than 160 means
    // that the chunk holds some data.
    ASSERT_GT(bank.size(), 160u) << test::takeLastError();
    EXPECT_EQ(0, std::memcmp(bank.data() + 8, "FBCh", 4));

    Hosted fresh(path, "Zyn");
    ASSERT_TRUE(fresh.loaded);
    ASSERT_TRUE(fresh.load(true, bank)) << test::takeLastError();
    // Compares whole blocks, header included, so the second save must match the first byte for
    // byte.
    EXPECT_EQ(bank, fresh.save(true));
}

}  // namespace
}  // namespace orvane
