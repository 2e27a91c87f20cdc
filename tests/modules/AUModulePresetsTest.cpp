// The hosted AU module's presets and state over the project's test
// components: factory presets and preset files, the current preset, the state
// block saved and restored (also by another process), refused blocks and
// files, and the preset folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/AUModule.h"
#include "platform/audiounit/AUEventListener.h"
#include "platform/folders/Folders.h"
#include "platform/plist/PropertyList.h"
#include "support/BinaryPlist.h"
#include "support/ChildProcess.h"
#include "support/LastError.h"
#include "support/ScopedEnv.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "support/TestContext.h"
#include "test_au/TestPresets.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::AudioUnitGetParameter;
using platform::AudioUnitSetParameter;
using test::TestContext;

// Exercises AUModule's preset and state calls on real instances of two small test instruments.
// Values go in through unit parameters, come out as an XML state block or preset file, and are
// loaded into another instance whose parameters and rendered samples are compared with the first.
// The fixture supplies the home, component folder, log and context. Hosted opens a module on them,
// and the free helpers copy state bytes, since a block is readable only until its matching end
// call. The last two tests form a pair: one starts this same binary again, and the other restores
// the state there and writes back what it got.
constexpr unsigned kBlock = 256;
constexpr uint32_t kLevel = 0, kPitch = 1;
// The parameter type admits only literals of four characters plus the terminating null, so a code
// of the wrong length does not compile.
constexpr uint32_t fourCC(const char (&text)[5]) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

// A file that cannot be opened reads as an empty string, so callers have to check the size or
// content.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Presets go into folders that do not exist yet, such as Sub, and an output stream does not
    // create directories.
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the caller's next step lists or loads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

float parameter(AUModule& module, uint32_t id)
{
    // Starts at a value that no test sets, so a read that writes nothing cannot pass for a real
    // level or pitch.
    float value = -1.0f;
    EXPECT_EQ(AudioUnitGetParameter(module.audioUnit(), id, kAudioUnitScope_Global, 0, &value), noErr);
    return value;
}

void setParameter(AUModule& module, uint32_t id, float value)
{
    // A failed ASSERT leaves only this helper; the calling test carries on with the parameter as
    // it was.
    ASSERT_EQ(AudioUnitSetParameter(module.audioUnit(), id, kAudioUnitScope_Global, 0, value, 0), noErr);
}

// The module's state block as bytes.
std::string saveState(AUModule& module)
{
    unsigned char* data = nullptr;
    int size = 0;
    EXPECT_TRUE(module.saveChunk(&data, size)) << test::takeLastError();
    // The bytes have to be copied before saveChunkEnd, which ends the block that data points into.
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    EXPECT_TRUE(module.saveChunkEnd());
    return bytes;
}

bool loadState(AUModule& module, const std::string& bytes)
{
    // loadChunk takes a pointer to mutable bytes, so it gets a copy and the caller's string can be
    // loaded again or compared later.
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    return module.loadChunk(copy.data(), static_cast<int>(copy.size()));
}

// The state with one dictionary member replaced (an integer) or removed (value null).
std::string editState(const std::string& bytes, const std::string& key, const int64_t* value)
{
    std::string error;
    auto list = platform::PropertyList::parse(bytes.data(), bytes.size(), error);
    EXPECT_TRUE(list) << error;
    // With a null value the key stays in the dictionary but holds an array, which is how a test
    // gets a "type" or "data" entry of the wrong kind.
    if (value != nullptr)
        list->root().set(key, *value);
    else
        list->root().setArray(key);  // the wrong type in place of the value
    return list->toXML();
}

