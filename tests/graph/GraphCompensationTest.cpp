#include "GraphFixture.h"

using namespace orvane;
using namespace orvane::test;

namespace {

using GraphCompensation = GraphFixture;

double ms(unsigned samples)
{
    return samples * 1000.0 / 44100;
}

TEST_F(GraphCompensation, FiguresFollowTheLongestPathOfEachGroup)
{
    EXPECT_EQ(graph->getGraphLatency(), 0.0);
    EXPECT_EQ(graph->getGraphTail(), 0.0);

    auto* a = new TestInstrument(1.0f);
    a->setLatency(512);
    a->setTail(1000);
    clearNotices();
    ASSERT_TRUE(graph->addInstrument(1, a));
    ASSERT_TRUE(graph->addInstrument(2, new TestInstrument(1.0f)));
    EXPECT_NEAR(graph->getGraphLatency(), ms(512), 1e-9);
    EXPECT_NEAR(graph->getGraphTail(), ms(512 + 1000), 1e-9);

    // An add tells the host the latency, then the tail twice.
    const std::vector<HostNotice> heard = notices();
    ASSERT_EQ(heard.size(), 6u);
    EXPECT_EQ(heard[0].code, 0);
    EXPECT_EQ(heard[1].code, 1);
    EXPECT_EQ(heard[2].code, 1);
    EXPECT_NEAR(heard[3].ms, ms(512), 1e-4);
    EXPECT_NEAR(heard[5].ms, ms(1512), 1e-4);

    ASSERT_TRUE(graph->addEffect(1, 0, new LatencyEffect(100)));
    ASSERT_TRUE(graph->addEffect(10000, 0, new LatencyEffect(64)));
    ASSERT_TRUE(graph->addEffect(-1, 0, new LatencyEffect(8)));
    EXPECT_NEAR(graph->getGraphLatency(), ms(512 + 100 + 64 + 8), 1e-9);

    ASSERT_TRUE(graph->removeEffect(1, 0));
    EXPECT_NEAR(graph->getGraphLatency(), ms(512 + 64 + 8), 1e-9);
    ASSERT_TRUE(graph->removeInstrument(1, true));
    EXPECT_NEAR(graph->getGraphLatency(), ms(64 + 8), 1e-9);
    EXPECT_NEAR(graph->getGraphTail(), ms(64 + 8), 1e-9);
}

TEST_F(GraphCompensation, TheTailIncludesTheLatency)
{
    auto* a = new TestInstrument(1.0f);
    a->setLatency(441);
    ASSERT_TRUE(graph->addInstrument(1, a));
    EXPECT_NEAR(graph->getGraphTail(), 10.0, 1e-9);
}

TEST_F(GraphCompensation, WithoutCompensationTheHostHearsOnlyTheTail)
{
    graph->enableDelayCompensation(false);
    clearNotices();
    auto* a = new TestInstrument(1.0f);
    a->setLatency(256);
    ASSERT_TRUE(graph->addInstrument(1, a));
    EXPECT_EQ(graph->getGraphLatency(), 0.0);
    for (const HostNotice& n : notices())
        EXPECT_EQ(n.code, 1);
    graph->enableDelayCompensation(true);
    EXPECT_NEAR(graph->getGraphLatency(), ms(256), 1e-9);
}

// A plug-in reporting an absurd latency must not make the graph allocate
// absurd delay lines; the figures saturate instead of wrapping.
TEST_F(GraphCompensation, HugeLatenciesSaturate)
{
    auto* a = new TestInstrument(1.0f);
    a->setLatency(0xFFFFFFF0u);
    ASSERT_TRUE(graph->addInstrument(1, a));
    ASSERT_TRUE(graph->addInstrument(2, new TestInstrument(1.0f)));
    ASSERT_TRUE(graph->addEffect(-1, 0, new LatencyEffect(64)));
    EXPECT_NEAR(graph->getGraphLatency(), ms(0xFFFFFFFFu), 1e-3);
    render(kBlock);
}

// A latency notice from a plug-in's own thread only marks the graph; the
// host's thread applies it at its next idle tick and tells the host there.
TEST_F(GraphCompensation, NoticesFromOtherThreadsWaitForTheHostsThread)
{
    auto* a = new TestInstrument(1.0f);
    ASSERT_TRUE(graph->addInstrument(1, a));
    clearNotices();
    std::thread plugin([&] {
        a->setLatency(128);
        a->setTail(64);
    });
    plugin.join();
    EXPECT_EQ(graph->getGraphLatency(), 0.0);
    EXPECT_TRUE(notices().empty());

    idle();
    EXPECT_NEAR(graph->getGraphLatency(), ms(128), 1e-9);
    EXPECT_NEAR(graph->getGraphTail(), ms(128 + 64), 1e-9);
    const std::vector<HostNotice> heard = notices();
    ASSERT_FALSE(heard.empty());
    for (const HostNotice& n : heard)
        EXPECT_EQ(n.thread, std::this_thread::get_id());
    clearNotices();
    idle();
    EXPECT_TRUE(notices().empty());  // nothing pending: nothing said

    // On the host's thread a notice is applied at once.
    a->setLatency(32);
    EXPECT_NEAR(graph->getGraphLatency(), ms(32), 1e-9);
}

// Pre-delays shrink when the slowest instrument speeds up: the other path's
// impulse still lines up after the change.
TEST_F(GraphCompensation, DelaysFollowALatencyChange)
{
    auto* slow = new TestInstrument(1.0f, TestInstrument::Mode::Impulse);
    slow->setLatency(200);
    ASSERT_TRUE(graph->addInstrument(1, slow));
    auto* fast = new TestInstrument(2.0f, TestInstrument::Mode::Impulse);
    ASSERT_TRUE(graph->addInstrument(2, fast));
    slow->setLatency(50);
    settle();
    hostEvents = {noteOn(1, 0.0), noteOn(2, 0.0)};
    std::vector<float> out = render(kBlock);
    const float p2 = kPan * kPan;
    for (unsigned i = 0; i < kBlock; ++i)
        EXPECT_NEAR(out[i], i == 50 ? 3.0f * p2 : 0.0f, 1e-5f) << "frame " << i;
}

} // namespace

