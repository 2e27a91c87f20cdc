/*
 * Tests how engine events travel from any thread to the main thread. A push from the main thread
 * is handled at once, while a push from another thread is queued until fireGUIIdle runs on the
 * main thread and delivers in push order. Most tests install recordReport, which collects the
 * deliveries in globals, and compare that list; one leaves it out to follow the event as far as
 * the host callback. The globals are shared, so they are emptied before each use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "OrvaneEngineManager.h"
#include "context/Instance.h"
#include "modules/DSPInfo.h"
#include "support/CountingAllocator.h"
#include "support/ScopedLog.h"

using namespace orvane;

namespace {

std::mutex g_reportsMutex;
std::vector<std::pair<int, int>> g_reports;
std::vector<bool> g_inStrip;
// When set, recordReport starts another idle pass from inside a delivery. It must be null again
// before the instance it points to is destroyed.
Instance* g_reentrant = nullptr;

void recordReport(int bus, int slot, bool inStrip)
{
    {
        std::lock_guard<std::mutex> guard(g_reportsMutex);
        g_reports.emplace_back(bus, slot);
        g_inStrip.push_back(inStrip);
    }
    // Outside the block above on purpose: the nested pass may deliver another event and enter this
    // function again, which would deadlock if the mutex were still held.
    if (g_reentrant != nullptr)
        g_reentrant->fireGUIIdle();
}

std::vector<std::pair<int, int>> reports()
{
    std::lock_guard<std::mutex> guard(g_reportsMutex);
    // Returns a copy made under the lock, so callers can compare it without holding the mutex.
    return g_reports;
}

template <class Fn>
void onOtherThread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

struct CountingListener : GUIIdleListener {
    int calls = 0;
    void guiIdle(double) override { ++calls; }
};

// Gives each test its own instance and empty records. The instance is built and initialised on the
// thread that runs the test, and that thread then counts as its main thread.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports.clear();
        g_inStrip.clear();
        g_reentrant = nullptr;
        _instance.init(44100, 512);
        _instance.setBypassReporter(&recordReport);
    }
    // Also runs after a failed assertion, so the pointer can't survive into the next test, where
    // its instance no longer exists.
    void TearDown() override { g_reentrant = nullptr; }

    Instance _instance;
};

}  // namespace

TEST_F(InstanceTest, EventsFromOtherThreadsWaitForTheNextIdleInPushOrder)
{
    onOtherThread([&] {
        for (int slot = 1; slot <= 3; ++slot) {
            const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, slot, false);
            _instance.pushEvent(kEngineEventPluginBypassed, &chunk);
        }
        const EngineEventChunk effect = EngineEventChunk::pluginBypassed(10002, 4, true);
        _instance.pushEvent(kEngineEventPluginBypassed, &effect);
        // Bus -1 occurs with the flag both false and true, so the flag has to be carried along by
        // itself and can't be worked out from the bus number.
        const EngineEventChunk master = EngineEventChunk::pluginBypassed(-1, 5, true);
        _instance.pushEvent(kEngineEventPluginBypassed, &master);
    });
    // The pushing thread has already been joined, so the empty list shows that the events wait for
    // the idle pass and aren't merely late.
    EXPECT_TRUE(reports().empty());
    _instance.fireGUIIdle();
    EXPECT_EQ(reports(), (std::vector<std::pair<int, int>>{{-1, 1}, {-1, 2}, {-1, 3}, {10002, 4}, {-1, 5}}));
    EXPECT_EQ(g_inStrip, (std::vector<bool>{false, false, false, true, true}));
    // A second pass finds the queue empty: delivered events aren't repeated.
    _instance.fireGUIIdle();
    EXPECT_EQ(reports().size(), 5u);
}

// The audio thread's push copies the chunk into room reserved by init: no
// heap memory, also after passes have swapped the queues.
TEST_F(InstanceTest, APushFromAnotherThreadAllocatesNothing)
{
    // Several passes are needed because the queues change places at each delivery. One pass would
    // test the reserved room of a single queue.
    for (int pass = 0; pass < 3; ++pass) {
        // Starts at 1, so the check can't pass unless the other thread stored its measurement.
        size_t allocations = 1;
        onOtherThread([&] {
            // Read on the pushing thread itself and after it has started, so what std::thread
            // allocates for the launch isn't included.
            const size_t before = orvane::test::threadAllocations();
            for (int slot = 0; slot < 100; ++slot) {
                const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, slot, false);
                _instance.pushEvent(kEngineEventPluginBypassed, &chunk);
            }
            allocations = orvane::test::threadAllocations() - before;
        });
        EXPECT_EQ(allocations, 0u) << "pass " << pass;
        _instance.fireGUIIdle();
    }
    EXPECT_EQ(reports().size(), 300u);
}

TEST_F(InstanceTest, BypassOnTheMainThreadIsReportedAtOnce)
{
    const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, 7, false);
    // No idle pass is needed here, and the one below must not report the event a second time.
    _instance.pushEvent(kEngineEventPluginBypassed, &chunk);
    EXPECT_EQ(reports(), (std::vector<std::pair<int, int>>{{-1, 7}}));
    _instance.fireGUIIdle();
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(InstanceTest, OtherIdsAndTypesAreDropped)
{
    _instance.pushEvent(kEngineEventAudioDeviceCrashed, nullptr);
    const EngineEventChunk bypass = EngineEventChunk::pluginBypassed(3, 4, true);
    _instance.pushEvent(kEngineEventAudioDeviceCrashed, &bypass);
    _instance.pushEvent(static_cast<EngineEventID>(99), &bypass);
    // On the main thread the id decides, so this is dropped although the chunk describes a bypass.
    // From another thread the same push is queued and judged by the chunk's type, which is why it
    // is reported below.
    _instance.pushEvent(kEngineEventGeneric, &bypass);  // id 0 on the main thread
    EngineEventChunk other = EngineEventChunk::pluginBypassed(5, 6, true);
    other.eventType = 2;
    onOtherThread([&] {
        _instance.pushEvent(kEngineEventGeneric, &other);   // queued, then discarded
        _instance.pushEvent(kEngineEventGeneric, &bypass);  // queued, type 1: reported
        // An event without a chunk must also get through the queued path without being read.
        _instance.pushEvent(kEngineEventAudioDeviceCrashed, nullptr);
    });
    _instance.fireGUIIdle();
    // Main thread pushes would have been reported at once, so this one entry also proves that the
    // earlier pushes were dropped.
    EXPECT_EQ(reports(), (std::vector<std::pair<int, int>>{{3, 4}}));
}

TEST_F(InstanceTest, EveryIdleDeliversEvenWhenTheTimerDoesNotFire)
{
    CountingListener listener;
    _instance.addGUIIdleListener(&listener);
    for (int i = 0; i < 3; ++i) {
        onOtherThread([&] {
            const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, i, false);
            _instance.pushEvent(kEngineEventPluginBypassed, &chunk);
        });
        _instance.fireGUIIdle();  // back to back: the 60 Hz timer rarely fires
        // Checked after each pass: delivery mustn't depend on the timer that limits how often
        // listeners are called.
        EXPECT_EQ(reports().size(), static_cast<size_t>(i + 1));
    }
    EXPECT_LE(listener.calls, 3);
    // The listener is a local that ends before the instance does, so it has to be removed here.
    // Removing it again returns false and changes nothing.
    EXPECT_TRUE(_instance.removeGUIIdleListener(&listener));
    EXPECT_FALSE(_instance.removeGUIIdleListener(&listener));
}

TEST_F(InstanceTest, AnIdlePassFromAnotherThreadDoesNothing)
{
    CountingListener listener;
    _instance.addGUIIdleListener(&listener);
    onOtherThread([&] {
        const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, 1, false);
        _instance.pushEvent(kEngineEventPluginBypassed, &chunk);
        EXPECT_FALSE(_instance.inMainThread());
        // Five passes 20 ms apart span about 100 ms, several periods of a 60 Hz timer. The
        // listener would have been called by now if the thread weren't checked.
        for (int i = 0; i < 5; ++i) {
            _instance.fireGUIIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(listener.calls, 0);
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(_instance.inMainThread());
    // The event survived the ignored passes and is delivered by the first one on the main thread.
    _instance.fireGUIIdle();
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(InstanceTest, DeliveryThatReentersTheIdlePassKeepsOrder)
{
    onOtherThread([&] {
        for (int slot = 0; slot < 5; ++slot) {
            const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, slot, false);
            _instance.pushEvent(kEngineEventPluginBypassed, &chunk);
        }
    });
    g_reentrant = &_instance;
    // The delivery of slot 0 starts a nested pass while slots 1 to 4 are still waiting. The nested
    // pass must neither overtake nor repeat them.
    _instance.fireGUIIdle();
    g_reentrant = nullptr;
    EXPECT_EQ(reports(), (std::vector<std::pair<int, int>>{{-1, 0}, {-1, 1}, {-1, 2}, {-1, 3}, {-1, 4}}));
}

TEST(Instance, QueuedEventsDieWithTheContext)
{
    g_reports.clear();
    {
        Instance instance;
        instance.init(48000, 256);
        instance.setBypassReporter(&recordReport);
        onOtherThread([&] {
            const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(-1, 1, false);
            instance.pushEvent(kEngineEventPluginBypassed, &chunk);
        });
    }
    // The instance was destroyed with one event still queued. Its destructor must discard the
    // event, not deliver it on the way out.
    EXPECT_TRUE(reports().empty());
}

TEST(Instance, LifecycleLinesAndDSPReplacement)
{
    test::ScopedLog log;
    // Allocated with new so that the test chooses when the destructor runs, while the log capture
    // is still active.
    auto* instance = new Instance;
    std::ostringstream address;
    address << "0x" << std::hex << reinterpret_cast<uintptr_t>(instance);
    instance->init(32000, 512);
    // The requested 32000 isn't taken over; the instance works at 44100 instead.
    EXPECT_EQ(instance->getDSPInfo()->_sampleRateInt, 44100);
    instance->setOffline(true);
    instance->setSampleRate(96000);
    // Changing the rate keeps the offline flag, whereas resetDSP below starts with fresh settings
    // and clears it. The info is fetched anew for each check, because a pointer kept from before
    // might refer to replaced data.
    EXPECT_TRUE(instance->getDSPInfo()->_offline);
    EXPECT_EQ(instance->getDSPInfo()->_rampLength, 576);
    instance->resetDSP(48000, 128);
    EXPECT_FALSE(instance->getDSPInfo()->_offline);
    EXPECT_EQ(instance->getDSPInfo()->_bufferSize, 128u);
    delete instance;

    std::vector<std::string> lifecycle;
    // Keeps the instance's own lines and skips other messages, so the comparison covers order and
    // completeness. The rate change adds no line of its own.
    for (const auto& m : log.messages('I'))
        if (m.rfind("Instance::", 0) == 0)
            lifecycle.push_back(m);
    EXPECT_EQ(lifecycle, (std::vector<std::string>{
                             "Instance::init() " + address.str() + " in",
                             "Instance::init() " + address.str() + " out",
                             "Instance::resetStaticDSP() " + address.str() + " in",
                             "Instance::resetStaticDSP() " + address.str() + " out",
                             "Instance::dtor() " + address.str() + " in",
                             "Instance::dtor() " + address.str() + " out",
                         }));
    EXPECT_EQ(std::string(Instance::DEFAULT_HOST_APPLICATION_NAME), "Scorra 2013");
    EXPECT_EQ(std::string(Instance::DEFAULT_HOST_COMPANY_NAME), "Lumetra");
}

// Worker threads push while the main thread idles: every event arrives once,
// each thread's events in their push order.
TEST(InstanceConcurrency, PushesFromManyThreadsDuringIdle)
{
    g_reports.clear();
    Instance instance;
    instance.init(44100, 512);
    instance.setBypassReporter(&recordReport);
    constexpr int kThreads = 6;
    constexpr int kEvents = 500;
    std::atomic<int> finished{0};
    std::vector<std::thread> pushers;
    // The thread number is captured by value, since the loop variable has moved on by the time the
    // thread reads it.
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&, t] {
            for (int n = 0; n < kEvents; ++n) {
                // The bus carries the thread number and the slot a running count, so each report
                // tells who pushed it and at which position.
                const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(t, n, true);
                instance.pushEvent(kEngineEventPluginBypassed, &chunk);
            }
            finished.fetch_add(1);
        });
    // Idles without pause while the threads push, so that deliveries and pushes overlap as much as
    // possible.
    while (finished.load() < kThreads)
        instance.fireGUIIdle();
    for (auto& p : pushers)
        p.join();
    // Events pushed after the last pass took the queue are still waiting, so one more pass is
    // needed once all threads have ended.
    instance.fireGUIIdle();
    const auto got = reports();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEvents));
    std::vector<int> next(kThreads, 0);
    for (const auto& [bus, slot] : got) {
        // The bus indexes next below, so the range has to be asserted first.
        ASSERT_GE(bus, 0);
        ASSERT_LT(bus, kThreads);
        // Events of different threads may mix, but for one thread the slots must run 0, 1, 2 and
        // so on. A lost, doubled or swapped event breaks the count.
        EXPECT_EQ(slot, next[bus]++);
    }
}

namespace {

struct HostCall {
    int code, i1, i2;
};
std::vector<HostCall> g_hostCalls;

// Keeps the code and the first two integers, which are all the test compares, and answers 0.
int recordingHostCallback(int code, void*, void*, int i1, int i2, int, float, void*)
{
    g_hostCalls.push_back({code, i1, i2});
    return 0;
}

}  // namespace

// Without a reporter of its own the context tells the host through the engine
// manager: an instrument's list change (18) or an effect's (17).
TEST(Instance, BypassEventsReachTheHostCallback)
{
    g_hostCalls.clear();
    // Registered with the manager singleton before the events are delivered. The instance gets no
    // bypass reporter here, so its reports take the default way to the host.
    EngineManager::getInstance()->setHostCallback(&recordingHostCallback, nullptr);
    {
        Instance instance;
        instance.init(44100, 512);
        onOtherThread([&] {
            const EngineEventChunk instrument = EngineEventChunk::pluginBypassed(-1, 3, false);
            const EngineEventChunk effect = EngineEventChunk::pluginBypassed(10001, 2, true);
            instance.pushEvent(kEngineEventPluginBypassed, &instrument);
            instance.pushEvent(kEngineEventPluginBypassed, &effect);
        });
        EXPECT_TRUE(g_hostCalls.empty());
        instance.fireGUIIdle();
    }
    // Deleted after the instance has gone, which also drops the callback so that later tests don't
    // reach it.
    EngineManager::deleteInstance();
    ASSERT_EQ(g_hostCalls.size(), 2u);
    EXPECT_EQ(g_hostCalls[0].code, kOV_Host_InstrumentParameterListChanged);
    // An instrument is identified by its slot alone, passed first. An effect needs both numbers:
    // the bus first, then the slot.
    EXPECT_EQ(g_hostCalls[0].i1, 3);
    EXPECT_EQ(g_hostCalls[1].code, kOV_Host_EffectParameterListChanged);
    EXPECT_EQ(g_hostCalls[1].i1, 10001);
    EXPECT_EQ(g_hostCalls[1].i2, 2);
}