// Opens an instance of a test component as the instrument of a slot.
struct Hosted {
    // A constructor cannot use ASSERT, so the result of init is kept in opened and each test
    // checks it before touching the module. The context is passed by pointer and has to outlive
    // this object.
    Hosted(const char (&subtype)[5], TestContext& context, const std::string& name = "synth")
    {
        // Type, maker and the bus configuration (no inputs, two output channels) are fixed; only
        // the subtype selects which test instrument is opened.
        module = std::make_unique<AUModule>("id", fourCC("aumu"), fourCC(subtype), fourCC("Orvn"), name, 0, 2);
        module->setContext(&context);
        opened = module->init(&context, context.getDSPInfo());
    }
    std::vector<float> render()
    {
        // Both buffers start at zero, so a block the unit does not fill compares as silence. Only
        // the left side is returned. When two instances are compared, each must have rendered the
        // same number of blocks before.
        std::vector<float> left(kBlock), right(kBlock);
        float* out[2] = {left.data(), right.data()};
        std::vector<MIDIEvent> events;
        module->processMIDIStereo(events, nullptr, out, kBlock, false);
        return left;
    }
    std::unique_ptr<AUModule> module;
    bool opened = false;
};

// Hosted objects are locals of the test bodies, so they are destroyed before the fixture's
// members, and the context outlives each module that was given its address.
class AUModulePresetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"PresetSynth", "OldPresetSynth"})
            components.install(name);
    }

    std::string presetFolder(const std::string& plugIn = "Preset Synth") const
    {
        // The two lowest levels are the maker and the plug-in name, the parts before and after ":
        // " in the component's name. The default is the folder of PrSy; OlSy uses "Old Preset
        // Synth".
        return home.dataHome() + "/Audio/Presets/Orvane/" + plugIn;
    }

    // A state with the given values, saved by an instance of its own.
    std::string stateWith(float level, float pitch, const char (&subtype)[5] = "PrSy")
    {
        // A separate instance makes the state, so the module under test can get these values only
        // by loading them.
        Hosted maker(subtype, context);
        EXPECT_TRUE(maker.opened);
        setParameter(*maker.module, kLevel, level);
        setParameter(*maker.module, kPitch, pitch);
        return saveState(*maker.module);
    }

    // The state with its "name" entry set.
    static std::string named(const std::string& state, const std::string& name)
    {
        std::string error;
        auto list = platform::PropertyList::parse(state.data(), state.size(), error);
        list->root().set("name", name);
        return list->toXML();
    }

    test::ScopedLog log;
    test::ScopedHome home;
    test::ScopedComponentFolder components;
    TestContext context{44100, static_cast<int>(kBlock)};
};

using Presets = std::map<int, std::string>;

// Factory presets take their positions; preset files follow depth first in
// bytewise order and are shown under their "name" entry; damaged ones stay
// listed under the file's name; other files are not presets.
TEST_F(AUModulePresetsTest, FactoryPresetsAndPresetFilesAreListed)
{
    // Uppercase letters sort before lowercase ones bytewise, so "Sub" comes before "a.aupreset".
    // After factory presets 0 to 2 this gives 3 for Sub/b, 4 for a and 5 for broken.
    writeFile(presetFolder() + "/a.aupreset", named(stateWith(0.2f, 300.0f), "Shown A"));
    writeFile(presetFolder() + "/Sub/b.aupreset", named(stateWith(0.3f, 600.0f), "b"));
    writeFile(presetFolder() + "/broken.aupreset", "not a property list");
    writeFile(presetFolder() + "/notes.txt", "ignored");
    writeFile(presetFolder() + "/.aupreset", "no name");

    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened) << test::takeLastError();
    // The entry at 99 shows that listPresets adds to the caller's map without clearing it.
    Presets presets{{99, "kept"}};
    synth.module->listPresets(presets);
    EXPECT_EQ(presets, (Presets{{0, "Quiet"}, {1, "Bright"}, {2, "Deep"}, {3, "b"}, {4, "Shown A"}, {5, "broken"},
                                {99, "kept"}}));
    EXPECT_TRUE(log.contains('I', " factory: 3 for synth"));
    // The count is 3 factory presets plus 3 files; the caller's own entry at 99 is not part of it,
    // although the map now holds 7.
    EXPECT_TRUE(log.contains('I', " +files: 6 for synth"));

    // A factory preset whose name is not ASCII leaves its position empty.
    writeFile(presetFolder("Old Preset Synth") + "/x.aupreset", named(stateWith(0.2f, 300.0f, "OlSy"), "x"));
    Hosted old("OlSy", context, "old");
    ASSERT_TRUE(old.opened);
    Presets oldPresets;
    old.module->listPresets(oldPresets);
    // Position 1 stays unused and the file still gets 3: files are numbered after the last factory
    // position, not after the number of presets that have a usable name.
    EXPECT_EQ(oldPresets, (Presets{{0, "Quiet"}, {2, "Deep"}, {3, "x"}}));
    EXPECT_TRUE(log.contains('I', "old uses kAudioUnitProperty_CurrentPreset"));
}

