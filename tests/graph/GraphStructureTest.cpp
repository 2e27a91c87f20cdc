/*
 * Checks the bookkeeping of the graph: which calls it accepts, which text a refused call leaves
 * for takeLastError(), and who deletes a module or device afterwards. The tests drive the
 * fixture's graph and read the effects back through its queries, through counters raised by
 * destructors, or through rendered blocks. Where the end of the graph itself is under test,
 * tearDown() destroys it while the counters are still in scope, and build() then gives the fixture
 * a new one. Tests that listen to the sound or its meters call settle() before the block they
 * judge.
 */
#include "GraphFixture.h"

#include "modules/AudioDevice.h"

#include <cmath>
#include <stdexcept>

using namespace orvane;
using namespace orvane::test;

namespace {

using GraphStructure = GraphFixture;

// A stereo output device that no table knows of; it counts its deletion.
class CountedDevice : public AudioDevice {
public:
    // The counter is held by reference and raised in the destructor, so it has to outlive the
    // device, also when the graph is what deletes it.
    explicit CountedDevice(std::atomic<int>& deaths) : AudioDevice(-1, -1, 0, 2, kDeviceIOOutput), _deaths(deaths) {}
    ~CountedDevice() override { ++_deaths; }
    // Exposes the inherited pointer, so that a test can compare it with the one handed to
    // setDSPInfo().
    const DSPInfo* dspInfo() const { return _dspInfo; }

private:
    std::atomic<int>& _deaths;
};

// Slot 4 is occupied first, and that gives it an insert strip too. The refusals below rest on
// this: the same call can fail for a missing instrument in slot 5 and for a taken bus in slot 4.
TEST_F(GraphStructure, FailedChecksSetTheirTextsAndChangeNothing)
{
    std::atomic<int> deaths{0};
    auto* first = new TestInstrument(1.0f, TestInstrument::Mode::Constant, &deaths);
    ASSERT_TRUE(graph->addInstrument(4, first));

    auto* second = new TestInstrument(2.0f, TestInstrument::Mode::Constant, &deaths);
    EXPECT_FALSE(graph->addInstrument(4, second));
    EXPECT_EQ(takeLastError(), "Already an instrument in slot");
    EXPECT_EQ(deaths.load(), 0);  // the refused module stays the caller's
    delete second;
    EXPECT_EQ(graph->getSlotForInstrument(first), 4);

    // The call is stored, not run, so each failure happens inside the loop right before its text
    // is fetched.
    struct Case {
        std::function<bool()> call;
        const char* text;
    };
    // Start values that a stray write would disturb. The lambdas capture them by reference, so the
    // checks after the loop see what the calls did to them.
    bool flag = true;
    float value = 7.0f;
    int index = 9;
    // The texts are compared exactly, including "bus" against "Bus", which differs between calls.
    // Ids 10000 and 10001 are valid send buses here, so 9999 and 10002 probe both sides of the
    // range. ReWire bus 8 with channel 16 is wrong twice and reports the channel, so that check
    // comes first; with channel 15 the bus is reported.
    const std::vector<Case> cases = {
        {[&] { return graph->removeInstrument(5, true); }, "No instrument in slot"},
        {[&] { return graph->addInsertBus(4); }, "Bus already exists"},
        {[&] { return graph->removeInsertBus(4); }, "There is still an instrument on that bus"},
        {[&] { return graph->removeInsertBus(6); }, "Invalid Bus number"},
        {[&] { bool c; float m, h, l; return graph->getAudioStatForChannel(2, c, m, h, l, true); },
         "Invalid channel number"},
        {[&] { return graph->addEffect(10002, 0, nullptr); }, "Invalid bus number"},
        {[&] { return graph->removeEffect(5, 0); }, "Invalid Bus number"},
        {[&] { return graph->setBusPan(10002, 0.0f); }, "Invalid Bus number"},
        {[&] { return graph->isEffectUIShown(5, 0, flag); }, "Invalid Bus number"},
        {[&] { return graph->isInstrumentUIShown(5, flag); }, "No instrument in slot"},
        {[&] { return graph->getInstrumentCurrentPreset(-3, index); }, "No instrument in slot"},
        {[&] { return graph->setInstrumentSendGain(4, 9999, 0.5f); }, "Invalid Bus number"},
        {[&] { return graph->getInstrumentSendGain(4, 10002, value); }, "Invalid bus number"},
        {[&] { return graph->getInstrumentSendGain(5, 10000, value); }, "No instrument in slot"},
        {[&] { return graph->enableReWireChannel(8, 16, true); }, "Channel number out of range"},
        {[&] { return graph->enableReWireChannel(8, 15, true); }, "Bus number out of range"},
        {[&] { return graph->nameReWireBus(8, "x"); }, "Bus number out of range"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        flag = true;
        EXPECT_FALSE(cases[i].call()) << "case " << i;
        EXPECT_EQ(takeLastError(), cases[i].text) << "case " << i;
    }
    EXPECT_EQ(index, 9);  // outputs stay untouched on failure
    flag = true;
    // Bus -1 exists, so the call gets past the bus check that stopped bus 5 and fails on the
    // position instead.
    EXPECT_FALSE(graph->isEffectUIShown(-1, 0, flag));  // an empty position
    EXPECT_EQ(takeLastError(), "No effect in slot");
    EXPECT_FALSE(flag);  // except the UI queries, which store false
    flag = true;
    EXPECT_FALSE(graph->isInstrumentUICocoa(5, flag));
    EXPECT_FALSE(flag);      // other outputs stay untouched
    EXPECT_EQ(value, 7.0f);
    bool bypassed = false;
    // Several refused calls named slot 5. Had one of them made a strip as a side effect, this
    // query would succeed.
    EXPECT_FALSE(graph->isBusBypassed(5, bypassed));  // nothing was created for bus 5
}

TEST_F(GraphStructure, SendGainsStartAtZeroAndReadBackTheirTarget)
{
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(1.0f)));
    // Starts at a value no gain has here, so the 0 below must have been written by the call.
    float gain = -1.0f;
    ASSERT_TRUE(graph->getInstrumentSendGain(1, 10001, gain));
    EXPECT_EQ(gain, 0.0f);
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 0.5f));
    ASSERT_TRUE(graph->getInstrumentSendGain(1, 10000, gain));
    EXPECT_EQ(gain, 0.5f);
    ASSERT_TRUE(graph->removeInstrument(1, true));
    // The bus is still valid, so the failure comes from the instrument that is gone.
    EXPECT_FALSE(graph->getInstrumentSendGain(1, 10000, gain));
    EXPECT_EQ(takeLastError(), "No instrument in slot");
}

