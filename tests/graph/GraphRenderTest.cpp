#include "GraphFixture.h"

#include "graph/WorkSpreading.h"
#include "modules/GainModule.h"
#include "support/MidiEventTime.h"

#include <cmath>
#include <future>
#include <limits>

using namespace orvane;
using namespace orvane::test;

namespace {

struct TopologyCase {
    const char* name;
    bool compensation;
    bool monitoring;
    float sendGain;  // slot 1 into send bus 10000
    float hostA, hostB;
};

// Each source has its own constant, so the sum tells which paths reached the
// output and through how many centred strips (each scales by kPan).
class GraphTopology : public GraphFixture, public ::testing::WithParamInterface<TopologyCase> {};

TEST_P(GraphTopology, OutputIsTheSumOfEveryPathWithItsStrips)
{
    const TopologyCase& c = GetParam();
    ASSERT_TRUE(graph->addInstrument(1, new ConstantInstrument(1.0f, 1.0f)));
    ASSERT_TRUE(graph->addInstrument(2, new ConstantInstrument(2.0f, 2.0f)));
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, c.sendGain));
    graph->enableDelayCompensation(c.compensation);
    graph->enableAudioInputMonitoring(c.monitoring);
    hostA = c.hostA;
    hostB = c.hostB;

    std::vector<float> left(kBlock, 64.0f), right(kBlock, 64.0f);
    float* in[2] = {left.data(), right.data()};
    for (int b = 0; b < 8; ++b)
        render(kBlock, in);
    const std::vector<float> out = render(kBlock, in);

    const float p = kPan;
    const float expected = 3.0f * p * p + c.sendGain * p * p * p + c.hostA * p + (c.monitoring ? 64.0f * p : 0.0f) +
                           c.hostB;
    for (unsigned i = 0; i < kBlock; ++i)
        ASSERT_NEAR(out[i], expected, 1e-4f) << c.name << " frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, GraphTopology,
                         ::testing::Values(TopologyCase{"dry", true, false, 0.0f, 0.0f, 0.0f},
                                           TopologyCase{"dry uncompensated", false, false, 0.0f, 0.0f, 0.0f},
                                           TopologyCase{"send", true, false, 0.5f, 0.0f, 0.0f},
                                           TopologyCase{"send uncompensated", false, false, 0.5f, 0.0f, 0.0f},
                                           TopologyCase{"host buffers", true, false, 0.0f, 16.0f, 32.0f},
                                           TopologyCase{"host buffers uncompensated", false, false, 0.0f, 16.0f,
                                                        32.0f},
                                           TopologyCase{"monitoring", true, true, 0.0f, 0.0f, 0.0f},
                                           TopologyCase{"monitoring uncompensated", false, true, 0.0f, 0.0f, 0.0f},
                                           TopologyCase{"everything", true, true, 0.25f, 16.0f, 32.0f}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

using GraphRender = GraphFixture;

// Every path carries one impulse, triggered at the same frame; with delay
// compensation all of them reach the output together, L_graph frames later.
TEST_F(GraphRender, ImpulsesOfEveryPathLineUpWithCompensation)
{
    auto* slow = new TestInstrument(1.0f, TestInstrument::Mode::Impulse);
    slow->setLatency(300);
    ASSERT_TRUE(graph->addInstrument(1, slow));
    ASSERT_TRUE(graph->addInstrument(2, new TestInstrument(2.0f, TestInstrument::Mode::Impulse)));
    ASSERT_TRUE(graph->addEffect(2, 0, new LatencyEffect(100)));
    ASSERT_TRUE(graph->addEffect(10000, 0, new LatencyEffect(64)));
    ASSERT_TRUE(graph->addEffect(-1, 0, new LatencyEffect(32)));
    ASSERT_TRUE(graph->setInstrumentSendGain(2, 10000, 1.0f));
    graph->enableAudioInputMonitoring(true);
    const unsigned latency = 300 + 100 + 64 + 32;
    EXPECT_NEAR(graph->getGraphLatency(), latency * 1000.0 / kRate, 1e-9);

    std::vector<float> zeros(kBlock, 0.0f), impulse(kBlock, 0.0f);
    float* silentIn[2] = {zeros.data(), zeros.data()};
    for (int b = 0; b < 8; ++b)
        render(kBlock, silentIn);

    const unsigned o = 37;
    const double blockMs = 1000.0 * kBlock / kRate;
    const double t = eventTimeMs(o, blockMs, kBlock);
    hostEvents = {noteOn(1, t), noteOn(2, t)};
    hostA = 16.0f;
    hostB = 32.0f;
    hostImpulseAt = static_cast<int>(o);
    impulse[o] = 64.0f;
    float* in[2] = {impulse.data(), impulse.data()};

    std::vector<float> out = render(kBlock, in);
    for (int b = 0; b < 3; ++b) {
        std::vector<float> next = render(kBlock, silentIn);
        out.insert(out.end(), next.begin(), next.end());
    }

    const float p = kPan;
    const float expected = 1.0f * p * p + 2.0f * p * p + 2.0f * p * p * p + 16.0f * p + 64.0f * p + 32.0f;
    for (size_t i = 0; i < out.size(); ++i) {
        if (i == o + latency)
            EXPECT_NEAR(out[i], expected, 1e-4f);
        else
            ASSERT_EQ(out[i], 0.0f) << "frame " << i;
    }
}

// Without compensation every path keeps only its own latency.
// A send bus nothing was sent into still adds its +0 into the mix before
// host buffer A: a -0 of the output becomes +0, as it does when the bus is
// added, and stays -0 in a graph without buses.
TEST_F(GraphRender, ASilentSendBusStillAddsItsPositiveZeros)
{
    for (int buses : {2, 0}) {
        SCOPED_TRACE(buses);
        tearDown();
        build(buses, 4, kBlock);
        settle();
        hostA = hostB = -0.0f;
        std::vector<float> left(kBlock, -0.0f), right(kBlock, -0.0f);
        float* out[2] = {left.data(), right.data()};
        graph->runGraphStereo(nullptr, out, kBlock, nullptr, true, nullptr, nullptr, nullptr);
        for (unsigned i = 0; i < kBlock; ++i) {
            ASSERT_EQ(left[i], 0.0f) << i;
            ASSERT_EQ(std::signbit(left[i]), buses == 0) << i;
            ASSERT_EQ(std::signbit(right[i]), buses == 0) << i;
        }
    }
    hostA = hostB = 0.0f;
}

// A send turned up and back down to 0: once held at 0 its bus is silent again,
// the mix exactly what it was before the send was opened.
TEST_F(GraphRender, ASendHeldAtZeroAgainLeavesItsBusSilent)
{
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(0.5f)));
    settle();
    const std::vector<float> dry = render(kBlock);
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 1.0f));
    settle();
    const std::vector<float> wet = render(kBlock);
    EXPECT_NE(wet, dry);
    EXPECT_EQ(render(kBlock), wet);  // the bus starts every block cleared
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 0.0f));
    settle();
    for (int block = 0; block < 3; ++block)
        EXPECT_EQ(render(kBlock), dry) << block;
}