// Selecting a factory preset sends its number and name, applies its values,
// tells the listeners and is found again as the current preset; with either
// preset property.
TEST_F(AUModulePresetsTest, AFactoryPresetIsAppliedAndAnnounced)
{
    // The listener callback is a plain function pointer, so its lambda cannot capture anything;
    // this object reaches it through the user data pointer.
    struct Heard {
        std::vector<float> levels;
    } heard;
    platform::AUEventListenerRef listener = nullptr;
    ASSERT_EQ(platform::AUEventListenerCreate(
                  [](void* self, void*, const platform::AudioUnitEvent* event, uint64_t, float value) {
                      if (event->mArgument.mParameter.mParameterID == kLevel)
                          static_cast<Heard*>(self)->levels.push_back(value);
                  },
                  &heard, 0.1, 0.01, &listener),
              noErr);

    for (const char* subtype : {"PrSy", "OlSy"}) {
        SCOPED_TRACE(subtype);
        // Hosted needs an array of five characters, which the loop's const char* no longer is;
        // choosing between the two literals gives the array type back.
        Hosted synth(subtype[0] == 'P' ? "PrSy" : "OlSy", context);
        ASSERT_TRUE(synth.opened);
        platform::AudioUnitEvent event{};
        event.mEventType = kAudioUnitEvent_ParameterValueChange;
        event.mArgument.mParameter = {synth.module->audioUnit(), kLevel, kAudioUnitScope_Global, 0};
        ASSERT_EQ(platform::AUEventListenerAddEventType(listener, nullptr, &event), noErr);
        // Delivers whatever opening and registering may have queued and then forgets it, so the
        // levels heard below come from the preset change alone.
        platform::AUEventListenersDispatchPending();
        heard.levels.clear();

        int index = -1;
        // Until a preset has been selected there is none to report, and the lookup fails instead
        // of returning 0.
        EXPECT_FALSE(synth.module->getCurrentPreset(index));
        EXPECT_EQ(test::takeLastError(), "unknown preset");

        ASSERT_TRUE(synth.module->setCurrentPreset(2)) << test::takeLastError();
        EXPECT_FLOAT_EQ(parameter(*synth.module, kLevel), 0.6f);
        EXPECT_FLOAT_EQ(parameter(*synth.module, kPitch), 110.0f);
        ASSERT_TRUE(synth.module->getCurrentPreset(index));
        EXPECT_EQ(index, 2);
        // Queued events reach the callback during this call, so heard.levels can be read only
        // after it.
        platform::AUEventListenersDispatchPending();
        ASSERT_FALSE(heard.levels.empty());
        EXPECT_FLOAT_EQ(heard.levels.back(), 0.6f);
        // The listener is shared by both rounds, while this instance ends with the round, so its
        // registration has to go first.
        platform::AUEventListenerRemoveEventType(listener, nullptr, &event);
    }
    platform::AUListenerDispose(listener);
}