TEST_F(GraphStructure, InsertStripsOutliveTheirInstrumentOnlyWhenAsked)
{
    std::atomic<int> deaths{0};
    ASSERT_TRUE(graph->addEffect(5, 0, new LatencyEffect(0)));  // creates the strip of slot 5
    ASSERT_TRUE(graph->addInstrument(5, new TestInstrument(1.0f, TestInstrument::Mode::Constant, &deaths)));
    std::string name = "unset";
    EXPECT_TRUE(graph->getEffectName(5, 0, name));  // the strip and its effect were kept

    // With false the instrument is deleted but the strip stays with its effect, which is why
    // addInsertBus(5) is refused afterwards.
    ASSERT_TRUE(graph->removeInstrument(5, false));
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_TRUE(graph->getEffectName(5, 0, name));
    EXPECT_FALSE(graph->addInsertBus(5));

    ASSERT_TRUE(graph->addInstrument(5, new TestInstrument(1.0f, TestInstrument::Mode::Constant, &deaths)));
    // With true the strip and its effect go as well, so the same slot number can be given a new
    // strip.
    ASSERT_TRUE(graph->removeInstrument(5, true));
    EXPECT_EQ(deaths.load(), 2);
    EXPECT_FALSE(graph->getEffectName(5, 0, name));
    EXPECT_TRUE(graph->addInsertBus(5));

    // Slot numbers have no range; the graph deletes what it still owns, also
    // when an instrument reports a latency while it goes.
    struct ReportingAtTheEnd : TestInstrument {
        using TestInstrument::TestInstrument;
        // Runs before the base destructor, so the instrument can still report; the base part then
        // counts the deletion as usual.
        ~ReportingAtTheEnd() override { setLatency(64); }
    };
    ASSERT_TRUE(graph->addInstrument(-1, new TestInstrument(1.0f, TestInstrument::Mode::Constant, &deaths)));
    ASSERT_TRUE(graph->addInstrument(10000, new ReportingAtTheEnd(1.0f, TestInstrument::Mode::Constant, &deaths)));
    render(kBlock);
    tearDown();
    // Two deletions from slot 5 above, plus the instruments in slots -1 and 10000 that went with
    // the graph.
    EXPECT_EQ(deaths.load(), 4);
    build(2, 4, kBlock);
}

