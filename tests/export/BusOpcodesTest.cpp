/*
 * Checks the exported calls for buses, level statistics, processor count and ReWire naming by
 * their return codes, outputs, error texts and log lines. The bus tests share a fixture that
 * starts an engine before the test body and requires a clean shutdown after it. The last two tests
 * manage their own host, one because it needs the engine down and the other to start it with
 * default arguments. Outputs are preset to marker values, so a refused call that writes to them is
 * noticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestHost.h"

using orvane::test::ScopedHome;
using orvane::test::TestHost;

namespace {

// Holds one running engine per test. Started with these arguments, it accepts channels 0 and 1 and
// the send buses OV_SEND_BUS_BASE and OV_SEND_BUS_BASE + 1; the tests use index 2 as the first bad
// one.
class BusOpcodes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(_host.initialize(2, 4), 0); }
    void TearDown() override { EXPECT_EQ(_host.shutdown(), 0); }

    std::vector<std::string> infoLines() const
    {
        return orvane::test::logFileMessages(_home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log",
                                             'I');
    }

    // Declared before the host, so the home outlives the engine that logs into it.
    ScopedHome _home;
    TestHost _host;
};

// One row of the round-trip table: a set opcode, the get opcode that must read it back, and the
// value to send.
struct FloatControl {
    const char* what;
    int set;
    int get;
    float value;
};

}  // namespace

TEST_F(BusOpcodes, GainsAndPanRoundTripOnEveryKindOfStrip)
{
    // These values are exact in binary floating point, so the test can compare with EXPECT_EQ. The
    // post-gain of 2.0 also shows that a gain above 1 is not cut down.
    const std::vector<FloatControl> controls = {
        {"pre-gain", kOV_Engine_Bus_PreGain_Set, kOV_Engine_Bus_PreGain_Get, 0.25f},
        {"post-gain", kOV_Engine_Bus_PostGain_Set, kOV_Engine_Bus_PostGain_Get, 2.0f},
        {"pan", kOV_Engine_Bus_Pan_Set, kOV_Engine_Bus_Pan_Get, 0.75f},
    };
    for (const auto& control : controls) {
        for (int bus : {OV_MASTER_BUS, OV_SEND_BUS_BASE, OV_SEND_BUS_BASE + 1}) {
            SCOPED_TRACE(std::string(control.what) + " on bus " + std::to_string(bus));
            // The value travels in the float argument, after three integers of which only the bus
            // is used here.
            EXPECT_EQ(_host.call(control.set, nullptr, nullptr, bus, 0, 0, control.value), 0);
            float read = -1.0f;
            EXPECT_EQ(_host.call(control.get, &read, nullptr, bus), 0);
            EXPECT_EQ(read, control.value);
        }
    }
}

TEST_F(BusOpcodes, BadBusesAndNullPointersFailWithTheirTexts)
{
    for (int bus : {OV_SEND_BUS_BASE + 2, 7, -2}) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(_host.call(kOV_Engine_Bus_PreGain_Set, nullptr, nullptr, bus, 0, 0, 0.5f), 1);
        EXPECT_EQ(_host.lastError(), "Invalid Bus number");
        float untouched = 42.0f;
        EXPECT_EQ(_host.call(kOV_Engine_Bus_Pan_Get, &untouched, nullptr, bus), 1);
        EXPECT_EQ(untouched, 42.0f);
        unsigned char bypass = 7;
        EXPECT_EQ(_host.call(kOV_Engine_Bus_Bypass_Get, &bypass, nullptr, bus), 1);
        EXPECT_EQ(bypass, 7) << "left untouched on a bad bus";
        EXPECT_EQ(_host.lastError(), "Invalid Bus number");
    }
    // The bus is a good one, so the null pointer is the only reason left to refuse. For the
    // channel opcode the same argument is the channel number, and the null text is still what
    // comes back.
    for (int get : {kOV_Engine_Bus_PreGain_Get, kOV_Engine_Bus_PostGain_Get, kOV_Engine_Bus_Pan_Get,
                    kOV_Engine_Bus_Bypass_Get, kOV_Engine_Channel_AudioStat_Get, kOV_Engine_Bus_AudioStat_Get}) {
        EXPECT_EQ(_host.call(get, nullptr, nullptr, OV_MASTER_BUS), 1) << get;
        EXPECT_EQ(_host.lastError(), "Input parameter is null") << get;
    }
}

TEST_F(BusOpcodes, BypassTakesOneAndAnyOtherValueRemovesIt)
{
    unsigned char bypassed = 9;
    EXPECT_EQ(_host.call(kOV_Engine_Bus_Bypass_Set, nullptr, nullptr, OV_SEND_BUS_BASE, 1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_Bus_Bypass_Get, &bypassed, nullptr, OV_SEND_BUS_BASE), 0);
    EXPECT_EQ(bypassed, 1);
    // Bypass is on at this point, so reading 0 afterwards shows that 2 switches it off, not merely
    // that it fails to switch it on.
    EXPECT_EQ(_host.call(kOV_Engine_Bus_Bypass_Set, nullptr, nullptr, OV_SEND_BUS_BASE, 2), 0);
    EXPECT_EQ(_host.call(kOV_Engine_Bus_Bypass_Get, &bypassed, nullptr, OV_SEND_BUS_BASE), 0);
    EXPECT_EQ(bypassed, 0);
}

TEST_F(BusOpcodes, LevelStatisticsRefuseBadChannelsAndUnmeasuredMeters)
{
    OVAudioStatRecord record;
    // A fixed pattern fills the record and a copy is kept; the memcmp near the end then covers all
    // the refused calls in between at once.
    std::memset(&record, 0x5A, sizeof record);
    const OVAudioStatRecord before = record;
    EXPECT_EQ(_host.call(kOV_Engine_Channel_AudioStat_Get, &record, nullptr, 2, 0), 1);
    EXPECT_EQ(_host.lastError(), "Invalid channel number");
    // 2 and -1 lie just outside the valid channels 0 and 1 on either side.
    for (int channel : {2, -1})
        for (int bus : {OV_MASTER_BUS, OV_SEND_BUS_BASE}) {
            EXPECT_EQ(_host.call(kOV_Engine_Bus_AudioStat_Get, &record, nullptr, bus, channel), 1);
            EXPECT_EQ(_host.lastError(), "Invalid channel number") << bus << " " << channel;
        }
    // A bad bus is named before a bad channel.
    EXPECT_EQ(_host.call(kOV_Engine_Bus_AudioStat_Get, &record, nullptr, OV_SEND_BUS_BASE + 2, 2), 1);
    EXPECT_EQ(_host.lastError(), "Invalid Bus number");
    // No block was rendered, so no meter has anything new to report.
    for (const auto& [opcode, first, second] : {std::tuple{kOV_Engine_Channel_AudioStat_Get, 0, 0},
                                                {kOV_Engine_Channel_AudioStat_Get, 1, 1},
                                                {kOV_Engine_Bus_AudioStat_Get, OV_SEND_BUS_BASE, 0},
                                                {kOV_Engine_Bus_AudioStat_Get, OV_MASTER_BUS, 1}}) {
        // The bus and channel numbers are valid here, so the call gets past those checks and is
        // refused for the missing measurement.
        EXPECT_EQ(_host.call(opcode, &record, nullptr, first, second), 1);
        EXPECT_EQ(_host.lastError(), "Stats are not ready") << opcode << " " << first << " " << second;
    }
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    // The switch takes any of these integers and answers 0, unlike the bus and channel arguments,
    // which are range checked.
    for (int on : {0, 1, 5, -1})
        EXPECT_EQ(_host.call(kOV_Engine_AudioStat_Enable, nullptr, nullptr, on), 0);
}

// Return values are ignored because only the log matters. The calls all come before the single
// read of the log, which would miss anything logged later.
TEST_F(BusOpcodes, OnlyBypassOpcodesLogTheirNames)
{
    float value = 0.0f;
    unsigned char flag = 0;
    OVAudioStatRecord record{};
    _host.call(kOV_Engine_Bus_PreGain_Set, nullptr, nullptr, OV_MASTER_BUS, 0, 0, 1.0f);
    _host.call(kOV_Engine_Bus_Pan_Get, &value, nullptr, OV_MASTER_BUS);
    _host.call(kOV_Engine_Bus_Bypass_Set, nullptr, nullptr, OV_MASTER_BUS, 0);
    _host.call(kOV_Engine_Bus_Bypass_Get, &flag, nullptr, OV_MASTER_BUS);
    _host.call(kOV_Engine_Channel_AudioStat_Get, &record, nullptr, 0, 0);
    _host.call(kOV_Engine_AudioStat_Enable, nullptr, nullptr, 1);
    const auto lines = infoLines();
    // Compares whole lines, so a name inside a longer message does not count as found.
    auto has = [&](const char* name) { return std::find(lines.begin(), lines.end(), name) != lines.end(); };
    EXPECT_TRUE(has("kOV_Engine_Bus_Bypass_Set"));
    EXPECT_TRUE(has("kOV_Engine_Bus_Bypass_Get"));
    EXPECT_FALSE(has("kOV_Engine_Bus_PreGain_Set"));
    EXPECT_FALSE(has("kOV_Engine_Bus_Pan_Get"));
    EXPECT_FALSE(has("kOV_Engine_Channel_AudioStat_Get"));
    EXPECT_FALSE(has("kOV_Engine_AudioStat_Enable"));
}

// Uses no fixture, since that would start the engine first. The first pass covers an engine that
// was never started, the second one that was started and shut down again; both must answer alike.
TEST(EngineOpcodesWhileDown, AnswerOneWithATextAndTouchNothing)
{
    ScopedHome home;
    TestHost host;
    const std::vector<int> opcodes = {
        kOV_Engine_Idle, kOV_Engine_Delay_Compensation_Set, kOV_Engine_AudioInput_Monitoring_Enable,
        kOV_Engine_Bus_PreGain_Set, kOV_Engine_Bus_Pan_Get, kOV_Engine_Bus_Bypass_Get,
        kOV_Engine_Channel_AudioStat_Get, kOV_Engine_AudioStat_Enable, kOV_Engine_CPUS_Number_Get,
        kOV_Engine_ReWire_Channel_Enable,
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (int opcode : opcodes) {
            int out = 77;
            // Both pointers lead to the same variable, so one marker value shows a write through
            // either.
            EXPECT_EQ(host.call(opcode, &out, &out), 1) << opcode;
            EXPECT_EQ(out, 77) << opcode;
            EXPECT_EQ(host.lastError(), "Engine is not initialized") << opcode;
        }
        ASSERT_EQ(host.initialize(), 0);
        ASSERT_EQ(host.shutdown(), 0);
    }
}

TEST(ProcessorOpcodes, ProcessorCountAndReWireNamingOutsideReWireMode)
{
    ScopedHome home;
    TestHost host;
    ASSERT_EQ(host.initialize(), 0);
    int cores = 0;
    EXPECT_EQ(host.call(kOV_Engine_CPUS_Number_Get, &cores), 0);
    // The count depends on the machine, so only the lower bound is fixed.
    EXPECT_GE(cores, 1);
    EXPECT_EQ(host.call(kOV_Engine_CPUS_Number_Get), 1);
    EXPECT_EQ(host.lastError(), "Input parameter is null");
    char name[] = "Drums";
    // While the engine runs, these ReWire calls answer 9, not the 1 used for other refusals. The
    // channel enable opcode answers 1 in the test above, where the engine is down.
    EXPECT_EQ(host.call(kOV_Engine_ReWire_Bus_Name_Set, name, nullptr, 0), 9);
    EXPECT_EQ(host.call(kOV_Engine_ReWire_Channel_Enable, nullptr, nullptr, 0, 0, 1), 9);
    EXPECT_EQ(host.call(kOV_Engine_ReWire_Channel_Name_Set, name, nullptr, 0, 0), 9);
    // The null pointer call above left a text behind, so an empty one here shows that it was
    // cleared and that the 9 comes without a message.
    EXPECT_EQ(host.lastError(), "");
    EXPECT_EQ(host.shutdown(), 0);
}