// Opens slot 2's send, the only gain at 0 in the graph, the first time the
// render looks for a change of it.
std::atomic<int> sendsOpened{0};

void openSendOnLook(const RampedStereoModule& module)
{
    const auto* gain = dynamic_cast<const StereoGainModule*>(&module);
    if (gain == nullptr || gain->getGain() != 0.0f)
        return;
    sendsOpened.fetch_add(1);
    GraphManager::getInstance()->setInstrumentSendGain(2, 10000, 1.0f);
}

// A send opened from 0 right after the render looked for the change, in the
// block: that block keeps the send at 0 and the next one starts its ramp,
// exactly as when the send is opened between the two blocks. Slot 2 renders
// on the audio thread or on a worker, its strip with or without an effect
// (with one, the strip may add straight into the mix past its sends).
TEST_F(GraphRender, ASendOpenedWhileABlockRendersStartsInTheNextBlock)
{
    struct Case {
        const char* name;
        bool workers;
        bool effect;
    };
    auto renderFour = [this](const Case& c, bool openDuringFirst) {
        tearDown();
        build(1, 4, kBlock);
        dsp()._offline = true;  // a loaded machine makes no worker late
        if (c.workers) {
            EXPECT_TRUE(graph->enableMPThreads(true, 2));
            for (unsigned side = 0; side < 2; ++side)
                graph->setMinimumCPUUsageRebalance(side, 1e9f);  // nothing moves
        }
        EXPECT_TRUE(graph->addInstrument(1, new TestInstrument(0.25f)));
        EXPECT_TRUE(graph->addInstrument(2, new TestInstrument(0.5f)));
        EXPECT_TRUE(graph->setInstrumentSendGain(1, 10000, 0.5f));
        if (c.effect) {
            EXPECT_TRUE(graph->addEffect(2, 0, new ScaleEffect(1.0f)));
        }
        EXPECT_EQ(graph->getWorkSpreading().workerOfSlot(2) >= 0, c.workers);
        settle();
        sendsOpened = 0;
        std::vector<std::vector<float>> blocks;
        if (openDuringFirst)
            RampedStereoModule::afterLook = &openSendOnLook;
        blocks.push_back(render(kBlock));
        RampedStereoModule::afterLook = nullptr;
        EXPECT_EQ(sendsOpened.load(), openDuringFirst ? 1 : 0);
        if (!openDuringFirst) {
            EXPECT_TRUE(graph->setInstrumentSendGain(2, 10000, 1.0f));
        }
        for (int b = 1; b < 4; ++b)
            blocks.push_back(render(kBlock));
        return blocks;
    };
    for (const Case& c : {Case{"audio thread", false, false}, Case{"audio thread, effect", false, true},
                          Case{"worker", true, false}, Case{"worker, effect", true, true}}) {
        SCOPED_TRACE(c.name);
        const auto between = renderFour(c, false);
        const auto during = renderFour(c, true);
        ASSERT_NE(between[1], between[0]);  // the send came in
        for (size_t b = 0; b < between.size(); ++b)
            EXPECT_EQ(during[b], between[b]) << "block " << b;
    }
}