// A failure while the instrument is placed leaves nothing in the graph that
// points at it: the caller deletes it, and the slot is free again.
TEST_F(GraphStructure, AFailingAddLeavesNothingBehind)
{
    std::atomic<int> deaths{0};
    auto* failing = new TestInstrument(1.0f, TestInstrument::Mode::Constant, &deaths);
    // The hook throws from inside addInstrument(), after the graph has begun to place the module.
    failing->onAddListener = [] { throw std::runtime_error("no room"); };
    EXPECT_FALSE(graph->addInstrument(3, failing));
    EXPECT_EQ(takeLastError(), "Could not add instrument");
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(graph->getSlotForInstrument(failing), -1);
    delete failing;
    EXPECT_EQ(deaths.load(), 1);

    // A plug-in may throw what is not a standard exception.
    auto* odd = new TestInstrument(1.0f, TestInstrument::Mode::Constant, &deaths);
    // Set before the add, so a latency left over from the failed attempt would show up in the
    // getGraphLatency() check below.
    odd->setLatency(50);
    odd->onAddListener = [] { throw 7; };
    EXPECT_FALSE(graph->addInstrument(4, odd));
    EXPECT_EQ(takeLastError(), "Could not add instrument");
    EXPECT_EQ(graph->getSlotForInstrument(odd), -1);
    delete odd;
    EXPECT_EQ(deaths.load(), 2);

    EXPECT_FALSE(graph->removeInstrument(3, true));
    EXPECT_TRUE(graph->addInsertBus(3));  // the strip made for the failed add is gone
    // A note for the slot whose instrument was just deleted: rendering it would reach a stale
    // pointer if the graph had kept one.
    hostEvents = {noteOn(3, 0.0)};
    render(kBlock);
    EXPECT_EQ(graph->getGraphLatency(), 0.0);

    auto* next = new TestInstrument(1.0f);
    ASSERT_TRUE(graph->addInstrument(3, next));
    settle();
    // The strip added above is already there, so this also shows that the slot plays through an
    // existing strip after a failed add.
    EXPECT_GT(render(kBlock)[0], 0.0f);
}

// The graph owns its audio device: a replacement deletes the previous one, new
// DSP information reaches the current one and the graph's end deletes it.
TEST_F(GraphStructure, TheAudioDeviceIsOwnedAndReplaced)
{
    std::atomic<int> deaths{0};
    EXPECT_EQ(graph->getAudioDevice(), nullptr);
    auto* first = new CountedDevice(deaths);
    graph->setAudioDevice(first);
    graph->setAudioDevice(first);  // handing in the same device again keeps it
    EXPECT_EQ(graph->getAudioDevice(), first);
    EXPECT_EQ(deaths.load(), 0);

    auto* second = new CountedDevice(deaths);
    graph->setAudioDevice(second);
    EXPECT_EQ(deaths.load(), 1);
    EXPECT_EQ(graph->getAudioDevice(), second);
    const DSPInfo* other = newDSPInfo(48000, 128);
    graph->setDSPInfo(other);
    EXPECT_EQ(second->dspInfo(), other);

    // A null device is accepted and means none: the current one is deleted, bringing the count to
    // 2.
    graph->setAudioDevice(nullptr);
    EXPECT_EQ(deaths.load(), 2);
    EXPECT_EQ(graph->getAudioDevice(), nullptr);

    graph->setAudioDevice(new CountedDevice(deaths));
    tearDown();
    EXPECT_EQ(deaths.load(), 3);
    build(2, 4, kBlock);
}

