// Audio Unit presets, state and views through the real export: factory
// presets listed and chosen, a preset file found in the user's preset folder,
// the state moved between slots as a chunk and as a preset, refused blocks and
// files (one that would expand past the reader's bound), and the generic view opened and closed in a host window under Xvfb.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "support/BinaryPlist.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "support/TestHost.h"
#include "support/X11HostWindow.h"
#include "support/XvfbServer.h"

using orvane::test::TestHost;

namespace {

using Bytes = std::vector<unsigned char>;

// Drives the engine's exported calls against a real synth component and checks return codes,
// parameter values, error texts and log lines. SetUp puts the component and one preset file in
// place, starts the engine, finds the synth's id in the plug-in list and adds it to slots 0 and 1,
// so a test body starts with two instances of the same unit. In these tests a call that succeeds
// answers 0 and a refused one answers 1. The host is declared after the home and component
// folders, so it is destroyed before them.
class AUStateOpcodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        components.install("PresetSynth");
        std::filesystem::create_directories(folder);
        // The file must be on disk before the instances are added below, since the first test
        // expects slot 0 to list it at index 3.
        std::ofstream(folder + "/Mine.aupreset") << presetFile;
        host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
        ASSERT_EQ(host->initialize(), 0);
        std::vector<OVPluginRecord> records(64);
        int count = 0;
        ASSERT_EQ(host->call(kOV_Engine_AU_List, records.data(), &count, 64), 0);
        // The id is looked up by name, so no id is written into the test. With no match synth
        // stays zeroed.
        for (int i = 0; i < count; ++i)
            if (std::string(records[static_cast<size_t>(i)].name) == "Preset Synth")
                synth = {records[static_cast<size_t>(i)].idA, records[static_cast<size_t>(i)].idB};
        ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &synth, nullptr, 0), 0) << host->lastError();
        ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &synth, nullptr, 1), 0) << host->lastError();
    }

    // Starts from -1, so a call that writes nothing cannot pass for an expected 0.75 or 500.
    // EXPECT is used because the fatal ASSERT macros need a function that returns void.
    float value(int slot, int parameter)
    {
        float v = -1.0f;
        EXPECT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Get, &v, nullptr, slot, parameter), 0);
        return v;
    }
    // Fetches a state in two calls: the save opcode hands back a pointer and a size, and the end
    // opcode finishes the save for that slot. If the save writes nothing, the null pointer and
    // zero size give an empty vector, which the caller has to check for.
    Bytes save(int saveOpcode, int endOpcode, int slot)
    {
        unsigned char* data = nullptr;
        int size = 0;
        EXPECT_EQ(host->call(saveOpcode, &data, &size, slot), 0) << host->lastError();
        // Copied before the end call, so the result does not depend on how long the engine keeps
        // its buffer.
        Bytes bytes(data, data + size);
        EXPECT_EQ(host->call(endOpcode, nullptr, nullptr, slot), 0);
        return bytes;
    }

    // The engine's log lines of one level that hold text.
    size_t logLines(char level, const std::string& text) const
    {
        // Counts matching lines, not matches within a line, over the whole log so far, so expected
        // counts add up over the calls a test has made.
        size_t n = 0;
        for (const std::string& line : orvane::test::logFileMessages(
                 home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log", level))
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // A state of the synth: level 0.75, pitch 500 Hz, named "From a file".
    static constexpr const char* presetFile =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>type</key><integer>1635085685</integer><key>subtype</key><integer>1349669753</integer>"
        "<key>manufacturer</key><integer>1332901486</integer><key>name</key><string>From a file</string>"
        "<key>data</key><data>AABAPwAA+kM=</data></dict></plist>\n";

    orvane::test::ScopedLog log;
    orvane::test::ScopedHome home;
    // Built from home, so it must stay declared after it: members are initialized in declaration
    // order.
    const std::string folder = home.dataHome() + "/Audio/Presets/Orvane/Preset Synth";
    orvane::test::ScopedComponentFolder components;
    std::unique_ptr<TestHost> host;
    OVPluginUniqueID synth{};
};

TEST_F(AUStateOpcodes, PresetsAndStateThroughTheExport)
{
    std::vector<OVPresetRecord> records(8);
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_List, records.data(), &count, 0, 0, 8), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(records[1].name, "Bright");
    EXPECT_EQ(records[3].index, 3);
    EXPECT_STREQ(records[3].name, "From a file");

    ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_Set, nullptr, nullptr, 0, 0, 1), 0) << host->lastError();
    int current = -1;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_Get, &current, nullptr, 0), 0);
    EXPECT_EQ(current, 1);
    EXPECT_FLOAT_EQ(value(0, 0), 0.9f);
    // Index 3 is the preset file, so the level moves from the 0.9 of preset 1 to the 0.75 stored
    // in presetFile.
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_Set, nullptr, nullptr, 0, 0, 3), 0) << host->lastError();
    EXPECT_FLOAT_EQ(value(0, 0), 0.75f);
    EXPECT_FLOAT_EQ(value(0, 1), 500.0f);

    // Both opcode families make the same round trip: slot 0, still on the file's preset, is saved
    // and the bytes are loaded into slot 1.
    for (auto [saveOp, endOp, loadOp] : {std::tuple{kOV_Engine_Instrument_Chunk_Save, kOV_Engine_Instrument_Chunk_Save_End,
                                                    kOV_Engine_Instrument_Chunk_Load},
                                         std::tuple{kOV_Engine_Instrument_Preset_Save,
                                                    kOV_Engine_Instrument_Preset_Save_End,
                                                    kOV_Engine_Instrument_Preset_Load}}) {
        // Slot 1 goes back to preset 0 before each pass. Otherwise the second pass would start
        // with the 0.75 and 500 left by the first and could succeed without loading anything.
        ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_Set, nullptr, nullptr, 1, 0, 0), 0);
        const Bytes state = save(saveOp, endOp, 0);
        ASSERT_FALSE(state.empty());
        ASSERT_EQ(host->call(loadOp, const_cast<unsigned char*>(state.data()), nullptr, 1, 0,
                             static_cast<int>(state.size())),
                  0)
            << host->lastError();
        EXPECT_FLOAT_EQ(value(1, 0), 0.75f);
        EXPECT_FLOAT_EQ(value(1, 1), 500.0f);
    }

    Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'};
    EXPECT_EQ(host->call(kOV_Engine_Instrument_Chunk_Load, junk.data(), nullptr, 1, 0, static_cast<int>(junk.size())),
              1);
    // With position 0, rfind can match only at the start, so this tests the prefix and leaves the
    // rest of the reason open.
    EXPECT_EQ(host->lastError().rfind("State not loaded: ", 0), 0u);
    // The refused block leaves slot 1 with the 500 from the last good load.
    EXPECT_FLOAT_EQ(value(1, 1), 500.0f);

    char path[OV_PATH_FIELD_SIZE] = {};
    uint8_t create = 1;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_Directory_Get, &create, path, 0, 0, -32763), 0)
        << host->lastError();
    EXPECT_EQ(std::string(path), home.dataHome() + "/Audio/Presets/Orvane/Preset Synth");
    EXPECT_EQ(host->call(kOV_Engine_Instrument_Preset_Name_Set, const_cast<char*>("x"), nullptr, 0), 1);
    EXPECT_EQ(host->lastError(), "Invalid operation");
}