TEST_F(GraphRender, WithoutCompensationPathsKeepTheirOwnLatency)
{
    auto* slow = new TestInstrument(1.0f, TestInstrument::Mode::Impulse);
    slow->setLatency(300);
    ASSERT_TRUE(graph->addInstrument(1, slow));
    ASSERT_TRUE(graph->addInstrument(2, new TestInstrument(2.0f, TestInstrument::Mode::Impulse)));
    graph->enableDelayCompensation(false);
    EXPECT_EQ(graph->getGraphLatency(), 0.0);
    settle();

    hostEvents = {noteOn(1, 0.0), noteOn(2, 0.0)};
    std::vector<float> out = render(kBlock);
    std::vector<float> next = render(kBlock);
    out.insert(out.end(), next.begin(), next.end());
    const float p2 = kPan * kPan;
    EXPECT_NEAR(out[0], 2.0f * p2, 1e-5f);
    EXPECT_NEAR(out[300], 1.0f * p2, 1e-5f);
}

TEST_F(GraphRender, MIDIReachesItsSlotWithOffsetsInsideTheBlock)
{
    auto* target = new TestInstrument(0.0f);
    ASSERT_TRUE(graph->addInstrument(3, target));
    const double blockMs = 1000.0 * kBlock / kRate;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The time the host header gives for frame k, and the plain frame time, one frame early.
    auto frameTime = [&](int32_t k) { return eventTimeMs(k, blockMs, kBlock); };
    const std::vector<std::pair<double, int32_t>> times = {
        {0.0, 0},
        {blockMs, kBlock - 1},
        {blockMs / 2, static_cast<int32_t>(0.5 * (kBlock - 1))},
        {-5.0, 0},
        {nan, 0},
        {1e300, kBlock - 1},
        {std::numeric_limits<double>::infinity(), kBlock - 1},
        {-std::numeric_limits<double>::infinity(), 0},
        {frameTime(1), 1},
        {frameTime(100), 100},
        {frameTime(kBlock - 2), kBlock - 2},
        {frameTime(kBlock - 1), kBlock - 1},
        {100 * 1000.0 / kRate, 99},
    };
    for (const auto& [time, offset] : times)
        hostEvents.push_back(noteOn(3, time));
    hostEvents.push_back(noteOn(7, 0.0));          // no instrument there: dropped
    hostEvents.push_back(noteOn(3, 1.0, 60, 0x13));  // MIDI out, port 3

    std::vector<MIDIEvent> midiOut;
    midiOut.reserve(16);
    render(kBlock, nullptr, &midiOut);

    ASSERT_EQ(target->received.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(target->received[i].sampleOffset, times[i].second) << "event " << i;
        EXPECT_EQ(target->received[i].port, 0);
        EXPECT_EQ(target->received[i].status, 0x90);
    }
    ASSERT_EQ(midiOut.size(), 1u);
    EXPECT_EQ(midiOut[0].port, 3);
    EXPECT_EQ(midiOut[0].data1, 60);

    // The dropped event never reaches an instrument added later to its slot.
    auto* late = new TestInstrument(0.0f);
    ASSERT_TRUE(graph->addInstrument(7, late));
    render(kBlock);
    EXPECT_TRUE(late->received.empty());
    // Events are delivered once: the next block brings none.
    EXPECT_EQ(target->received.size(), times.size());

    // Without a MIDI-out list the out events are dropped.
    hostEvents = {noteOn(3, 0.0, 61, 0x02)};
    render(kBlock);
    EXPECT_EQ(target->received.size(), times.size());
}