// The lookup goes from the effect's pointer back to its bus and position, over the master (-1), a
// send bus and an insert strip.
TEST_F(GraphStructure, EffectsAreFoundByBusAndPosition)
{
    auto* master = new LatencyEffect(0);
    auto* send = new LatencyEffect(0);
    auto* insert = new LatencyEffect(0);
    ASSERT_TRUE(graph->addEffect(-1, 1, master));
    ASSERT_TRUE(graph->addEffect(10001, 2, send));
    ASSERT_TRUE(graph->addEffect(-7, 3, insert));  // a negative id other than -1 is a slot
    int bus = 0, position = 0;
    EXPECT_TRUE(graph->getSlotForEffect(master, bus, position));
    EXPECT_EQ(bus, -1);
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(graph->getSlotForEffect(send, bus, position));
    EXPECT_EQ(bus, 10001);
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(graph->getSlotForEffect(insert, bus, position));
    EXPECT_EQ(bus, -7);
    EXPECT_EQ(position, 3);
    // Lives on the stack, so the graph must not take ownership of it. The add below aims at a
    // taken position and is refused, which leaves it with the test.
    LatencyEffect stray(0);
    EXPECT_FALSE(graph->getSlotForEffect(&stray, bus, position));
    EXPECT_EQ(position, -1);

    EXPECT_FALSE(graph->addEffect(10001, 2, &stray));
    EXPECT_EQ(takeLastError(), "Already an effect in slot");
    EXPECT_TRUE(graph->removeEffect(10001, 2));
    EXPECT_FALSE(graph->getSlotForEffect(send, bus, position));
}

TEST_F(GraphStructure, BusControlsReadBackWhatWasSet)
{
    float value = 0.0f;
    // Each control is compared exactly, so the getters must return the value as it was set, not a
    // smoothed or converted one.
    ASSERT_TRUE(graph->setBusPreGain(10000, 0.25f));
    ASSERT_TRUE(graph->getBusPreGain(10000, value));
    EXPECT_EQ(value, 0.25f);
    ASSERT_TRUE(graph->setBusPostGain(-1, 0.5f));
    ASSERT_TRUE(graph->getBusPostGain(-1, value));
    EXPECT_EQ(value, 0.5f);
    ASSERT_TRUE(graph->setBusPan(10001, 0.1f));
    ASSERT_TRUE(graph->getBusPan(10001, value));
    EXPECT_EQ(value, 0.1f);
    bool bypassed = false;
    ASSERT_TRUE(graph->setBusBypass(-1, true));
    ASSERT_TRUE(graph->isBusBypassed(-1, bypassed));
    EXPECT_TRUE(bypassed);
    bool clip;
    float max, hold, peak;
    EXPECT_FALSE(graph->getBusAudioStat(10002, 0, clip, max, hold, peak));
    EXPECT_EQ(takeLastError(), "Invalid Bus number");
}

// The last argument picks the side: false reads the input meter, true the output meter. The
// instrument's 1.0 reaches the output scaled by kPan twice, and the host's 0.5 input does not add
// to it.
TEST_F(GraphStructure, GraphMetersReadTheInputAndTheOutput)
{
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(1.0f)));
    settle();
    std::vector<float> half(kBlock, 0.5f);
    float* in[2] = {half.data(), half.data()};
    render(kBlock, in);
    bool clip = true;
    float max = 0, hold = 0, peak = 0;
    ASSERT_TRUE(graph->getAudioStatForChannel(0, clip, max, hold, peak, false));
    EXPECT_FLOAT_EQ(peak, 0.5f);
    EXPECT_FALSE(clip);
    ASSERT_TRUE(graph->getAudioStatForChannel(1, clip, max, hold, peak, true));
    EXPECT_NEAR(peak, kPan * kPan, 1e-5f);
    // Succeeds while metering is on, so the refusal after the next block is due to
    // enableAudioStat(false).
    ASSERT_TRUE(graph->getAudioStatForChannel(0, clip, max, hold, peak, true));
    graph->enableAudioStat(false);
    render(kBlock, in);
    EXPECT_FALSE(graph->getAudioStatForChannel(0, clip, max, hold, peak, true));
}