// A preset file restores its state, in XML or binary form; the current preset
// is matched by the kit's name of the file, so a file named otherwise inside is
// not found; a damaged file restores nothing and says so.
TEST_F(AUModulePresetsTest, APresetFileIsRestored)
{
    // With three factory presets at 0 to 2, the files a, b, c, d and e take 3, 4, 5, 6 and 7. The
    // indexes used below depend on these names and their order.
    writeFile(presetFolder() + "/a.aupreset", named(stateWith(0.2f, 300.0f), "Shown A"));
    writeFile(presetFolder() + "/b.aupreset", named(stateWith(0.3f, 600.0f), "b"));
    writeFile(presetFolder() + "/c.aupreset", "<plist><dict><key>type</key>");
    writeFile(presetFolder() + "/d.aupreset", stateWith(0.4f, 700.0f, "OlSy"));  // another component's
    writeFile(presetFolder() + "/e.aupreset", test::binaryPlist(named(stateWith(0.45f, 900.0f), "Shown E")));
    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened);
    Presets presets;
    synth.module->listPresets(presets);
    // If the entry were missing, operator[] would insert an empty name and the comparison would
    // fail without throwing.
    EXPECT_EQ(presets[7], "Shown E");

    ASSERT_TRUE(synth.module->setCurrentPreset(7)) << test::takeLastError();
    EXPECT_FLOAT_EQ(parameter(*synth.module, kLevel), 0.45f);
    EXPECT_FLOAT_EQ(parameter(*synth.module, kPitch), 900.0f);

    ASSERT_TRUE(synth.module->setCurrentPreset(4)) << test::takeLastError();
    EXPECT_FLOAT_EQ(parameter(*synth.module, kLevel), 0.3f);
    int index = -1;
    ASSERT_TRUE(synth.module->getCurrentPreset(index));
    // This file is called b and its "name" entry is also "b", so the lookup finds it; a.aupreset
    // below carries "Shown A" and is applied but not found.
    EXPECT_EQ(index, 4);

    ASSERT_TRUE(synth.module->setCurrentPreset(3));
    EXPECT_FLOAT_EQ(parameter(*synth.module, kPitch), 300.0f);
    EXPECT_FALSE(synth.module->getCurrentPreset(index));
    EXPECT_TRUE(log.contains('E', "AUModule::getCurrentPreset can't find where this preset comes from for synth"));

    // Index 5 is a property list that breaks off, and 6 is a whole state of the other component.
    // The level must stay at 0.2 from preset 3; d's own 0.4 would show that part of it had been
    // applied.
    for (int damaged : {5, 6}) {
        EXPECT_FALSE(synth.module->setCurrentPreset(damaged));
        // rfind with position 0 can match only at the start, so this is a prefix test; the reason
        // that follows the prefix may differ between the two files.
        EXPECT_EQ(test::takeLastError().rfind("Preset file not restored: ", 0), 0u);
        EXPECT_FLOAT_EQ(parameter(*synth.module, kLevel), 0.2f);
    }
    // Three factory presets and five files fill 0 to 7, so 8 is the first index past the end.
    EXPECT_FALSE(synth.module->setCurrentPreset(8));
    EXPECT_EQ(test::takeLastError(), "invalid preset index - factory");
    EXPECT_FALSE(synth.module->setCurrentPresetName("x"));
    EXPECT_EQ(test::takeLastError(), "Invalid operation");
}

