/*
 * Exercises the opcodes that add, remove and drive instruments and effects, with a scripted module
 * standing in for real plug-ins. The fixture initialises the engine in this process and adds a
 * factory family that makes those modules, so a call travels from the opcode through a registry id
 * to an object the test can inspect. A parameterised suite runs the same cases on an instrument
 * and on an effect, and its helpers hide where slot, bus, position and parameter id travel. A
 * shared count of living modules shows whether failed adds, removals and the shut-down delete what
 * was made. Reading the error text clears it, so each text is checked right after its call. The
 * last case uses an installed Audio Unit component instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneEngine.h"
#include "OpcodeFamily.h"
#include "OrvaneEngineManager.h"
#include "graph/GraphManager.h"
#include "factories/AUFactory.h"
#include "factories/Factory.h"
#include "support/LastError.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "support/TestModules.h"

using namespace orvane;
using orvane::test::ScopedHome;
using orvane::test::takeLastError;
using orvane::test::TestFactory;

namespace {

// A plug-in module that answers every editor, preset, chunk and parameter operation from its own
// state, so that each opcode's forwarding can be seen. It counts the living instances.
class ScriptedPlugin : public Module {
public:
    // The count goes up here and down in the destructor, so zero means that each module made has
    // been deleted again. The two parameters get consecutive ids; the tests expect "Resonance" to
    // be 1.
    ScriptedPlugin(std::atomic<int>& alive, bool initSucceeds) : _alive(alive), _initSucceeds(initSucceeds)
    {
        ++_alive;
        _name = "Scripted";
        for (const char* name : {"Cutoff", "Resonance"}) {
            ModuleParameter p;
            p.name = name;
            p.id = _nextParameterID++;
            p.min = 0.0f;
            p.max = 1.0f;
            _parameters[p.id] = p;
        }
    }
    ~ScriptedPlugin() override { --_alive; }

    // A refusal leaves its own text before returning false, which lets a test see whether the add
    // opcode keeps that text or replaces it with a general one.
    bool init(const Context* context, const DSPInfo* dsp) override
    {
        Module::init(context, dsp);
        if (!_initSucceeds)
            EngineManager::getInstance()->setLastError("Plug-in refused to open");
        return _initSucceeds;
    }
    // Counts calls rather than setting a flag, and the tests ask for at least one, so being
    // started again by the graph does no harm.
    void start() override { ++starts; }

    // Accepts any parent, null included, so when a null window is refused the refusal must come
    // from the opcode and not from here.
    bool showUI(void* parent) override { shownWith = parent; shown = true; return true; }
    bool closeUI(bool closeWindow) override { closedWith = closeWindow; shown = false; return true; }
    bool isUIShown() override { return shown; }
    // This answer and the next differ on purpose of the checks: an opcode forwarded to the wrong
    // one of the two returns the wrong flag.
    bool isUIComposite() override { return true; }
    bool isUICocoa() override { return false; }

    void listPresets(std::map<int, std::string>& out) override { out = presets; }
    bool getCurrentPreset(int& index) override { index = current; return true; }
    // An index that is not in the map is refused without a text and leaves the current preset as
    // it was.
    bool setCurrentPreset(int index) override
    {
        if (!presets.count(index))
            return false;
        current = index;
        return true;
    }
    bool setCurrentPresetName(const std::string& name) override { presets[current] = name; return true; }
    bool saveChunk(unsigned char** data, int& size) override { return save(data, size, "chunk"); }
    bool saveChunkEnd() override { return saveEnd(); }
    // Copies the bytes, so the caller's image need not outlive the call. The size is not checked
    // here; a negative one has to be stopped before it gets this far.
    bool loadChunk(unsigned char* data, int size) override { loaded.assign(data, data + size); return true; }
    bool savePreset(unsigned char** data, int& size) override { return save(data, size, "preset"); }
    bool savePresetEnd() override { return saveEnd(); }
    bool loadPreset(unsigned char* data, int size) override { return loadChunk(data, size); }
    bool getPresetPath(int domain, bool create, std::string& path) override
    {
        // The questions are recorded before the answer is known, so a test can check the forwarded
        // arguments even when there is no folder and the call fails.
        askedDomain = domain;
        askedCreate = create;
        path = folder;
        return !folder.empty();
    }
    bool setParameterValue(unsigned id, float value) override
    {
        // Unknown ids are refused before the map is touched, since indexing it would create an
        // entry for them.
        if (!_parameters.count(id))
            return false;
        values[id] = value;
        return true;
    }
    bool getParameterValue(unsigned id, float& value) override
    {
        if (!_parameters.count(id))
            return false;
        // A known parameter that was never set reads 0, because indexing the map creates the
        // entry. For an unknown id the method has already returned and the caller's value is
        // unchanged.
        value = values[id];
        return true;
    }

    std::map<int, std::string> presets{{0, "Init"}, {1, "Bass"}, {2, "Lead"}, {3, "Pad"}, {4, "Keys"}};
    int current = 0;
    bool shown = false;
    void* shownWith = nullptr;
    bool closedWith = false;
    int starts = 0;
    std::string folder;
    // -1 stands for "not asked yet".
    int askedDomain = -1;
    bool askedCreate = false;
    std::vector<unsigned char> loaded;
    std::map<unsigned, float> values;

private:
    // Hands out a pointer into _saved and not a copy, so the caller must not free it, and it holds
    // good only until the next save or the end call. Presets and chunks share this one buffer, so
    // a second save replaces the first.
    bool save(unsigned char** data, int& size, const std::string& what)
    {
        _saved = what;
        *data = reinterpret_cast<unsigned char*>(_saved.data());
        size = static_cast<int>(_saved.size());
        _hasSave = true;
        return true;
    }
    bool saveEnd()
    {
        // An end without an open save fails with a text. That makes a second end call
        // distinguishable from the first.
        if (!_hasSave) {
            EngineManager::getInstance()->setLastError("No save data");
            return false;
        }
        _hasSave = false;
        _saved.clear();
        return true;
    }

    // Refers to the fixture's counter, which therefore has to outlive the modules.
    std::atomic<int>& _alive;
    bool _initSucceeds;
    std::string _saved;
    bool _hasSave = false;
};

// Registry ids the test factory lists: a VST unique ID, a negative one, Audio Unit instruments and
// effects (one with a manufacturer code that has its highest bit set), and one whose init fails.
const std::vector<std::string> kListed = {"1097", "-5", "1635085685_1_2", "1635085685_4294967295_2",
                                          "1635083896_1_2", "777"};

// The engine initialised in this process with a test family in its registry.
class PluginOpcodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the family is added to the registry of an initialised engine. A
        // failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_EQ(call(kOV_Engine_Initialize, nullptr, nullptr, 2, 4), 0);
        std::vector<ModuleInfo> infos;
        for (const std::string& id : kListed)
            infos.push_back(ModuleInfo{id, "Plug-in " + id});
        Factory::getInstance()->addFamily(FactoryFamily{
            // The list is captured by value because the callback can run after this function has
            // returned and its locals are gone.
            FactoryFamilyKind::VST, nullptr, [this, infos](bool) -> BaseFactory* {
                _factory = new TestFactory(infos, [this](const Context*, const std::string& id) -> Module* {
                    // 777 is the one id whose module refuses to initialise. _last is set for it
                    // too, although that module is deleted again, so the pointer may be used only
                    // after an add that answered 0.
                    auto* plugin = new ScriptedPlugin(_alive, id != "777");
                    _last = plugin;
                    return plugin;
                });
                return _factory;
            }});
        // Drops any text left by the set-up, so a case starts with an empty one.
        takeLastError();
    }
    void TearDown() override
    {
        // Plug-ins still in their slots are deleted by the shut-down, so the count is checked at
        // the very end; a test need not remove what it added.
        EXPECT_EQ(call(kOV_Engine_Shutdown), 0);
        Factory::deleteInstance();
        EngineManager::deleteInstance();
        EXPECT_EQ(_alive.load(), 0);
    }

    static int call(int opcode, void* a = nullptr, void* b = nullptr, int i1 = 0, int i2 = 0, int i3 = 0,
                    float f = 0.0f)
    {
        return EngineManager::getInstance()->opcode(static_cast<OV_ENGINE_OPCODE>(opcode), a, b, i1, i2, i3, f);
    }

    // Adds the VST plug-in 1097 to an instrument slot; the new module, or null.
    ScriptedPlugin* addInstrument(int slot)
    {
        // With a first half of 0 the identity becomes the registry id "1097". _last is reset
        // before the call, so an add that answered 0 without making a module would give null and
        // not the module of an earlier add.
        OVPluginUniqueID id{0, 1097};
        _last = nullptr;
        return call(kOV_Engine_Instrument_Add, &id, nullptr, slot) == 0 ? _last : nullptr;
    }
    // The same for an effect, which needs two numbers: the bus id goes in i1 and the position on
    // its strip in i2.
    ScriptedPlugin* addEffect(int bus, int position)
    {
        OVPluginUniqueID id{0, 1097};
        _last = nullptr;
        return call(kOV_Engine_Effect_Add, &id, nullptr, bus, position) == 0 ? _last : nullptr;
    }

    // Reads the engine's log file, whose folder is asked of the manager. It returns the error
    // messages in the file, including those of earlier calls in the same test, so a match alone
    // does not tell which call wrote the line.
    std::vector<std::string> errorLines() const
    {
        std::string folder;
        EngineManager::getInstance()->getAppSupportPath(folder);
        return orvane::test::logFileMessages(folder + "/OrvaneEngine_x64.log", 'E');
    }

    // Being a member, the home folder is in place before SetUp initialises the engine, and as the
    // first one declared it is destroyed after the others.
    ScopedHome _home;
    std::atomic<int> _alive{0};
    // This pointer and the next are for looking only: the fixture deletes neither the factory nor
    // the modules through them.
    TestFactory* _factory = nullptr;
    ScriptedPlugin* _last = nullptr;
};

bool hasLine(const std::vector<std::string>& lines, const std::string& text)
{
    // Compares whole messages, so a line that ends in a different id does not count as a match.
    for (const std::string& line : lines)
        if (line == text)
            return true;
    return false;
}

}  // namespace

// The registry id is built from the identity as the host passed it, and the module keeps the
// identity unchanged; the name and identity read back through the info opcodes.
TEST_F(PluginOpcodes, AddBuildsTheRegistryIdAndKeepsTheIdentity)
{
    struct Case {
        OVPluginUniqueID id;
        int opcode;
        const char* registryId;
    };
    // With a first half of 0 the id is the second half in decimal, sign kept: -5 gives "-5".
    // Otherwise it is a type number and both halves, the first printed unsigned: -1 gives
    // 4294967295. The identity {1, 2} appears twice because instruments and effects put different
    // type numbers in front.
    const std::vector<Case> cases = {
        {{0, 1097}, kOV_Engine_Instrument_Add, "1097"},
        {{0, -5}, kOV_Engine_Instrument_Add, "-5"},
        {{1, 2}, kOV_Engine_Instrument_Add, "1635085685_1_2"},
        {{-1, 2}, kOV_Engine_Instrument_Add, "1635085685_4294967295_2"},
        {{1, 2}, kOV_Engine_Effect_Add, "1635083896_1_2"},
        {{0, -5}, kOV_Engine_Effect_Add, "-5"},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registryId);
        OVPluginUniqueID id = c.id;
        const bool instrument = c.opcode == kOV_Engine_Instrument_Add;
        // Instruments in slots 0.., effects at the positions of the master strip.
        const int where = instrument ? slot : OV_MASTER_BUS;
        // slot counts all the cases, so the effects, fifth and sixth in the list, arrive with 4
        // and 5 and land at positions 0 and 1.
        const int position = instrument ? 0 : slot % 4;
        ASSERT_EQ(call(c.opcode, &id, nullptr, where, position), 0) << takeLastError();
        // The factory records the ids it is asked for; the last one belongs to the add just made.
        EXPECT_EQ(_factory->created.back(), c.registryId);

        char name[OV_NAME_FIELD_SIZE] = {};
        OVPluginUniqueID back{};
        const int info = instrument ? call(kOV_Engine_Instrument_Info_Get, name, &back, where)
                                    : call(kOV_Engine_Effect_Info_Get, name, &back, where, position);
        EXPECT_EQ(info, 0);
        EXPECT_STREQ(name, "Scripted");
        // Compared with the table and not with the local copy that was handed to the opcode, so a
        // change made through that pointer would be noticed. -1 has to come back as -1, although
        // the registry id shows it unsigned.
        EXPECT_EQ(back.idA, c.id.idA);
        EXPECT_EQ(back.idB, c.id.idB);
        ++slot;
    }
}

TEST_F(PluginOpcodes, FailedAddsLeaveNothingBehind)
{
    // Three identities for three outcomes: 1234 is not in the registry, 777 is listed but its
    // module refuses to initialise, and 1097 works, so it is used where only the place can be at
    // fault.
    OVPluginUniqueID unknown{0, 1234}, refusing{0, 777}, good{0, 1097};
    EXPECT_EQ(call(kOV_Engine_Instrument_Add, nullptr, nullptr, 1), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");

    EXPECT_EQ(call(kOV_Engine_Instrument_Add, &unknown, nullptr, 1), 1);
    // The failed id goes to the log, while the text for the host stays general; both are checked
    // because they are written separately.
    EXPECT_TRUE(hasLine(errorLines(), "kOV_Engine_Instrument_Add failed for: 1234"));
    EXPECT_EQ(takeLastError(), "No plug-in is known by that identity");
    EXPECT_EQ(call(kOV_Engine_Effect_Add, &unknown, nullptr, OV_MASTER_BUS, 0), 1);
    EXPECT_TRUE(hasLine(errorLines(), "kOV_Engine_Effect_Add failed for: 1234"));

    // The module whose init fails is deleted; its text stays.
    takeLastError();
    EXPECT_EQ(call(kOV_Engine_Instrument_Add, &refusing, nullptr, 1), 1);
    EXPECT_EQ(takeLastError(), "Plug-in refused to open");
    EXPECT_EQ(call(kOV_Engine_Effect_Add, &refusing, nullptr, OV_SEND_BUS_BASE, 0), 1);
    // Zero after both refusals covers the instrument and the effect.
    EXPECT_EQ(_alive.load(), 0);

    // Slot numbers that are bus ids are refused before a plug-in is made.
    for (int slot : {OV_MASTER_BUS, OV_SEND_BUS_BASE, OV_SEND_BUS_BASE + 7}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(call(kOV_Engine_Instrument_Add, &good, nullptr, slot), 1);
        EXPECT_EQ(takeLastError(), "Invalid parameter value");
        // Making an insert strip by itself is held to the same rule on slot numbers as adding an
        // instrument.
        EXPECT_EQ(call(kOV_Engine_Effect_InsertBus_Add, nullptr, nullptr, slot), 1);
        EXPECT_EQ(takeLastError(), "Invalid parameter value");
    }
    EXPECT_EQ(_alive.load(), 0);

    // An occupied slot or position keeps its plug-in; the new one is deleted.
    ScriptedPlugin* first = addInstrument(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(call(kOV_Engine_Instrument_Add, &good, nullptr, 3), 1);
    EXPECT_EQ(takeLastError(), "Already an instrument in slot");
    ASSERT_NE(addEffect(3, 1), nullptr);
    EXPECT_EQ(call(kOV_Engine_Effect_Add, &good, nullptr, 3, 1), 1);
    EXPECT_EQ(takeLastError(), "Already an effect in slot");
    // Sends are counted from the base: the base itself takes an effect elsewhere in these tests,
    // but the base plus 2 is not a bus here.
    EXPECT_EQ(call(kOV_Engine_Effect_Add, &good, nullptr, OV_SEND_BUS_BASE + 2, 0), 1);
    EXPECT_EQ(takeLastError(), "Invalid bus number");
    // Two are left, the instrument in slot 3 and the effect on its strip; the duplicates and the
    // one for the bad bus are gone.
    EXPECT_EQ(_alive.load(), 2);
    char name[OV_NAME_FIELD_SIZE] = {};
    EXPECT_EQ(call(kOV_Engine_Instrument_Info_Get, name, nullptr, 3), 0);
}

// A plug-in added while audio runs is started before the graph takes it; while stopped it is not.
TEST_F(PluginOpcodes, AddStartsThePlugInOnlyWhileAudioRuns)
{
    ScriptedPlugin* stopped = addInstrument(1);
    ASSERT_NE(stopped, nullptr);
    // Checked before audio is started, so a start that the graph makes later cannot blur the
    // result.
    EXPECT_EQ(stopped->starts, 0);

    ASSERT_EQ(call(kOV_Engine_Offline_Set, nullptr, nullptr, 1), 0);
    ASSERT_EQ(call(kOV_Engine_Audio_Start), 0);
    ScriptedPlugin* playing = addInstrument(2);
    ScriptedPlugin* effect = addEffect(OV_SEND_BUS_BASE, 0);
    // Audio is stopped before the pointers are asserted, because a failed ASSERT leaves the test
    // at once and would leave audio running.
    EXPECT_EQ(call(kOV_Engine_Audio_Stop), 0);
    ASSERT_NE(playing, nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_GE(playing->starts, 1);
    EXPECT_GE(effect->starts, 1);
}

// Removing an instrument deletes it, and its insert strip when i2 is 1 (only then).
TEST_F(PluginOpcodes, RemoveDeletesThePlugInAndTheInsertStripOnRequest)
{
    // 2 is tried along with 0 to show that i2 is compared with 1 and not merely tested for being
    // non-zero. Both rounds use slot 4, so the second adds its instrument to a slot whose strip is
    // left from the first.
    for (int keep : {0, 2}) {
        SCOPED_TRACE(keep);
        ASSERT_NE(addInstrument(4), nullptr);
        EXPECT_EQ(call(kOV_Engine_Instrument_Remove, nullptr, nullptr, 4, keep), 0);
        EXPECT_EQ(_alive.load(), 0);
        // The strip is still there: an effect goes in without creating one, and removing it
        // again leaves the strip for the next round.
        EXPECT_EQ(call(kOV_Engine_Effect_InsertBus_Add, nullptr, nullptr, 4), 1);
        EXPECT_EQ(takeLastError(), "Bus already exists");
    }
    ASSERT_NE(addInstrument(4), nullptr);
    // The strip cannot be taken away while its instrument is in the slot. Removing the instrument
    // with i2 at 1 takes both, after which the same call fails because the bus no longer exists.
    EXPECT_EQ(call(kOV_Engine_Effect_InsertBus_Remove, nullptr, nullptr, 4), 1);
    EXPECT_EQ(takeLastError(), "There is still an instrument on that bus");
    EXPECT_EQ(call(kOV_Engine_Instrument_Remove, nullptr, nullptr, 4, 1), 0);
    EXPECT_EQ(call(kOV_Engine_Effect_InsertBus_Remove, nullptr, nullptr, 4), 1);
    EXPECT_EQ(takeLastError(), "Invalid Bus number");
    EXPECT_EQ(call(kOV_Engine_Instrument_Remove, nullptr, nullptr, 4, 1), 1);
    EXPECT_EQ(takeLastError(), "No instrument in slot");

    // A strip can also be made and removed with no instrument in its slot.
    EXPECT_EQ(call(kOV_Engine_Effect_InsertBus_Add, nullptr, nullptr, 9), 0);
    EXPECT_EQ(call(kOV_Engine_Effect_InsertBus_Remove, nullptr, nullptr, 9), 0);
}

// How an instrument and an effect are reached: the instrument opcodes by slot, the effect
// opcodes by bus id and position, with the parameter id in i2 or i3.
struct Addressing {
    const char* what;
    bool instrument;
};

// Adds the parameter through WithParamInterface because PluginOpcodes already derives from the
// test base class; TestWithParam would bring that base in a second time.
class PluginForwarding : public PluginOpcodes, public ::testing::WithParamInterface<Addressing> {
protected:
    // Neither number is 0, the default of the call arguments, and they differ, so a slot or
    // position that is dropped or swapped on the way misses the plug-in.
    static constexpr int kSlot = 6;
    static constexpr int kPosition = 2;

    void SetUp() override
    {
        // The base goes first: adding the plug-in needs the initialised engine and the test
        // factory.
        PluginOpcodes::SetUp();
        plugin = GetParam().instrument ? addInstrument(kSlot) : addEffect(kSlot, kPosition);
        ASSERT_NE(plugin, nullptr);
    }
    // The opcode of this kind: the instrument's, or its effect twin.
    static int op(int instrumentOpcode, int effectOpcode) { return GetParam().instrument ? instrumentOpcode : effectOpcode; }
    // A call on the plug-in under test, or with empty true on the empty place beside it.
    int on(int instrumentOpcode, int effectOpcode, void* a = nullptr, void* b = nullptr, int i3 = 0, float f = 0.0f,
           bool empty = false)
    {
        // The empty place is slot 7 for an instrument, and bus 7 with position 3 for an effect.
        // Nothing is added at either.
        const int slot = empty ? kSlot + 1 : kSlot;
        if (GetParam().instrument)
            return call(instrumentOpcode, a, b, slot, 0, i3, f);
        return call(effectOpcode, a, b, slot, empty ? kPosition + 1 : kPosition, i3, f);
    }
    // A parameter call: the id travels in i2 for instruments and in i3 for effects.
    int parameter(int instrumentOpcode, int effectOpcode, unsigned id, void* a, float f = 0.0f)
    {
        // The id therefore takes the argument that holds the position in an effect call, which is
        // why the on helper cannot serve for parameters.
        if (GetParam().instrument)
            return call(instrumentOpcode, a, nullptr, kSlot, static_cast<int>(id), 0, f);
        return call(effectOpcode, a, nullptr, kSlot, kPosition, static_cast<int>(id), f);
    }

    ScriptedPlugin* plugin = nullptr;
};

TEST_P(PluginForwarding, EditorOpcodesReachThePlugIn)
{
    // The module only stores the pointer, so the address of any local will do as a window.
    int parent = 0;
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_Show, kOV_Engine_Effect_GUI_Show, &parent), 0);
    EXPECT_EQ(plugin->shownWith, &parent);
    bool flag = false;
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_IsShown, kOV_Engine_Effect_GUI_IsShown, &flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_NeedCompositing, kOV_Engine_Effect_GUI_NeedCompositing, &flag), 0);
    EXPECT_TRUE(flag);
    // flag still holds true from the call before, so reading false shows that the opcode wrote it.
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_NeedCocoa, kOV_Engine_Effect_GUI_NeedCocoa, &flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_Close, kOV_Engine_Effect_GUI_Close), 0);
    // The call passes no such argument; the opcode itself asks for the window to be closed.
    EXPECT_TRUE(plugin->closedWith);
    EXPECT_FALSE(plugin->shown);

    // An empty place writes false and fails; a null parent window fails with a text.
    flag = true;
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_IsShown, kOV_Engine_Effect_GUI_IsShown, &flag, nullptr, 0, 0.0f, true), 1);
    EXPECT_FALSE(flag);
    // Clears the text of the failed call above, so the next check sees the one for the null
    // window.
    takeLastError();
    EXPECT_EQ(on(kOV_Engine_Instrument_GUI_Show, kOV_Engine_Effect_GUI_Show), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
}

TEST_P(PluginForwarding, PresetListFollowsTheTwoCallProtocol)
{
    // The opcode for this kind is chosen once and then passed to the on helper in both places,
    // where either choice gives the same number.
    const int list = op(kOV_Engine_Instrument_Preset_List, kOV_Engine_Effect_Preset_List);
    int count = -1;
    // Without a record array the call reports how many there are, which here is the five presets
    // of the module.
    EXPECT_EQ(on(list, list, nullptr, &count), 0);
    EXPECT_EQ(count, 5);
    OVPresetRecord records[3] = {};
    records[2].index = 99;
    // With room for two records, two are written and the count becomes 2, not 5. The 99 in the
    // third record shows that the limit was kept.
    EXPECT_EQ(on(list, list, records, &count, 2), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records[0].index, 0);
    EXPECT_STREQ(records[0].name, "Init");
    EXPECT_EQ(records[1].index, 1);
    EXPECT_STREQ(records[1].name, "Bass");
    EXPECT_EQ(records[2].index, 99);
    // Records are written before the missing count is refused.
    OVPresetRecord one{};
    // A single record and no count: the call fails, yet the record has been filled with "Init".
    EXPECT_EQ(on(list, list, &one, nullptr, 1), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
    EXPECT_STREQ(one.name, "Init");

    // Select, read back and rename.
    EXPECT_EQ(on(kOV_Engine_Instrument_Preset_Set, kOV_Engine_Effect_Preset_Set, nullptr, nullptr, 3), 0);
    int index = -1;
    EXPECT_EQ(on(kOV_Engine_Instrument_Preset_Get, kOV_Engine_Effect_Preset_Get, &index), 0);
    EXPECT_EQ(index, 3);
    // A writable array, because the opcode takes a non-const pointer. The rename applies to the
    // current preset, which is 3 after the selection above.
    char newName[] = "Warm Pad";
    EXPECT_EQ(on(kOV_Engine_Instrument_Preset_Name_Set, kOV_Engine_Effect_Preset_Name_Set, newName), 0);
    EXPECT_EQ(plugin->presets[3], "Warm Pad");
    EXPECT_EQ(on(kOV_Engine_Instrument_Preset_Set, kOV_Engine_Effect_Preset_Set, nullptr, nullptr, 42), 1);
}

TEST_P(PluginForwarding, SavesHandOutTheModulesBufferUntilTheirEnd)
{
    struct Save {
        int save, saveEnd, effectSave, effectSaveEnd;
        const char* bytes;
    };
    for (const Save& s : {Save{kOV_Engine_Instrument_Preset_Save, kOV_Engine_Instrument_Preset_Save_End,
                               kOV_Engine_Effect_Preset_Save, kOV_Engine_Effect_Preset_Save_End, "preset"},
                          Save{kOV_Engine_Instrument_Chunk_Save, kOV_Engine_Instrument_Chunk_Save_End,
                               kOV_Engine_Effect_Chunk_Save, kOV_Engine_Effect_Chunk_Save_End, "chunk"}}) {
        SCOPED_TRACE(s.bytes);
        unsigned char* data = nullptr;
        int size = -1;
        // Without a place for the size the save is refused before any data is handed out.
        EXPECT_EQ(on(s.save, s.effectSave, &data, nullptr), 1);
        EXPECT_EQ(takeLastError(), "Input parameter is null");
        ASSERT_EQ(on(s.save, s.effectSave, &data, &size), 0);
        // Must be read before the end call, which clears the module's buffer. The size is needed
        // because the bytes are handed out as raw data.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(size)), s.bytes);
        EXPECT_EQ(on(s.saveEnd, s.effectSaveEnd), 0);
        // The second end fails with the module's own text, which also proves that the first one
        // reached the module and closed the save.
        EXPECT_EQ(on(s.saveEnd, s.effectSaveEnd), 1);
        EXPECT_EQ(takeLastError(), "No save data");
    }
}

TEST_P(PluginForwarding, LoadsCheckTheImageBeforeThePlugInSeesIt)
{
    for (int load : {op(kOV_Engine_Instrument_Preset_Load, kOV_Engine_Effect_Preset_Load),
                     op(kOV_Engine_Instrument_Chunk_Load, kOV_Engine_Effect_Chunk_Load)}) {
        SCOPED_TRACE(load);
        unsigned char image[] = {1, 2, 3};
        // Pointer and size are both bad here, and the text names the pointer, so that check comes
        // first. Zero and negative sizes then have different texts.
        EXPECT_EQ(on(load, load, nullptr, nullptr, 0), 1);
        EXPECT_EQ(takeLastError(), "Input parameter is null");
        EXPECT_EQ(on(load, load, image, nullptr, 0), 1);
        EXPECT_EQ(takeLastError(), "Size parameter is 0");
        EXPECT_EQ(on(load, load, image, nullptr, -3), 1);
        EXPECT_EQ(takeLastError(), "Invalid parameter value");
        EXPECT_TRUE(plugin->loaded.empty());
        EXPECT_EQ(on(load, load, image, nullptr, 3), 0);
        EXPECT_EQ(plugin->loaded, std::vector<unsigned char>({1, 2, 3}));
        // Emptied so that the check for "nothing loaded" means something in the second round.
        plugin->loaded.clear();
    }
}

TEST_P(PluginForwarding, PresetFolderIsCopiedOnlyWhenThePlugInHasOne)
{
    const int folder = op(kOV_Engine_Instrument_Preset_Directory_Get, kOV_Engine_Effect_Preset_Directory_Get);
    char path[OV_PATH_FIELD_SIZE];
    std::memset(path, 'x', sizeof path);
    // 2 is neither of the usual flag values: the module must be asked with false, so only 1 means
    // "create". With no folder the call fails and the path keeps its fill, but the domain 7 has
    // been passed on.
    uint8_t create = 2;
    EXPECT_EQ(on(folder, folder, &create, path, 7), 1);
    EXPECT_EQ(path[0], 'x');
    EXPECT_EQ(plugin->askedDomain, 7);
    EXPECT_FALSE(plugin->askedCreate);

    plugin->folder = "/presets/Scripted";
    create = 1;
    EXPECT_EQ(on(folder, folder, &create, path, 3), 0);
    EXPECT_STREQ(path, "/presets/Scripted");
    EXPECT_TRUE(plugin->askedCreate);
    // The folder exists now, so the missing path field is the sole reason for this failure.
    EXPECT_EQ(on(folder, folder, &create, nullptr, 3), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
}

TEST_P(PluginForwarding, ParametersListReadAndWrite)
{
    const int list = op(kOV_Engine_Instrument_Parameter_List, kOV_Engine_Effect_Parameter_List);
    int count = 0;
    // Asserted, as is the count, because the array below has room for just two records.
    ASSERT_EQ(on(list, list, nullptr, &count), 0);
    ASSERT_EQ(count, 2);
    OVParameterRecord records[2] = {};
    ASSERT_EQ(on(list, list, records, &count, 2), 0);
    EXPECT_EQ(records[1].id, 1u);
    EXPECT_STREQ(records[1].name, "Resonance");
    EXPECT_EQ(records[1].max, 1.0f);

    EXPECT_EQ(parameter(kOV_Engine_Instrument_Parameter_Value_Set, kOV_Engine_Effect_Parameter_Value_Set, 1, nullptr,
                        0.75f),
              0);
    float value = -1.0f;
    EXPECT_EQ(parameter(kOV_Engine_Instrument_Parameter_Value_Get, kOV_Engine_Effect_Parameter_Value_Get, 1, &value), 0);
    // 0.75 is represented exactly in a float, so the exact comparison is sound.
    EXPECT_EQ(value, 0.75f);
    EXPECT_EQ(parameter(kOV_Engine_Instrument_Parameter_Value_Get, kOV_Engine_Effect_Parameter_Value_Get, 1, nullptr), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
    value = -1.0f;
    // The module knows ids 0 and 1 only. The value must stay at -1, since a failed read may not
    // write.
    EXPECT_EQ(parameter(kOV_Engine_Instrument_Parameter_Value_Get, kOV_Engine_Effect_Parameter_Value_Get, 9, &value), 1);
    EXPECT_EQ(value, -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginForwarding,
                         ::testing::Values(Addressing{"instrument", true}, Addressing{"effect", false}),
                         [](const ::testing::TestParamInfo<Addressing>& info) { return std::string(info.param.what); });

// The instrument-only opcodes: sends, the graph's latency, and the texts of an empty slot.
TEST_F(PluginOpcodes, InstrumentSendsLatencyAndEmptySlotTexts)
{
    ASSERT_NE(addInstrument(1), nullptr);
    float gain = -1.0f;
    // A send that was never set reads 0. The -1 beforehand shows that the opcode wrote the value.
    EXPECT_EQ(call(kOV_Engine_Instrument_Send_Gain_Get, &gain, nullptr, 1, OV_SEND_BUS_BASE), 0);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(call(kOV_Engine_Instrument_Send_Gain_Set, nullptr, nullptr, 1, OV_SEND_BUS_BASE + 1, 0, 0.5f), 0);
    EXPECT_EQ(call(kOV_Engine_Instrument_Send_Gain_Get, &gain, nullptr, 1, OV_SEND_BUS_BASE + 1), 0);
    EXPECT_EQ(gain, 0.5f);
    EXPECT_EQ(call(kOV_Engine_Instrument_Send_Gain_Set, nullptr, nullptr, 1, 9999, 0, 0.5f), 1);
    EXPECT_EQ(takeLastError(), "Invalid Bus number");
    EXPECT_EQ(call(kOV_Engine_Instrument_Send_Gain_Get, &gain, nullptr, 1, 9999), 1);
    // Setting and getting spell this text differently, with "Bus" and with "bus", and the
    // comparison is exact to the letter.
    EXPECT_EQ(takeLastError(), "Invalid bus number");

    double latency = -1.0;
    // Slot 55 holds no instrument, yet the call succeeds with 0: the latency does not depend on
    // the slot being filled.
    EXPECT_EQ(call(kOV_Engine_Instrument_Latency_Get, &latency, nullptr, 55), 0);
    EXPECT_EQ(latency, 0.0);

    // Only a name asked of an empty slot: "Name is empty"; with the identity too, the slot's text.
    char name[OV_NAME_FIELD_SIZE] = {};
    OVPluginUniqueID id{};
    EXPECT_EQ(call(kOV_Engine_Instrument_Info_Get, name, nullptr, 2), 1);
    EXPECT_EQ(takeLastError(), "Name is empty");
    EXPECT_EQ(call(kOV_Engine_Instrument_Info_Get, name, &id, 2), 1);
    EXPECT_EQ(takeLastError(), "No instrument in slot");
    // Slot 1 is occupied, so having neither output pointer is what makes this fail.
    EXPECT_EQ(call(kOV_Engine_Instrument_Info_Get, nullptr, nullptr, 1), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
    // The effect twin keeps the lookup's own text.
    EXPECT_EQ(call(kOV_Engine_Effect_Info_Get, name, nullptr, 1, 3), 1);
    EXPECT_EQ(takeLastError(), "No effect in slot");

    // A module that is neither a VST nor an AU plug-in declines vendor-specific calls silently.
    void* answer = nullptr;
    EXPECT_EQ(call(kOV_Engine_Instrument_Vendor_Specific, nullptr, nullptr, 1, 2, 3), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
    // The module declines and no text is added. The empty result relies on the line above having
    // read, and so cleared, the earlier text.
    EXPECT_EQ(call(kOV_Engine_Instrument_Vendor_Specific, nullptr, &answer, 1, 2, 3), 1);
    EXPECT_EQ(takeLastError(), "");
}

// An Audio Unit effect is looked up as a music effect only once the AU family's listing has
// kept it as one; before that as a plain effect.
class AUEffectIds : public PluginOpcodes {
protected:
    void SetUp() override
    {
        // The component is installed before the base set-up initialises the engine. The home
        // folder belongs to the base class and so already exists when this member is constructed.
        _components.install("MidiGate");
        PluginOpcodes::SetUp();
    }
    orvane::test::ScopedComponentFolder _components;
};

TEST_F(AUEffectIds, AMusicEffectIsAskedForByItsTypeAfterAListing)
{
    const uint32_t manufacturer = OV_FOUR_CC('O', 'r', 'v', 'n'), subtype = OV_FOUR_CC('G', 'a', 't', 'e');
    // The identity holds signed halves while the registry id prints them unsigned, so the text
    // below is built from the unsigned values.
    OVPluginUniqueID gate{static_cast<int32_t>(manufacturer), static_cast<int32_t>(subtype)};
    const std::string rest = "_" + std::to_string(manufacturer) + "_" + std::to_string(subtype);

    // The answer is not checked here; the log line that follows shows both that the add failed and
    // under which type number it was looked up.
    call(kOV_Engine_Effect_Add, &gate, nullptr, OV_MASTER_BUS, 0);
    EXPECT_TRUE(hasLine(errorLines(), "kOV_Engine_Effect_Add failed for: 1635083896" + rest));

    std::vector<AUInfo> infos;
    AUFactory* au = Factory::getInstance()->getAUFactory();
    ASSERT_NE(au, nullptr);
    // Called for its side effect: the factory remembers which identities are music effects. The
    // returned list is not used.
    au->listAUInfos(infos);
    ASSERT_TRUE(au->isMusicEffect(gate.idA, gate.idB));
    // The identical call that failed above now succeeds, because the lookup uses the other type
    // number.
    EXPECT_EQ(call(kOV_Engine_Effect_Add, &gate, nullptr, OV_MASTER_BUS, 0), 0) << takeLastError();
    EXPECT_FALSE(hasLine(errorLines(), "kOV_Engine_Effect_Add failed for: 1635085670" + rest));
    std::string name;
    // Asks the graph directly, which shows that the module really sits at position 0 of the master
    // strip.
    EXPECT_TRUE(engineGraph().getEffectName(OV_MASTER_BUS, 0, name));
    EXPECT_EQ(name, "MIDI Gate");
}
