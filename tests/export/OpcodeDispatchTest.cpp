/*
 * Pins down the engine's opcode interface: which numbers exist, what they answer on bad input,
 * what they log and what error text they leave. The kOpcodes table is compared with the engine by
 * the dispatch tests and looped over by the last-error walks. The dispatch tests call the
 * EngineManager singleton directly; the walks go through a TestHost and let FailingCalls collect
 * the answers of 1 that left no text. Reading the last-error text clears it, so it has to be read
 * right after the call it belongs to. Tests that use the singleton delete it at their end, so its
 * state does not reach the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineExport.h"
#include "OrvaneEngineManager.h"
#include "support/ExportPlaying.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"

using orvane::EngineManager;

namespace {

// The opcode numbers and names hosts rely on.
const std::vector<std::pair<int, std::string>> kOpcodes = {
    {1350, "kOV_Engine_UserFolder_Set"},
    {1360, "kOV_Engine_Version"},
    {1361, "kOV_Engine_Initialize"},
    {1362, "kOV_Engine_ProcessFunction_Set"},
    {1363, "kOV_Engine_Shutdown"},
    {1364, "kOV_Engine_Idle"},
    {1365, "kOV_Engine_VST_Debug_Set"},
    {1366, "kOV_Engine_Offline_Set"},
    {1367, "kOV_Engine_Delay_Compensation_Set"},
    {1368, "kOV_Engine_ReWire_Mode_Get"},
    {1369, "kOV_Engine_ReWire_LockFile_Delete"},
    {1370, "kOV_Engine_ReWire_Settings_Get"},
    {1380, "kOV_Engine_AudioDevice_List"},
    {1381, "kOV_Engine_AudioDevice_Set"},
    {1382, "kOV_Engine_AudioDevice_Get"},
    {1383, "kOV_Engine_AudioDevice_ShowPanel"},
    {1384, "kOV_Engine_AudioDevice_SampleRate_List"},
    {1385, "kOV_Engine_AudioDevice_BufferSize_List"},
    {1386, "kOV_Engine_AudioDevice_Settings"},
    {1387, "kOV_Engine_AudioDevice_Settings_Get"},
    {1388, "kOV_Engine_AudioDevice_OutputStereoPair_Set"},
    {1389, "kOV_Engine_AudioDevice_OutputStereoPair_Get"},
    {1390, "kOV_Engine_AudioDevice_NumOutputs_Get"},
    {1391, "kOV_Engine_AudioDevice_Output_Latency_Get"},
    {1392, "kOV_Engine_AudioDevice_InputStereoPair_Set"},
    {1393, "kOV_Engine_AudioDevice_InputStereoPair_Get"},
    {1394, "kOV_Engine_AudioDevice_NumInputs_Get"},
    {1395, "kOV_Engine_AudioDevice_Input_Latency_Get"},
    {1396, "kOV_Engine_AudioInput_Monitoring_Enable"},
    {1398, "kOV_Engine_AudioDevice_CoreAudioID_Get"},
    {1399, "kOV_Engine_AudioDevice_CurrentSampleRate_Get"},
    {1400, "kOV_Engine_AudioDevice_ChangeSampleRate_Set"},
    {1401, "kOV_Engine_AudioDevice_PreferredBufferSize_Get"},
    {1405, "kOV_Engine_Audio_Start"},
    {1406, "kOV_Engine_Audio_Stop"},
    {1407, "kOV_Engine_Audio_IsPlaying"},
    {1410, "kOV_Engine_VST_SetFolder"},
    {1411, "kOV_Engine_VST_Scan"},
    {1412, "kOV_Engine_AU_Scan"},
    {1413, "kOV_Engine_Plugins_Scan"},
    {1414, "kOV_Engine_Plugins_List"},
    {1415, "kOV_Engine_VST_List"},
    {1416, "kOV_Engine_AU_List"},
    {1417, "kOV_Engine_VST_Support_Set"},
    {1430, "kOV_Engine_Instrument_Add"},
    {1431, "kOV_Engine_Instrument_Remove"},
    {1432, "kOV_Engine_Instrument_Info_Get"},
    {1433, "kOV_Engine_Instrument_GUI_Show"},
    {1434, "kOV_Engine_Instrument_GUI_Close"},
    {1435, "kOV_Engine_Instrument_GUI_IsShown"},
    {1436, "kOV_Engine_Instrument_GUI_NeedCompositing"},
    {1437, "kOV_Engine_Instrument_GUI_NeedCocoa"},
    {1438, "kOV_Engine_Instrument_Send_Gain_Set"},
    {1439, "kOV_Engine_Instrument_Send_Gain_Get"},
    {1440, "kOV_Engine_Instrument_Latency_Get"},
    {1441, "kOV_Engine_Instrument_Preset_List"},
    {1442, "kOV_Engine_Instrument_Preset_Set"},
    {1443, "kOV_Engine_Instrument_Preset_Get"},
    {1444, "kOV_Engine_Instrument_Preset_Save"},
    {1445, "kOV_Engine_Instrument_Preset_Save_End"},
    {1446, "kOV_Engine_Instrument_Preset_Load"},
    {1447, "kOV_Engine_Instrument_Preset_Directory_Get"},
    {1448, "kOV_Engine_Instrument_Preset_Name_Set"},
    {1449, "kOV_Engine_Instrument_Parameter_List"},
    {1450, "kOV_Engine_Instrument_Parameter_Value_Get"},
    {1451, "kOV_Engine_Instrument_Parameter_Value_Set"},
    {1452, "kOV_Engine_Instrument_Chunk_Save"},
    {1453, "kOV_Engine_Instrument_Chunk_Save_End"},
    {1454, "kOV_Engine_Instrument_Chunk_Load"},
    {1455, "kOV_Engine_Instrument_Vendor_Specific"},
    {1500, "kOV_Engine_Effect_Add"},
    {1501, "kOV_Engine_Effect_Remove"},
    {1502, "kOV_Engine_Effect_Info_Get"},
    {1503, "kOV_Engine_Effect_InsertBus_Add"},
    {1504, "kOV_Engine_Effect_InsertBus_Remove"},
    {1505, "kOV_Engine_Effect_GUI_Show"},
    {1506, "kOV_Engine_Effect_GUI_Close"},
    {1507, "kOV_Engine_Effect_GUI_IsShown"},
    {1508, "kOV_Engine_Effect_GUI_NeedCompositing"},
    {1509, "kOV_Engine_Effect_GUI_NeedCocoa"},
    {1510, "kOV_Engine_Effect_Preset_List"},
    {1511, "kOV_Engine_Effect_Preset_Set"},
    {1512, "kOV_Engine_Effect_Preset_Get"},
    {1513, "kOV_Engine_Effect_Preset_Save"},
    {1514, "kOV_Engine_Effect_Preset_Save_End"},
    {1515, "kOV_Engine_Effect_Preset_Load"},
    {1516, "kOV_Engine_Effect_Preset_Directory_Get"},
    {1517, "kOV_Engine_Effect_Preset_Name_Set"},
    {1518, "kOV_Engine_Effect_Parameter_List"},
    {1519, "kOV_Engine_Effect_Parameter_Value_Get"},
    {1520, "kOV_Engine_Effect_Parameter_Value_Set"},
    {1521, "kOV_Engine_Effect_Chunk_Save"},
    {1522, "kOV_Engine_Effect_Chunk_Save_End"},
    {1523, "kOV_Engine_Effect_Chunk_Load"},
    {1524, "kOV_Engine_Bus_PreGain_Set"},
    {1525, "kOV_Engine_Bus_PreGain_Get"},
    {1526, "kOV_Engine_Bus_PostGain_Set"},
    {1527, "kOV_Engine_Bus_PostGain_Get"},
    {1528, "kOV_Engine_Bus_Pan_Set"},
    {1529, "kOV_Engine_Bus_Pan_Get"},
    {1530, "kOV_Engine_Bus_Bypass_Set"},
    {1531, "kOV_Engine_Bus_Bypass_Get"},
    {1532, "kOV_Engine_Channel_AudioStat_Get"},
    {1533, "kOV_Engine_Bus_AudioStat_Get"},
    {1534, "kOV_Engine_AudioStat_Enable"},
    {1630, "kOV_Engine_Recording_File_Set"},
    {1631, "kOV_Engine_Recording_Start"},
    {1632, "kOV_Engine_Recording_Stop"},
    {1700, "kOV_Engine_CPUS_Number_Get"},
    {1701, "kOV_Engine_MP_WorkerThreads_Enable"},
    {1702, "kOV_Engine_MP_WorkerThreads_Number_Get"},
    {1703, "kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set"},
    {1704, "kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set"},
    {1705, "kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set"},
    {1800, "kOV_Engine_ReWire_Bus_Name_Set"},
    {1801, "kOV_Engine_ReWire_Channel_Enable"},
    {1802, "kOV_Engine_ReWire_Channel_Name_Set"},
    {1803, "kOV_Engine_LastError_Get"},
};

// Goes straight to the singleton and creates it if there is none. Taking an int and casting it
// lets the tests send numbers that have no enumerator.
int dispatch(int opcode, void* a = nullptr, void* b = nullptr, int i1 = 0, int i2 = 0, int i3 = 0, float f = 0.0f)
{
    return EngineManager::getInstance()->opcode(static_cast<OV_ENGINE_OPCODE>(opcode), a, b, i1, i2, i3, f);
}

// Reading clears the text, so a second call returns an empty string. The buffer starts zeroed
// because the opcode writes nothing when there is no text, and strnlen keeps the length within the
// field.
std::string takeLastError()
{
    char text[OV_LAST_ERROR_FIELD_SIZE] = {};
    EXPECT_EQ(dispatch(kOV_Engine_LastError_Get, text), 0);
    return std::string(text, strnlen(text, sizeof text));
}

class OpcodeDispatch : public ::testing::Test {
protected:
    // A text or setting left by one test would otherwise still be in the singleton when the next
    // one starts.
    void TearDown() override { EngineManager::deleteInstance(); }
};

}  // namespace

TEST_F(OpcodeDispatch, EveryNumberReachesItsOwnEntry)
{
    std::set<int> named;
    for (const auto& [number, name] : kOpcodes) {
        named.insert(number);
        const char* found = EngineManager::opcodeName(number);
        // Has to end the test on null, because the comparison below reads the name as a C string.
        ASSERT_NE(found, nullptr) << number;
        EXPECT_EQ(found, name) << number;
    }
    // The reverse check: a number without a row in kOpcodes, including one on either side of the
    // range, must have no name. An opcode added to the engine within the range therefore needs a
    // row as well; 1397, for example, has none.
    for (int number = OV_ENGINE_OPCODE_FIRST - 1; number <= OV_ENGINE_OPCODE_LAST + 1; ++number) {
        if (named.count(number) == 0) {
            EXPECT_EQ(EngineManager::opcodeName(number), nullptr) << number;
        }
    }
}

TEST_F(OpcodeDispatch, UnassignedAndReservedNumbersAnswer3AndChangeNothing)
{
    // Put there once and read once after the loop, since a read in between would clear it. An
    // unassigned number must not replace it with an error of its own.
    EngineManager::getInstance()->setLastError("kept");
    std::set<int> named;
    for (const auto& entry : kOpcodes)
        named.insert(entry.first);
    char buffer[OV_LAST_ERROR_FIELD_SIZE];
    for (int number = OV_ENGINE_OPCODE_FIRST - 1; number <= OV_ENGINE_OPCODE_LAST + 1; ++number) {
        if (named.count(number) != 0)
            continue;
        // Both pointers are valid and their targets hold marker values, so a handler that ran for
        // such a number and wrote its result would show up in the first byte or in the count.
        std::memset(buffer, 0x5A, sizeof buffer);
        int count = -7;
        EXPECT_EQ(dispatch(number, buffer, &count, 1, 2, 3, 4.0f), 3) << number;
        EXPECT_EQ(buffer[0], 0x5A) << number;
        EXPECT_EQ(count, -7) << number;
    }
    EXPECT_EQ(takeLastError(), "kept");
}

TEST_F(OpcodeDispatch, VersionIsThirteenBytesAndNullAnswers1)
{
    // Longer than the version text, so that a write beyond it can be seen. The text has 12
    // characters with the terminator at index 12, which makes 13 bytes; index 13 must still hold
    // the marker.
    char text[16];
    std::memset(text, 0x7F, sizeof text);
    EXPECT_EQ(dispatch(kOV_Engine_Version, text), 0);
    EXPECT_STREQ(text, "v1.2.0.14-LT");
    EXPECT_EQ(text[13], 0x7F);
    EXPECT_EQ(dispatch(kOV_Engine_Version), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
}

TEST_F(OpcodeDispatch, LastErrorIsCutToItsFieldAndClearedWhenRead)
{
    // Of the 300 characters 255 are kept, index 255 holds the terminator, and index 256, the first
    // byte beyond the field, must keep its marker.
    EngineManager::getInstance()->setLastError(std::string(300, 'e'));
    char field[OV_LAST_ERROR_FIELD_SIZE + 4];
    std::memset(field, 0x33, sizeof field);
    EXPECT_EQ(dispatch(kOV_Engine_LastError_Get, field), 0);
    EXPECT_EQ(std::string(field, 255), std::string(255, 'e'));
    EXPECT_EQ(field[255], '\0');
    EXPECT_EQ(field[256], 0x33);

    // Marked again because the first read filled the field. That read also cleared the text, so
    // this one has nothing to deliver.
    std::memset(field, 0x33, sizeof field);
    EXPECT_EQ(dispatch(kOV_Engine_LastError_Get, field), 0);
    EXPECT_EQ(field[0], 0x33) << "an empty text leaves the field alone";
}

TEST_F(OpcodeDispatch, LastErrorWithNullPointerKeepsTheText)
{
    // A read without a target cannot hand the text over, so it must answer 1 before it clears
    // anything; the next proper read still gets it.
    EngineManager::getInstance()->setLastError("Input parameter is null");
    EXPECT_EQ(dispatch(kOV_Engine_LastError_Get), 1);
    EXPECT_EQ(takeLastError(), "Input parameter is null");
}

TEST_F(OpcodeDispatch, NamedHandlersLogTheirNameOnEntry)
{
    orvane::test::ScopedLog log;
    char text[OV_VERSION_FIELD_SIZE];
    dispatch(kOV_Engine_Version, text);
    dispatch(kOV_Engine_LastError_Get, text);
    const auto lines = log.messages('I');
    // Version writes its name once on entry. The last-error read writes nothing, in line with 1803
    // in the silent set of the next test.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "kOV_Engine_Version"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "kOV_Engine_LastError_Get"), 0);
}

// Every handled opcode but these writes its name on entry, before any check: here the check that
// the engine is not initialised, or a missing pointer.
TEST_F(OpcodeDispatch, EntryLineFollowsEachOpcodesLogRule)
{
    // Handled opcodes that write no entry line. A handled opcode found neither here nor in the set
    // below must write its name exactly once, so a new opcode that stays quiet has to be added
    // here.
    const std::set<int> silent = {1364, 1368, 1369, 1370, 1396, 1398, 1399, 1400, 1401, 1417, 1432, 1438,
                                  1439, 1449, 1502, 1518, 1524, 1525, 1526, 1527, 1528, 1529, 1532, 1533,
                                  1534, 1703, 1704, 1705, 1803};
    // Initialize and Shutdown change the engine's state, the lock-file delete touches the user's
    // folders, and the process function logs only after its pointer check.
    const std::set<int> elsewhere = {kOV_Engine_Initialize, kOV_Engine_Shutdown, kOV_Engine_ReWire_LockFile_Delete,
                                     kOV_Engine_ProcessFunction_Set};
    for (const auto& [number, name] : kOpcodes) {
        if (elsewhere.count(number) != 0)
            continue;
        // A new log for each opcode, so that the count below covers this one call.
        orvane::test::ScopedLog log;
        // Null pointers and zeros, sent to a manager that was not initialised. The entry line is
        // due whether or not the call succeeds.
        const int result = dispatch(number);
        const auto lines = log.messages('I');
        // Counts lines equal to the whole name; an error line that merely contains it does not
        // count.
        const long logged = std::count(lines.begin(), lines.end(), std::string(name));
        // An answer of 3 is taken as a number without a handler, which must not log its name even
        // if it is not in the silent set. 1410 has a handler that answers 3 itself, so it stays
        // under the entry-line rule.
        if (result == 3 && number != kOV_Engine_VST_SetFolder)  // 1410's handler declines
            EXPECT_EQ(logged, 0) << name << " has no handler";
        else
            EXPECT_EQ(logged, silent.count(number) != 0 ? 0 : 1) << name;
    }
}

namespace {

// The arguments of one failing call.
struct Shape {
    // Labels the call in the list of silent calls and in test traces; it has no influence on the
    // call itself.
    std::string what;
    bool pointers;  // a and b point into the walk's room, else both are null
    int i1, i2, i3;
    float f;
};

// Calls opcodes with failing arguments and keeps the calls that answered 1 without a
// last-error text.
class FailingCalls {
public:
    // The host is held by reference and has to outlive this object. The room is 262144 values of
    // 32 bits, which is 1 MiB.
    explicit FailingCalls(orvane::test::TestHost& host) : _host(host), _room(1 << 18) {}

    // The answer of the call and its last-error text.
    std::pair<int, std::string> call(const std::string& phase, int number, const std::string& name,
                                     const Shape& shape)
    {
        // Room for any record list or text an opcode writes; it starts with the identity
        // (0, 777), which no factory knows.
        std::fill(_room.begin(), _room.end(), 0);
        // The room is reset before each call because an earlier opcode may have written the
        // identity of a real plug-in into it. An add would then find that plug-in and succeed, and
        // the walk would change its own surroundings.
        _room[1] = 777;
        // Both pointer arguments get the same address, so an opcode with two results writes one
        // over the other. What lands there is not looked at, only the answer and the text.
        void* pointer = shape.pointers ? _room.data() : nullptr;
        const int result = _host.call(number, pointer, pointer, shape.i1, shape.i2, shape.i3, shape.f);
        // Taken at once, which also clears it, so the text of one call cannot be credited to the
        // next. Answers other than 1, such as 3 or 7, may come without a text.
        std::string text = _host.lastError();
        if (result == 1 && text.empty())
            _silent.push_back(phase + ": " + name + " (" + shape.what + ")");
        return {result, std::move(text)};
    }
    // For calls that a test makes itself instead of through call().
    void note(const std::string& call) { _silent.push_back(call); }

    // The silent calls, one a line.
    std::string list() const
    {
        std::string lines;
        for (const std::string& call : _silent)
            lines += "\n  " + call;
        return lines;
    }
    bool empty() const { return _silent.empty(); }

private:
    orvane::test::TestHost& _host;
    std::vector<int32_t> _room;
    std::vector<std::string> _silent;
};

}  // namespace

// Every handled opcode is called with arguments that make it fail: before Initialize,
// initialised in hardware mode and in ReWire mode. Each answer 1 must leave a last-error text,
// except the answers that leave it untouched on purpose (a missing folder, version or
// process-function pointer, the device rate and size look-ups that fall back to the engine's own
// values).
TEST(LastErrorWalk, EveryFailureLeavesAText)
{
    orvane::test::ScopedHome home;
    orvane::test::TestHost host(orvane::test::TestHost::defaultEnginePath(), true);
    // Initialize and Shutdown change the engine's state (they are called below); the last-error
    // opcode is how the text is read.
    const std::set<int> notWalked = {kOV_Engine_Initialize, kOV_Engine_Shutdown, kOV_Engine_LastError_Get};

    // Missing pointers, values below the ranges and values above them. The NaN is a case of its
    // own: both f < low and f > high are false for it, so a check written that way does not catch
    // it.
    const std::vector<Shape> shapes = {{"no pointers", false, -1, -1, 0, 0.0f},
                                       {"negative", true, -5, -5, -5, std::nanf("")},
                                       {"beyond", true, 99999, 99999, 0, 2.0f}};
    FailingCalls calls(host);
    // Runs the shapes over the table in one engine state. alsoLeftOut names one more opcode to
    // skip; 0 skips none, as no row has that number.
    auto walk = [&](const std::string& phase, int alsoLeftOut) {
        for (const auto& [number, name] : kOpcodes) {
            if (notWalked.count(number) != 0 || number == alsoLeftOut)
                continue;
            for (const Shape& shape : shapes) {
                // A process function must be a function.
                if (shape.pointers && number == kOV_Engine_ProcessFunction_Set)
                    continue;
                calls.call(phase, number, name, shape);
            }
        }
    };

    walk("before Initialize", 0);
    // The same calls are repeated from here on because handlers that need an initialised engine
    // can now reach their later checks, and those failures need texts too.
    ASSERT_EQ(host.initialize(), 0);
    walk("hardware mode", 0);
    // The walk leaves out Initialize and Shutdown, so their failures are made by hand: each is
    // called a second time in a row, which must answer 1 and leave a text.
    EXPECT_EQ(host.initialize(), 1);
    if (host.lastError().empty())
        calls.note("a second kOV_Engine_Initialize");
    ASSERT_EQ(host.shutdown(), 0);
    EXPECT_EQ(host.shutdown(), 1);
    if (host.lastError().empty())
        calls.note("a second kOV_Engine_Shutdown");

    const std::filesystem::path params = home.dataHome() + "/Lumetra/Common/scorra_x64.rewire";
    std::filesystem::create_directories(params.parent_path());
    // Written while the engine is shut down, because the next initialize finds the file and comes
    // up in ReWire mode, as Mode_Get confirms below. The temporary stream closes at the end of the
    // statement, so the text is in the file before the engine looks for it.
    std::ofstream(params) << "44100\n512\n";
    ASSERT_EQ(host.initialize(), 0);
    int reWire = 0;
    ASSERT_EQ(host.call(kOV_Engine_ReWire_Mode_Get, &reWire), 0);
    ASSERT_EQ(reWire, 1);
    // A start waits seconds for a peer there, and answers 7.
    walk("ReWire mode", kOV_Engine_Audio_Start);
    ASSERT_EQ(host.shutdown(), 0);

    EXPECT_TRUE(calls.empty()) << "answered 1 without a text:" << calls.list();
}

// The instrument, effect, strip and level opcodes called with bad slots, buses, positions,
// channels, preset indices and parameter ids next to plug-ins that are there: the test VST
// plug-in (ten programs) as the instrument of slot 0 and as effects at position 0 of its insert
// strip, the master strip and a send bus; a test Audio Unit with factory presets in slot 1 and
// an Audio Unit effect at position 1 of the insert and master strips. The meters are on; the walk
// runs before any block was measured, while offline rendering plays, and stopped with the meters
// off.
TEST(LastErrorWalk, FailuresNextToLoadedPluginsLeaveATextInEveryState)
{
    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
    orvane::test::installTestVST(plugins.root(), "Walk-synth-programs10.so");
    orvane::test::installTestVST(plugins.root(), "Walked-effect-programs10.so");
    orvane::test::ScopedComponentFolder components;
    for (const char* name : {"PresetSynth", "GainEffect"})
        components.install(name);
    // Declared after the home and the plug-in folders, so it is destroyed before them and the
    // plug-in files outlast the host that loaded them.
    orvane::test::TestHost host(orvane::test::TestHost::defaultEnginePath(), true);
    ASSERT_EQ(host.call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
    ASSERT_EQ(host.initialize(2, 4), 0);
    OVPluginUniqueID synth = orvane::test::scannedPluginId(host, kOV_Engine_VST_List, "Walk-synth-programs10");
    OVPluginUniqueID effect = orvane::test::scannedPluginId(host, kOV_Engine_VST_List, "Walked-effect-programs10");
    OVPluginUniqueID unit = orvane::test::scannedPluginId(host, kOV_Engine_AU_List, "Preset Synth");
    OVPluginUniqueID unitEffect = orvane::test::scannedPluginId(host, kOV_Engine_AU_List, "Gain Effect");
    ASSERT_EQ(host.call(kOV_Engine_Instrument_Add, &synth, nullptr, 0), 0) << host.lastError();
    ASSERT_EQ(host.call(kOV_Engine_Instrument_Add, &unit, nullptr, 1), 0) << host.lastError();
    // Pairs of bus and position, used to add the effects, to keep the walk from removing them and
    // to check that they are still there. The set sorts by bus and then by position, so position 0
    // of a strip is filled before position 1.
    const std::set<std::pair<int, int>> effects = {{0, 0}, {OV_MASTER_BUS, 0}, {OV_SEND_BUS_BASE, 0},
                                                   {0, 1}, {OV_MASTER_BUS, 1}};
    for (const auto& [bus, position] : effects) {
        OVPluginUniqueID* id = position == 0 ? &effect : &unitEffect;
        ASSERT_EQ(host.call(kOV_Engine_Effect_Add, id, nullptr, bus, position), 0) << host.lastError();
    }
    ASSERT_EQ(host.call(kOV_Engine_AudioStat_Enable, nullptr, nullptr, 1), 0);

    // i1: the loaded slots, an empty one, the master, the loaded send bus, a bus beyond the two;
    // i2: the loaded positions, an empty one, one before and one beyond the strip (also channels
    // and parameter ids); i3: preset indices, sizes, domains and parameter ids below and beyond.
    std::vector<Shape> shapes;
    // Six values of i1, six of i2 and two of i3, each with and without pointers, make 144 shapes.
    // Some of them are valid for some opcodes, such as bus 0 with position 0; a call that succeeds
    // is simply not recorded.
    for (int i1 : {0, 1, 5, OV_MASTER_BUS, OV_SEND_BUS_BASE, OV_SEND_BUS_BASE + 2})
        for (int i2 : {0, 1, 3, -1, 99999, 2})
            for (int i3 : {-1, 99999})
                for (bool pointers : {false, true})
                    shapes.push_back({"i1 " + std::to_string(i1) + ", i2 " + std::to_string(i2) + ", i3 " +
                                          std::to_string(i3) + (pointers ? ", pointers" : ", null pointers"),
                                      pointers, i1, i2, i3, 0.5f});
    // Calls that would succeed in taking away what the walk stands next to, and the walk's room
    // handed to the Audio Unit as the data of a property.
    auto leftOut = [&](int number, const Shape& shape) {
        // Removing the effect at bus 0, position 0 is skipped, but the removal at position 3 is
        // made, as nothing is loaded there. Adds need no rule here: they get either a null pointer
        // or the unknown identity 777, so they have nothing to load.
        return (number == kOV_Engine_Instrument_Remove && (shape.i1 == 0 || shape.i1 == 1)) ||
               (number == kOV_Engine_Effect_Remove && effects.count({shape.i1, shape.i2}) != 0) ||
               (number == kOV_Engine_Instrument_Vendor_Specific && shape.i1 == 1 && shape.pointers);
    };
    FailingCalls calls(host);
    auto walk = [&](const std::string& phase) {
        for (const auto& [number, name] : kOpcodes) {
            // Takes in 1430 to 1455 and 1500 to 1533. The meter switch, 1534, lies just outside,
            // and so do start, stop and offline mode, so the walk cannot leave the state that its
            // phase is about.
            const bool family = (number >= kOV_Engine_Instrument_Add && number <= kOV_Engine_Instrument_Vendor_Specific) ||
                                (number >= kOV_Engine_Effect_Add && number <= kOV_Engine_Bus_AudioStat_Get);
            if (!family)
                continue;
            for (const Shape& shape : shapes)
                if (!leftOut(number, shape))
                    calls.call(phase, number, name, shape);
        }
    };
    // Shows that the walk has not removed the plug-ins it depends on; with empty slots the later
    // phases would no longer test failures next to loaded ones. The id is overwritten by each
    // query, and only the answers matter.
    auto expectPluginsInPlace = [&](const std::string& phase) {
        OVPluginUniqueID id{};
        for (int slot : {0, 1})
            EXPECT_EQ(host.call(kOV_Engine_Instrument_Info_Get, nullptr, &id, slot), 0) << phase;
        for (const auto& [bus, position] : effects)
            EXPECT_EQ(host.call(kOV_Engine_Effect_Info_Get, nullptr, &id, bus, position), 0) << phase;
    };

    // Has to run before the first block is played, as the level reads are meant to find the meters
    // on but without a measurement.
    walk("meters on, nothing measured");
    expectPluginsInPlace("nothing measured");

    // The texts and log lines of what a host gets wrong most often there.
    struct Pinned {
        int opcode;
        Shape shape;
        const char* text;
        // Null means that the call must add no error line at all.
        const char* line;  // the start of its error line
    };
    // These calls also come before any playback, because the last two rows need meters that have
    // measured nothing. The test plug-ins have ten programs, numbered 0 to 9, so 10 is the first
    // index beyond them.
    const std::vector<Pinned> pinned = {
        {kOV_Engine_Instrument_Preset_Set, {"a program beyond the ten", false, 0, 0, 10, 0.0f}, "Invalid preset index",
         "VSTModule::setCurrentPreset, bad preset index: 10 for Walk-synth-programs10"},
        {kOV_Engine_Instrument_Preset_Set, {"a program before the first", false, 0, 0, -1, 0.0f},
         "Invalid preset index", "VSTModule::setCurrentPreset, bad preset index: -1 for "},
        {kOV_Engine_Effect_Preset_Set, {"an effect's program far beyond", false, OV_MASTER_BUS, 0, 99999, 0.0f},
         "Invalid preset index", "VSTModule::setCurrentPreset, bad preset index: 99999 for Walked-effect-programs10"},
        {kOV_Engine_Instrument_Preset_Directory_Get, {"a VST instrument's folder", true, 0, 0, -32763, 0.0f},
         "A VST plug-in has no preset folder", "VSTModule::getPresetPath, no preset folder for: Walk-synth-programs10"},
        {kOV_Engine_Effect_Preset_Directory_Get, {"a VST effect's folder", true, OV_SEND_BUS_BASE, 0, -32763, 0.0f},
         "A VST plug-in has no preset folder", "VSTModule::getPresetPath, no preset folder for: Walked-effect-"},
        {kOV_Engine_Bus_AudioStat_Get, {"the master strip's channel 2", true, OV_MASTER_BUS, 2, 0, 0.0f},
         "Invalid channel number", "GraphManager::getBusAudioStat bad channel number: 2"},
        {kOV_Engine_Bus_AudioStat_Get, {"a send bus's channel -1", true, OV_SEND_BUS_BASE, -1, 0, 0.0f},
         "Invalid channel number", "GraphManager::getBusAudioStat bad channel number: -1"},
        {kOV_Engine_Channel_AudioStat_Get, {"the output before any block", true, 0, 0, 0, 0.0f}, "Stats are not ready",
         nullptr},
        {kOV_Engine_Bus_AudioStat_Get, {"an insert strip before any block", true, 0, 1, 0, 0.0f},
         "Stats are not ready", nullptr},
    };
    const std::string log = home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log";
    for (const Pinned& failure : pinned) {
        SCOPED_TRACE(failure.shape.what);
        // The log already holds errors from the walk, so the lines are counted before and after
        // the call; a failure that logs must add exactly one.
        const std::size_t before = orvane::test::logFileMessages(log, 'E').size();
        EXPECT_EQ(calls.call("pinned", failure.opcode, "", failure.shape), std::make_pair(1, std::string(failure.text)));
        const std::vector<std::string> errors = orvane::test::logFileMessages(log, 'E');
        if (failure.line == nullptr) {
            EXPECT_EQ(errors.size(), before) << "a read between blocks logs nothing";
        } else {
            ASSERT_EQ(errors.size(), before + 1);
            // A search that starts backwards from position 0 can match only there, so this is a
            // prefix test. A row that stops early, like the one for index -1, leaves the rest of
            // the line open.
            EXPECT_EQ(errors.back().rfind(failure.line, 0), 0u) << errors.back();
        }
    }
    // The counterpart to the refused indices: a valid one is accepted and reads back as 2, so the
    // refusals above are due to the index and not to a plug-in that takes no presets.
    EXPECT_EQ(host.call(kOV_Engine_Instrument_Preset_Set, nullptr, nullptr, 0, 0, 2), 0) << host.lastError();
    int current = -1;
    EXPECT_EQ(host.call(kOV_Engine_Instrument_Preset_Get, &current, nullptr, 0), 0);
    EXPECT_EQ(current, 2);

    ASSERT_EQ(host.installProcessFunction(), 0);
    ASSERT_EQ(host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 44100), 0);
    ASSERT_EQ(host.call(kOV_Engine_Audio_Start), 0) << host.lastError();
    // Waits for four callbacks beyond those counted after the start, so the engine is processing
    // blocks when the walk begins. The opcodes of this phase then arrive while playback is going
    // on.
    ASSERT_TRUE(host.waitForProcessCalls(host.processCallCount() + 4));
    walk("playing offline, meters on");
    int playing = 0;
    EXPECT_EQ(host.call(kOV_Engine_Audio_IsPlaying, &playing), 0);
    // Also shows that no walked opcode ended playback, without which this phase would have tested
    // a stopped engine.
    EXPECT_EQ(playing, 1);
    expectPluginsInPlace("playing");
    // Playback has to end first, since offline mode cannot be left while it is active.
    ASSERT_EQ(host.call(kOV_Engine_Audio_Stop), 0);
    ASSERT_EQ(host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 0), 0);

    // The level reads now meet meters that are switched off, a different state from having no
    // measurement yet, and an answer of 1 needs a text here too.
    ASSERT_EQ(host.call(kOV_Engine_AudioStat_Enable, nullptr, nullptr, 0), 0);
    walk("stopped, meters off");
    expectPluginsInPlace("stopped");

    EXPECT_TRUE(calls.empty()) << "answered 1 without a text:" << calls.list();
}

TEST(EngineExportGuard, ExceptionBecomesResult1WithLogLineAndLastError)
{
    orvane::test::ScopedLog log;
    EngineManager::getInstance();
    // The callable does nothing but throw, so no engine opcode runs; the number serves as the
    // label in the log line.
    EXPECT_EQ(orvane::guardOpcode(1361, []() -> int { throw std::runtime_error("device layer broke"); }), 1);
    // An int is not a std::exception and carries no message, so the guard reports it as an unknown
    // exception. Its text replaces that of the first failure, while the log keeps a line for both.
    EXPECT_EQ(orvane::guardOpcode(1361, []() -> int { throw 42; }), 1);
    EXPECT_TRUE(log.contains('E', "engineOpcode 1361 failed with an exception: device layer broke"));
    EXPECT_TRUE(log.contains('E', "engineOpcode 1361 failed with an exception: unknown exception"));
    EXPECT_EQ(takeLastError(), "Internal error: unknown exception");
    EngineManager::deleteInstance();
}

// Only the text of the failed shut-down passes to the next engine manager.
TEST(EngineExportGuard, ShutdownDeletesTheEngineManagerWhateverItAnswers)
{
    EngineManager* first = EngineManager::getInstance();
    first->setLastError("from the first engine manager");
    first->setSupportsVST(true);
    // Answers 1 because the engine was not initialised, yet deletes the manager all the same. The
    // pointer in first must not be used after this call.
    EXPECT_EQ(orvane::runEngineOpcode(kOV_Engine_Shutdown, nullptr, nullptr, 0, 0, 0, 0.0f), 1);
    // peekInstance does not create a manager as getInstance does, so it can show that none is
    // left.
    EXPECT_EQ(EngineManager::peekInstance(), nullptr);
    // This getInstance makes a new manager, and the VST support switched on in the first one has
    // not come along.
    EXPECT_FALSE(EngineManager::getInstance()->supportsVST());
    EXPECT_EQ(takeLastError(), "Engine is not initialized");
    EXPECT_EQ(takeLastError(), "");
    EngineManager::deleteInstance();
}

TEST(LastErrorConcurrency, ReadersSeeWholeTextsWhileThreadsReplaceIt)
{
    EngineManager* manager = EngineManager::getInstance();
    // The long texts each repeat a letter of their own, so a read that mixed two writes would
    // match no allowed string. The one of 300 characters is longer than the field and is seen as
    // its first 255.
    const std::vector<std::string> texts = {std::string(200, 'a'), "short", std::string(255, 'c'),
                                            std::string(300, 'd')};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the threads start; the
        // rest is shared by reference.
        writers.emplace_back([&, t] {
            while (!stop.load())
                manager->setLastError(texts[t]);
        });
    }
    // The empty string is allowed because each read clears the text, and the next one may come
    // before any thread has written again.
    std::set<std::string> allowed = {""};
    for (const auto& text : texts)
        allowed.insert(text.substr(0, 255));
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = takeLastError();
        ASSERT_EQ(allowed.count(seen), 1u) << seen.size();
    }
    // The writers use the raw manager pointer, so they have to be stopped and joined before the
    // manager is deleted.
    stop = true;
    for (auto& writer : writers)
        writer.join();
    EngineManager::deleteInstance();
}