TEST_F(GraphRender, AnEventCountBeyondTheBlockIsClampedToItsCapacity)
{
    auto* target = new TestInstrument(0.0f);
    ASSERT_TRUE(graph->addInstrument(0, target));
    hostEvents.assign(OV_MAX_MIDI_EVENTS, noteOn(0, 0.0));
    hostEventCount = 0xFFFFFFFFu;
    render(kBlock);
    EXPECT_EQ(target->received.size(), static_cast<size_t>(OV_MAX_MIDI_EVENTS));
}

// While a control operation holds the graph lock the block stays silent, the
// host is still called and its MIDI for that block is lost.
TEST_F(GraphRender, ABusyLockGivesASilentBlock)
{
    auto* playing = new TestInstrument(1.0f);
    ASSERT_TRUE(graph->addInstrument(1, playing));
    settle();
    ASSERT_GT(render(kBlock)[0], 0.0f);

    std::promise<void> inside, release;
    auto* blocker = new TestInstrument(0.0f);
    blocker->onAddListener = [&] {
        inside.set_value();
        release.get_future().wait();
    };
    std::thread adder([&] { EXPECT_TRUE(graph->addInstrument(2, blocker)); });
    inside.get_future().wait();

    const int callsBefore = processCalls.load();
    hostEvents = {noteOn(1, 0.0)};
    const size_t receivedBefore = playing->received.size();
    const std::vector<float> out = render(kBlock);
    EXPECT_EQ(processCalls.load(), callsBefore + 1);
    EXPECT_EQ(out, std::vector<float>(kBlock, 0.0f));

    release.set_value();
    adder.join();
    render(kBlock);
    EXPECT_EQ(playing->received.size(), receivedBefore);
}

// The host's song position is in milliseconds; every module gets it in samples.
TEST_F(GraphRender, SongPositionReachesModulesInSamples)
{
    struct PositionProbe : TestInstrument {
        PositionProbe() : TestInstrument(0.0f) {}
        void setSyncInfo(OVSyncInfo*, double position) override { seen = position; }
        double seen = -1.0;
    };
    auto* probe = new PositionProbe();
    ASSERT_TRUE(graph->addInstrument(1, probe));
    songPosMs = 1500.0;
    render(kBlock);
    EXPECT_DOUBLE_EQ(probe->seen, 1.5 * kRate);
}

TEST_F(GraphRender, ABlockLongerThanTheBufferSizeIsCutToIt)
{
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(1.0f)));
    std::vector<float> left(2 * kBlock, 0.0f), right(2 * kBlock, 0.0f);
    float* out[2] = {left.data(), right.data()};
    graph->runGraphStereo(nullptr, out, 2 * kBlock, nullptr, true, nullptr, nullptr, nullptr);
    EXPECT_EQ(left[2 * kBlock - 1], 0.0f);
}

} // namespace

namespace {

// The ReWire driver's block: the peer's transport goes in, the host may
// change it, the result comes back; with process false nothing is rendered.
TEST_F(GraphRender, TransportRecordsPassThroughTheHostAndProcessFalseRendersNothing)
{
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(1.0f)));
    settle();
    OVSyncInfo peer{};
    peer.tempo = 133.0;
    peer.songPos = 0.0;
    OVSyncInfo back{};
    songPosMs = 250.0;  // the host moves the song position
    std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
    float* out[2] = {left.data(), right.data()};
    const int calls = processCalls.load();
    graph->runGraphStereo(nullptr, out, kBlock, &peer, false, &back, nullptr, nullptr);
    EXPECT_EQ(processCalls.load(), calls + 1);
    EXPECT_EQ(back.tempo, 133.0);
    EXPECT_EQ(back.songPos, 250.0);
    EXPECT_EQ(left, std::vector<float>(kBlock, 0.0f));

    graph->runGraphStereo(nullptr, out, kBlock, &peer, true, &back, nullptr, nullptr);
    EXPECT_GT(left[0], 0.0f);
}

} // namespace