// The state block holds the values: a fresh instance that loads it, in XML or
// binary form, has them and renders what the first one renders; saved again,
// the block is XML.
TEST_F(AUModulePresetsTest, TheStateBlockRestoresValuesAndOutput)
{
    Hosted first("PrSy", context);
    ASSERT_TRUE(first.opened);
    setParameter(*first.module, kLevel, 0.7f);
    setParameter(*first.module, kPitch, 880.0f);
    unsigned char* data = nullptr;
    int size = 0;
    ASSERT_TRUE(first.module->savePreset(&data, size));
    const std::string state(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    EXPECT_EQ(state.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(first.module->savePresetEnd());
    // savePresetEnd has already ended the only block, so there is nothing left to end and the call
    // reports failure.
    EXPECT_FALSE(first.module->saveChunkEnd());
    EXPECT_EQ(test::takeLastError(), "No save data");

    // This is the first block of this instance, and each second instance below is also compared on
    // its first block, so the samples can be required to match exactly.
    const std::vector<float> expected = first.render();
    for (const std::string& form : {state, test::binaryPlist(state)}) {
        // The first six bytes tell the two forms apart in a failure message: "<?xml " or "bplist".
        SCOPED_TRACE(form.substr(0, 6));
        Hosted second("PrSy", context);
        ASSERT_TRUE(second.opened);
        std::vector<unsigned char> copy(form.begin(), form.end());
        ASSERT_TRUE(second.module->loadPreset(copy.data(), static_cast<int>(copy.size()))) << test::takeLastError();
        EXPECT_FLOAT_EQ(parameter(*second.module, kLevel), 0.7f);
        EXPECT_FLOAT_EQ(parameter(*second.module, kPitch), 880.0f);
        EXPECT_EQ(second.render(), expected);
        EXPECT_EQ(saveState(*second.module).rfind("<?xml", 0), 0u);
    }
}

// Blocks that are no state of this component are refused with a reason and
// change nothing; the unit goes on rendering.
TEST_F(AUModulePresetsTest, RefusedBlocksChangeNothing)
{
    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened);
    setParameter(*synth.module, kLevel, 0.25f);
    const std::string good = saveState(*synth.module);
    const int64_t otherSubtype = fourCC("Gain");
    // fourCC gives an unsigned 32-bit value, so no code widened to 64 bits is negative; -1 cannot
    // equal any maker.
    const int64_t otherMaker = -1;
    // The arrays are never closed, yet the expected error is about nesting: the parser has to stop
    // at its depth limit instead of descending 100000 levels to find the missing end tags.
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    std::string wide = good;
    std::string items;
    for (int i = 0; i < 100000; ++i)
        items += "<integer>1</integer>";
    // The 6 is the length of "<dict>", so the new key becomes the first entry of the root
    // dictionary. At 20 bytes an item the array adds 2,000,000 bytes; size and an unknown key
    // alone must not get a state refused.
    wide.insert(wide.find("<dict>") + 6, "<key>junk</key><array>" + items + "</array>");
    // The signature is right, but a binary property list ends in a 32-byte trailer, and the 40
    // filler bytes cover all of it, so no offset or count in it makes sense.
    std::string binary = "bplist00";
    binary.append(40, '\xff');

    struct Case {
        const char* label;
        std::string bytes;
        const char* error;  // the start of the last error
    };
    // Most rows are stopped by the module's own checks, with the prefix "State not loaded". In
    // "data refused by the unit" the identifying entries are intact, so the block gets as far as
    // the unit and its status is the error. A null error marks the one block that must load.
    const std::vector<Case> cases = {
        {"no property list", "hello, preset", "State not loaded: state is not a property list"},
        {"cut short", good.substr(0, good.size() / 2), "State not loaded: state is not a property list"},
        {"damaged binary", binary, "State not loaded: state is not a property list"},
        {"binary of another subtype", test::binaryPlist(editState(good, "subtype", &otherSubtype)),
         "State not loaded: state is for another subtype"},
        {"an array", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>",
         "State not loaded: state is not a dictionary"},
        {"another subtype", editState(good, "subtype", &otherSubtype), "State not loaded: state is for another subtype"},
        {"another maker", editState(good, "manufacturer", &otherMaker),
         "State not loaded: state is for another manufacturer"},
        {"type of the wrong kind", editState(good, "type", nullptr), "State not loaded: state has no type"},
        {"deep nesting", deep, "State not loaded: state is not a property list: property list nested deeper"},
        {"one object shared a million times", test::binaryPlistSharingData(good, "shared", 1000, 1000, 1024),
         "State not loaded: state is not a property list: property list holds more than"},
        {"data refused by the unit", editState(good, "data", nullptr), "kAudioUnitProperty_ClassInfo failed: -10851"},
        {"wide and valid", wide, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set again in each round, so that a value changed by one case cannot fail the cases after
        // it.
        setParameter(*synth.module, kLevel, 0.25f);
        const bool loaded = loadState(*synth.module, c.bytes);
        const std::string error = test::takeLastError();
        if (c.error == nullptr) {
            EXPECT_TRUE(loaded) << error;
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_FLOAT_EQ(parameter(*synth.module, kLevel), 0.25f);
        // Any sample other than zero shows that the unit is still initialised and not bypassed
        // after the refusal.
        EXPECT_NE(synth.render(), std::vector<float>(kBlock, 0.0f));
    }
    unsigned char byte = '<';
    // The pointer is valid here and only the length is wrong; the next call has a plausible length
    // and no data.
    EXPECT_FALSE(synth.module->loadChunk(&byte, 0));
    EXPECT_FALSE(synth.module->loadChunk(nullptr, 10));
}

// Class info the block cannot hold is not saved: the reason is the last
// error and an E line, no block is handed out, and the unit's own class info
// saves again afterwards.
TEST_F(AUModulePresetsTest, UnusableClassInfoIsNotSaved)
{
    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened);
    const std::string good = saveState(*synth.module);
    const int64_t otherSubtype = fourCC("Gain");
    struct Case {
        const char* label;
        std::optional<std::string> text;  // nullopt: the unit answers no text
        const char* error;                // the start of the last error
    };
    const std::vector<Case> cases = {
        {"no property list", "hello, state", "Class info unusable: state is not a property list"},
        {"cut short", good.substr(0, good.size() / 2), "Class info unusable: state is not a property list"},
        {"empty", "", "Class info unusable: empty state"},
        {"an array", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>",
         "Class info unusable: state is not a dictionary"},
        {"another component's", editState(good, "subtype", &otherSubtype),
         "Class info unusable: state is for another subtype"},
        {"no text", std::nullopt, "AudioUnitGetProperty kAudioUnitProperty_ClassInfo failed"},
    };
    // The log collects lines over the whole test, so each case compares the count before and after
    // its own save.
    auto unusableLines = [&] {
        size_t n = 0;
        for (const std::string& line : log.messages('E'))
            n += line.rfind("AUModule::saveChunk, the class info of synth is unusable: ", 0) == 0 ? 1 : 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t linesBefore = unusableLines();
        // The property's value is the pointer itself, which is why its address and the size of a
        // pointer are passed below. The text belongs to cases and stays valid for as long as the
        // unit may read it.
        const char* text = c.text ? c.text->c_str() : nullptr;
        ASSERT_TRUE(synth.module->callVendorSpecific(testau::kTestProperty_ClassInfoText, &text, sizeof(text)));
        // The address of kept and the size -1 are marks: a refused save must leave both output
        // arguments exactly as they were.
        unsigned char kept = 0;
        unsigned char* data = &kept;
        int size = -1;
        EXPECT_FALSE(synth.module->saveChunk(&data, size));
        const std::string error = test::takeLastError();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(data, &kept);
        EXPECT_EQ(size, -1);
        // The unusable line is written for class info that was read and then rejected. With no
        // text the property read itself fails, so no such line is expected.
        EXPECT_EQ(unusableLines() - linesBefore, c.text ? 1u : 0u);
        EXPECT_FALSE(synth.module->saveChunkEnd());
        EXPECT_EQ(test::takeLastError(), "No save data");
    }
    // A null value of size 0 takes the replacement text away. The save after it has to equal the
    // first one byte for byte, so the refusals left no trace in the unit.
    ASSERT_TRUE(synth.module->callVendorSpecific(testau::kTestProperty_ClassInfoText, nullptr, 0));
    EXPECT_EQ(saveState(*synth.module), good);
}

// A refused save leaves a block the host has not ended yet where it was: its
// bytes stay readable and its end still frees it.
TEST_F(AUModulePresetsTest, ARefusedSaveKeepsTheBlockNotEnded)
{
    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened);
    const char* const unusable = "hello, state";
    // The cast gives both list elements the same type, which the braced list needs. The two texts
    // cover both ways to fail: class info that is rejected, and none at all.
    for (const char* text : {unusable, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text != nullptr ? "unusable class info" : "no class info");
        unsigned char* first = nullptr;
        int firstSize = 0;
        ASSERT_TRUE(synth.module->saveChunk(&first, firstSize)) << test::takeLastError();
        const std::string saved(reinterpret_cast<const char*>(first), static_cast<size_t>(firstSize));

        ASSERT_TRUE(synth.module->callVendorSpecific(testau::kTestProperty_ClassInfoText, &text, sizeof(text)));
        unsigned char* refused = nullptr;
        int refusedSize = -1;
        EXPECT_FALSE(synth.module->saveChunk(&refused, refusedSize));
        // Drops the refused save's error, so that it cannot be taken for a message of the calls
        // below.
        test::takeLastError();
        ASSERT_TRUE(synth.module->callVendorSpecific(testau::kTestProperty_ClassInfoText, nullptr, 0));

        // Reads through the pointer from the first save: the refused one must have neither freed
        // nor overwritten that block.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), static_cast<size_t>(firstSize)), saved);
        EXPECT_TRUE(synth.module->saveChunkEnd()) << test::takeLastError();
        // The block can be ended exactly once, so the refused save did not add a second one.
        EXPECT_FALSE(synth.module->saveChunkEnd());
        EXPECT_EQ(test::takeLastError(), "No save data");
    }
}

// The preset folder of a domain, made on request; names that would leave the
// root are refused, and paths too long for the host's field fail.
TEST_F(AUModulePresetsTest, PresetFoldersByDomain)
{
    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened);
    std::string path;
    // Nothing in this test has written a preset yet, so the folder is missing and must not be made
    // while the create argument is false. The same call succeeds further down, once the folder
    // exists.
    EXPECT_FALSE(synth.module->getPresetPath(platform::kUserDomain, false, path));
    EXPECT_EQ(test::takeLastError(), "Preset folder for AU returned -43");
    ASSERT_TRUE(synth.module->getPresetPath(platform::kUserDomain, true, path)) << test::takeLastError();
    EXPECT_EQ(path, presetFolder());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(synth.module->getPresetPath(platform::kUserDomain, false, path));
    // For the network domain even a request to create the folder fails.
    EXPECT_FALSE(synth.module->getPresetPath(platform::kNetworkDomain, true, path));
    EXPECT_EQ(test::takeLastError(), "Preset folder for AU returned -43");

    struct Case {
        const char* name;
        const char* folder;  // below Audio/Presets; null when refused
    };
    // The name is split at ": " and each "/" within a part becomes ":", so "Or/vn: A/B" gives the
    // folders "Or:vn" and "A:B". A part that is ".." or "." would step out of its place in the
    // tree, and a name without ": " has no maker to name the upper folder.
    for (const Case& c : std::vector<Case>{{"Or/vn: A/B", "Or:vn/A:B"}, {"..: Synth", nullptr},
                                            {"Orvane: .", nullptr}, {"No maker", nullptr}}) {
        SCOPED_TRACE(c.name);
        // The manifest is changed before the instance is opened, so each round opens the component
        // under its new name.
        components.setManifestText("OldPresetSynth.component", 0, "name", c.name);
        Hosted renamed("OlSy", context);
        ASSERT_TRUE(renamed.opened);
        const bool found = renamed.module->getPresetPath(platform::kUserDomain, true, path);
        EXPECT_EQ(found, c.folder != nullptr) << test::takeLastError();
        if (c.folder != nullptr) {
            EXPECT_EQ(path, home.dataHome() + "/Audio/Presets/" + c.folder);
        }
    }

    // The 200 letters fit in a single directory name, so the folder itself can be made. With its
    // slash and the 34 characters of "/Audio/Presets/Orvane/Preset Synth" that is 235, so the 255
    // are passed once the home root is longer than 20.
    const std::string deep = home.root() + "/" + std::string(200, 'd');
    fs::create_directories(deep);
    // The module was opened before this change, so the refusal also shows that the folder is
    // worked out at each call and not kept from init.
    test::ScopedEnv data("XDG_DATA_HOME", deep);
    EXPECT_FALSE(synth.module->getPresetPath(platform::kUserDomain, true, path));
    EXPECT_EQ(test::takeLastError(), "Preset folder path is longer than 255 bytes");
}