// A few kilobytes of binary state that share one object a million times are
// refused before anything is built, as a block, as a preset and as a preset
// file in the folder: each answers 1 with the reason and an E line, and the unit
// keeps its values. A state that expands to just under the bound loads.
TEST_F(AUStateOpcodes, AStateThatWouldExpandPastTheBoundIsRefused)
{
    using orvane::platform::PropertyList;
    // 1000 x 1000 references to one 1024-byte object stand for 1,024,000,000 bytes when expanded,
    // while the input stays under 4096 bytes. A check on input size alone would let it through.
    const std::string bomb = orvane::test::binaryPlistSharingData(presetFile, "shared", 1000, 1000, 1024);
    ASSERT_FALSE(bomb.empty());
    EXPECT_LT(bomb.size(), 4096u);
    // Written after SetUp added slots 0 and 1, so the single log line expected further down
    // belongs to slot 2.
    std::ofstream(folder + "/Bomb.aupreset", std::ios::binary) << bomb;
    const std::string reason = "state is not a property list: property list holds more than " +
                               std::to_string(PropertyList::kMaxHeldBytes) + " bytes of data and text";
    // Taken before any load, this is the pitch of an untouched instance. It is compared with slot
    // 1 after the refused loads and with the new slot 2 after the refused preset.
    const float pitch = value(1, 1);

    for (int loadOp : {kOV_Engine_Instrument_Chunk_Load, kOV_Engine_Instrument_Preset_Load}) {
        Bytes bytes(bomb.begin(), bomb.end());
        EXPECT_EQ(host->call(loadOp, bytes.data(), nullptr, 1, 0, static_cast<int>(bytes.size())), 1);
        EXPECT_EQ(host->lastError(), "State not loaded: " + reason);
    }
    // Two lines, one for each opcode in the loop; both are logged under the same loadChunk text.
    EXPECT_EQ(logLines('E', "AUModule::loadChunk refused for Preset Synth: " + reason), 2u);
    EXPECT_FLOAT_EQ(value(1, 1), pitch);

    // A new instance lists the file under its name and refuses to restore it.
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &synth, nullptr, 2), 0) << host->lastError();
    EXPECT_EQ(logLines('E', "preset file " + folder + "/Bomb.aupreset for Preset Synth: " + folder +
                                "/Bomb.aupreset: " + reason),
              1u);
    std::vector<OVPresetRecord> records(8);
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Preset_List, records.data(), &count, 2, 0, 8), 0);
    // Found by name, because the folder now holds two preset files and their order is not assumed.
    // If the name is missing, -1 stops the test before a bad index is used.
    int bombIndex = -1;
    for (int i = 0; i < count; ++i)
        if (std::string(records[static_cast<size_t>(i)].name) == "Bomb")
            bombIndex = records[static_cast<size_t>(i)].index;
    ASSERT_GE(bombIndex, 0);
    EXPECT_EQ(host->call(kOV_Engine_Instrument_Preset_Set, nullptr, nullptr, 2, 0, bombIndex), 1);
    EXPECT_EQ(host->lastError(), "Preset file not restored: " + folder + "/Bomb.aupreset: " + reason);
    EXPECT_EQ(logLines('E', "preset file not restored for Preset Synth: " + folder + "/Bomb.aupreset: " + reason), 1u);
    EXPECT_FLOAT_EQ(value(2, 1), pitch);

    // One list of (bound / 65536 - 1) references to a 65536-byte object holds at least 65536 bytes
    // less than the bound, which leaves room for the name and data of the state itself.
    constexpr size_t kObject = 64 << 10;
    const std::string under =
        orvane::test::binaryPlistSharingData(presetFile, "shared", 1, PropertyList::kMaxHeldBytes / kObject - 1, kObject);
    Bytes bytes(under.begin(), under.end());
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Chunk_Load, bytes.data(), nullptr, 1, 0, static_cast<int>(bytes.size())),
              0)
        << host->lastError();
    EXPECT_FLOAT_EQ(value(1, 0), 0.75f);
    EXPECT_FLOAT_EQ(value(1, 1), 500.0f);
}

// Follows one view through show, query, close and a second close. The X server has to be ready
// before the host window is made, and being declared first it also outlives that window.
TEST_F(AUStateOpcodes, TheViewOpensAndClosesThroughTheExport)
{
    orvane::test::XvfbServer server;
    ASSERT_TRUE(server.ready());
    orvane::test::HostWindow window;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_Show, window.handle(), nullptr, 0), 0) << host->lastError();
    // Starts at 0 where 1 is expected, and still holds 1 when 0 is expected after the close, so
    // both queries must really write it.
    uint8_t shown = 0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_IsShown, &shown, nullptr, 0), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(window.children().size(), 1u);
    ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_Close, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(window.receivedClose(true));
    ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_IsShown, &shown, nullptr, 0), 0);
    EXPECT_EQ(shown, 0);
    // With no view left open, a further close is an error and not a silent success.
    EXPECT_EQ(host->call(kOV_Engine_Instrument_GUI_Close, nullptr, nullptr, 0), 1);
}

}  // namespace