namespace {

// New DSP information clears the instrument, bus and graph figures without a
// word to the host; the instruments report again on their own.
TEST_F(GraphCompensation, NewDSPInformationClearsTheFiguresQuietly)
{
    auto* a = new TestInstrument(1.0f);
    a->setLatency(512);
    ASSERT_TRUE(graph->addInstrument(1, a));
    clearNotices();
    graph->setDSPInfo(newDSPInfo(48000, 128));
    EXPECT_EQ(graph->getGraphLatency(), 0.0);
    EXPECT_TRUE(notices().empty());
    a->setLatency(480);
    EXPECT_NEAR(graph->getGraphLatency(), 10.0, 1e-9);
    std::vector<float> left(128), right(128);
    float* out[2] = {left.data(), right.data()};
    graph->runGraphStereo(nullptr, out, 128, nullptr, true, nullptr, nullptr, nullptr);
}

// Send strips report only when their sums change, so new DSP information must
// not lose the send buses' latency and tail: the instrument's next report
// gives the whole graph again, and host buffer A still lines up with a send.
TEST_F(GraphCompensation, NewDSPInformationKeepsTheSendBusFigures)
{
    auto* synth = new TestInstrument(1.0f, TestInstrument::Mode::Impulse);
    synth->setLatency(32);
    ASSERT_TRUE(graph->addInstrument(1, synth));
    ASSERT_TRUE(graph->addEffect(10000, 0, new LatencyEffect(64)));
    graph->setDSPInfo(newDSPInfo(48000, kBlock));
    synth->setLatency(48);
    EXPECT_NEAR(graph->getGraphLatency(), (48 + 64) * 1000.0 / 48000, 1e-9);

    // Host buffer A, the dry sum and the send all reach the master strip
    // after 48 + 64 samples.
    ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 1.0f));
    settle();
    hostEvents = {noteOn(1, 0.0)};
    hostA = 16.0f;
    hostImpulseAt = 0;
    const std::vector<float> out = render(kBlock);
    for (unsigned i = 0; i < kBlock; ++i)
        if (i == 48 + 64)
            EXPECT_GT(out[i], 1.0f);
        else
            EXPECT_NEAR(out[i], 0.0f, 1e-6f) << "frame " << i;
}

} // namespace

namespace {

// A bypassed strip's effect reports a longer latency from its own thread. The
// graph grows the strip's bypass line on the host's thread together with the
// compensation, so the bypassed path still lines up with every other path.
TEST_F(GraphCompensation, ALatencyRiseKeepsABypassedStripAligned)
{
    constexpr unsigned kRisen = 3000;  // far beyond the bypass line the first latency needed
    for (int busId : {1, 10000, -1}) {
        SCOPED_TRACE(busId);
        tearDown();
        build(2, 4, kBlock);
        auto* synth = new TestInstrument(1.0f, TestInstrument::Mode::Impulse);
        ASSERT_TRUE(graph->addInstrument(1, synth));
        ASSERT_TRUE(graph->setInstrumentSendGain(1, 10000, 1.0f));
        auto* effect = new LatencyEffect(100);
        ASSERT_TRUE(graph->addEffect(busId, 0, effect));
        ASSERT_TRUE(graph->setBusBypass(busId, true));
        settle();

        std::thread plugin([&] { effect->changeLatency(kRisen); });
        plugin.join();
        idle();
        EXPECT_NEAR(graph->getGraphLatency(), ms(kRisen), 1e-9);
        settle();

        hostEvents = {noteOn(1, 0.0)};
        std::vector<float> out;
        for (unsigned b = 0; b * kBlock < kRisen + kBlock; ++b) {
            const std::vector<float> block = render(kBlock);
            out.insert(out.end(), block.begin(), block.end());
        }
        for (size_t i = 0; i < out.size(); ++i) {
            if (i == kRisen)
                EXPECT_GT(out[i], 0.1f);
            else
                ASSERT_NEAR(out[i], 0.0f, 1e-6f) << "frame " << i;
        }
    }
}

} // namespace