// A state saved here is restored by a fresh instance in another process, as a
// block, as a preset and as a preset file in the folder: the same values and
// the same output.
TEST_F(AUModulePresetsTest, AnotherProcessRestoresTheState)
{
    Hosted first("PrSy", context);
    ASSERT_TRUE(first.opened);
    setParameter(*first.module, kLevel, 0.35f);
    setParameter(*first.module, kPitch, 1234.0f);
    const std::string state = saveState(*first.module);
    const std::vector<float> expected = first.render();
    const std::string stateFile = home.root() + "/state.xml";
    writeFile(stateFile, state);
    // The "file" round finds this preset by its place in the list: it is the only file, so it
    // follows the three factory presets at index 3.
    writeFile(presetFolder() + "/Saved.aupreset", named(state, "Saved"));

    for (const char* how : {"chunk", "preset", "file"}) {
        SCOPED_TRACE(how);
        // Each round has its own output file, so a child that writes nothing cannot pass on the
        // result of the round before.
        const std::string out = home.root() + "/" + how + ".out";
        test::ScopedEnv a("ORVANE_AU_STATE_IN", stateFile);
        test::ScopedEnv b("ORVANE_AU_STATE_OUT", out);
        test::ScopedEnv c("ORVANE_AU_STATE_HOW", how);
        // /proc/self/exe is the running test binary, and the filter picks the one test that acts
        // as the child. The three variables reach it through the inherited environment.
        const test::ChildResult child =
            test::runChildProcess({"/proc/self/exe", "--gtest_filter=AUStateChild.RestoresAndRenders"});
        ASSERT_EQ(child.status, 0) << child.output;
        const std::string written = readFile(out);
        // Two parameters and 256 samples of 4 bytes make 1032 bytes. A skipped test also exits
        // with status 0, so this size is what shows that the child did its work.
        ASSERT_EQ(written.size(), (2 + kBlock) * sizeof(float)) << child.output;
        std::vector<float> values(2 + kBlock);
        std::memcpy(values.data(), written.data(), written.size());
        EXPECT_FLOAT_EQ(values[0], 0.35f);
        EXPECT_FLOAT_EQ(values[1], 1234.0f);
        EXPECT_EQ(std::vector<float>(values.begin() + 2, values.end()), expected);
    }
}

