// Listener events raised by a component on the rendering thread reach the
// host on its own thread, at its idle calls, while the engine keeps rendering.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/ScopedHome.h"
#include "support/TestComponents.h"
#include "support/TestHost.h"
#include "test_au/TestUnit.h"

using orvane::test::TestHost;

namespace {

TEST(AUModuleConcurrency, EventsRaisedWhileRenderingReachTheHostThread)
{
    orvane::test::ScopedHome home;
    orvane::test::ScopedComponentFolder components;
    components.install("SineSynth");
    auto host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
    ASSERT_EQ(host->initialize(), 0);

    std::vector<OVPluginRecord> records(8);
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_AU_List, records.data(), &count, 8), 0);
    ASSERT_EQ(count, 1);
    OVPluginUniqueID sine{records[0].idA, records[0].idB};
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &sine, nullptr, 2), 0) << host->lastError();
    // Every render of the unit tells the host its render count as parameter 0's value.
    const uint32_t on = 1;
    intptr_t answer = 0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Vendor_Specific, const_cast<uint32_t*>(&on), &answer, 2,
                         static_cast<int>(orvane::testau::kTestProperty_NotifyInRender), sizeof(on)),
              0);
    ASSERT_EQ(answer, 1);

    host->setProcessHook([](OVMIDIEvents* events, OVSyncInfo* sync, double, int, float**, float**, float**) {
        events->numEvents = 0;
        sync->tempo = 120.0;
    });
    ASSERT_EQ(host->installProcessFunction(), 0);
    ASSERT_EQ(host->call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 44100), 0);
    host->clearCallbacks();
    ASSERT_EQ(host->call(kOV_Engine_Audio_Start), 0) << host->lastError();
    // Idle while the offline thread renders; the latency announced meanwhile
    // reaches the graph on this thread too.
    // 40 idles at least, and more until two drains have told the host something.
    const double seconds = 64.0 / 44100.0 + 1e-7;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 40 || (host->callbacksWithCode(kOV_Host_InstrumentParameterValueChanged).size() < 2 &&
                               std::chrono::steady_clock::now() < end);
         ++i) {
        host->call(kOV_Engine_Idle);
        if (i == 10)
            host->call(kOV_Engine_Instrument_Vendor_Specific, const_cast<double*>(&seconds), &answer, 2,
                       static_cast<int>(orvane::testau::kTestProperty_SetLatency), sizeof(seconds));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(host->call(kOV_Engine_Audio_Stop), 0);
    host->call(kOV_Engine_Idle);
    ASSERT_EQ(host->call(kOV_Engine_Offline_Set, nullptr, nullptr, 0), 0);

    const auto told = host->callbacksWithCode(kOV_Host_InstrumentParameterValueChanged);
    ASSERT_GE(told.size(), 2u);
    float last = 0.0f;
    for (const auto& call : told) {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.i1, 2);
        EXPECT_EQ(call.i2, 0);
        // Coalesced to the latest value of each drain, so always growing.
        EXPECT_GT(call.f, last);
        last = call.f;
    }
    double ms = 0.0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Latency_Get, &ms, nullptr, 2), 0);
    EXPECT_NEAR(ms, 64 * 1000.0 / 44100.0, 1e-9);
}

}  // namespace