// The output meter reads the block as delivered, host buffer B included:
// added as the output is measured (compensation on with nothing to delay, or
// off) or through its compensation delay.
TEST_F(GraphStructure, TheOutputMeterReadsTheDeliveredBlock)
{
    // Mode 0 has compensation on and no latency, mode 1 has it off, and mode 2 has it on with an
    // effect of 100 samples on the instrument's strip.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        tearDown();
        build(2, 4, kBlock);
        graph->enableDelayCompensation(mode != 1);
        ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(0.3f)));
        if (mode == 2) {
            ASSERT_TRUE(graph->addEffect(1, 0, new LatencyEffect(100)));
        }
        settle();
        bool clip = false;
        float max = 0, hold = 0, peak = 0;
        // Reads and drops the values of the settling blocks; the ones checked come from the read
        // after the measured block.
        graph->getAudioStatForChannel(0, clip, max, hold, peak, true);
        // A single negative host sample against a steady positive sound: with at most 0.3 from the
        // instrument the sum is -0.6 or lower, so it is the loudest sample and passes the -0.5
        // check.
        hostB = -0.9f;
        hostImpulseAt = 30;
        const std::vector<float> left = render(kBlock);
        hostImpulseAt = -1;
        float loudest = 0.0f, first = 0.0f;
        for (float sample : left)
            loudest = std::max(loudest, std::fabs(sample));
        // Finds the first sample of the greatest magnitude and keeps its sign. The exact
        // comparison works because loudest was taken from these same values.
        for (float sample : left)
            if (std::fabs(sample) == loudest) {
                first = sample;
                break;
            }
        EXPECT_LT(first, -0.5f);  // B is in the block
        ASSERT_TRUE(graph->getAudioStatForChannel(0, clip, max, hold, peak, true));
        // The peak carries the sign of the sample while hold is its magnitude: a loudest sample of
        // -0.75 gives -0.75 and 0.75.
        EXPECT_EQ(peak, first);
        EXPECT_EQ(hold, loudest);
    }
}

// Channels are numbered bus * 16 + channel and packed 32 to a word. Bus 1 channel 15 is 31, the
// top bit of word 0; bus 2 channel 0 is 32, the lowest bit of word 1; bus 7 channel 15 is 127, the
// top bit of word 3. Bus 3 channel 3 is 51, also in word 1, and is switched off again without
// touching its neighbour.
TEST_F(GraphStructure, ReWireNamesAndEnablesFillTheirRecord)
{
    ASSERT_TRUE(graph->enableReWireChannel(1, 15, true));
    ASSERT_TRUE(graph->enableReWireChannel(2, 0, true));
    ASSERT_TRUE(graph->enableReWireChannel(7, 15, true));
    ASSERT_TRUE(graph->enableReWireChannel(3, 3, true));
    ASSERT_TRUE(graph->enableReWireChannel(3, 3, false));
    // A reference to the graph's own record, so the names set below become visible through it
    // without another call.
    const ReWireChannels& r = graph->getReWireChannels();
    EXPECT_EQ(r.channelEnabled[0], 1u << 31);
    EXPECT_EQ(r.channelEnabled[1], 1u << 0);
    EXPECT_EQ(r.channelEnabled[3], 1u << 31);
    EXPECT_EQ(r.changed, 1u);

    // Forty characters are cut to 31, with the terminator at index 31. "Drums" then overwrites
    // indices 0 to 5 only.
    ASSERT_TRUE(graph->nameReWireBus(3, std::string(40, 'b')));
    ASSERT_TRUE(graph->nameReWireBus(3, "Drums"));
    EXPECT_STREQ(r.busName[3], "Drums");
    EXPECT_EQ(r.busName[3][6], 'b');  // the older, longer name stays behind the terminator
    EXPECT_EQ(r.busName[3][31], '\0');
    EXPECT_EQ(r.busNameChanged, 1u << 3);
    // The longest name that fits uncut. Bus 2 channel 1 is entry 2 * 16 + 1 = 33, whose change
    // flag is bit 1 of word 1.
    ASSERT_TRUE(graph->nameReWireChannel(2, 1, std::string(31, 'c')));
    EXPECT_EQ(std::string(r.channelName[33]), std::string(31, 'c'));
    EXPECT_EQ(r.channelNameChanged[1], 1u << 1);
}

} // namespace