// The child's side of the test above: runs only when the parent asks.
TEST(AUStateChild, RestoresAndRenders)
{
    // In an ordinary run of the whole suite these variables are not set and the test skips itself.
    const char* in = std::getenv("ORVANE_AU_STATE_IN");
    const char* out = std::getenv("ORVANE_AU_STATE_OUT");
    const char* how = std::getenv("ORVANE_AU_STATE_HOW");
    if (in == nullptr || out == nullptr || how == nullptr)
        GTEST_SKIP() << "run by AnotherProcessRestoresTheState";
    // Rate and block size must equal the fixture's, or the samples could not match the parent's.
    // The fixture itself is not used, as it would set up a home and component folder of its own in
    // place of the parent's.
    TestContext context{44100, static_cast<int>(kBlock)};
    Hosted synth("PrSy", context);
    ASSERT_TRUE(synth.opened);
    std::string state = readFile(in);
    std::vector<unsigned char> bytes(state.begin(), state.end());
    const std::string kind = how;
    if (kind == "chunk") {
        ASSERT_TRUE(synth.module->loadChunk(bytes.data(), static_cast<int>(bytes.size())));
    } else if (kind == "preset") {
        ASSERT_TRUE(synth.module->loadPreset(bytes.data(), static_cast<int>(bytes.size())));
    } else {
        Presets presets;
        synth.module->listPresets(presets);
        // Checks that index 3 really is the parent's file, so that a wrong listing is not mistaken
        // for a failed restore.
        ASSERT_EQ(presets[3], "Saved");
        ASSERT_TRUE(synth.module->setCurrentPreset(3));
    }
    // Level, pitch, then the samples: the parent reads the values back by these positions.
    std::vector<float> values = {parameter(*synth.module, kLevel), parameter(*synth.module, kPitch)};
    const std::vector<float> rendered = synth.render();
    values.insert(values.end(), rendered.begin(), rendered.end());
    // The floats are written as they lie in memory, which is enough because the reader is the same
    // binary on the same machine.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

}  // namespace
}  // namespace orvane
