/*
 * Checks what reaches a host when EngineManager notifies it. The function record() is installed as
 * the host callback and stores the arguments of each call in g_calls, which the tests then compare
 * with the expected code, integers, float, text and user data. The fixture empties g_calls before
 * a test and deletes the singleton manager after it, so a callback or process function set by one
 * test is not there for the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"

using orvane::EngineManager;

namespace {

// The arguments of one callback. The pointers are kept for comparison with null and must not be
// read later, as they may point to data that lives only during the call; a text is therefore
// copied.
struct Call {
    int code;
    void* a;
    void* b;
    int i1, i2, i3;
    float f;
    void* userData;
    std::string text;
};

// Global, because record() is a plain function and has no object to store into.
std::vector<Call> g_calls;
int g_userData;

int record(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData)
{
    Call call{code, a, b, i1, i2, i3, f, userData, {}};
    // Only these two codes are read as carrying a text in a; for another code the pointer may lead
    // to something else.
    if ((code == kOV_Host_PluginScan_Progress || code == kOV_Host_InitializationProgress) && a != nullptr)
        call.text = static_cast<const char*>(a);
    // This code brings the width in a and the height in b. Both are folded into i3 while the
    // pointers are still valid: 300 by 200 becomes 300 * 10000 + 200 = 3000200, the value the
    // table expects.
    if (code == kOV_Host_EffectWindowSizeChanged) {
        // What the host writes here must not reach the engine.
        call.i3 = *static_cast<int*>(a) * 10000 + *static_cast<int*>(b);
        *static_cast<int*>(a) = -1;
        *static_cast<int*>(b) = -1;
    }
    g_calls.push_back(call);
    return 99;
}

struct Expected {
    const char* what;
    std::function<void(EngineManager&)> send;
    int code, i1, i2, i3;
    float f;
    std::string text;
};

class HostNotifications : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { EngineManager::deleteInstance(); }
};

}  // namespace

TEST_F(HostNotifications, EachSenderBuildsItsCall)
{
    // The codes stand as numbers, so renumbering a constant makes its row fail. A bypassed plug-in
    // is reported as a changed parameter list, and the last argument picks the kind: false gives
    // code 18 with the slot, true gives code 17 with bus and position. Bus -1 alone doesn't mean
    // an instrument, as the master effect row shows with -1 and true.
    const std::vector<Expected> table = {
        {"latency", [](EngineManager& m) { m.graphLatencyChanged(11.5f); }, 0, 0, 0, 0, 11.5f, ""},
        {"tail", [](EngineManager& m) { m.graphTailChanged(250.0f); }, 1, 0, 0, 0, 250.0f, ""},
        {"scan begin", [](EngineManager& m) { m.beginPluginScan(kOV_PluginAPI_AU); }, 5, 1, 0, 0, 0.0f, ""},
        {"scan progress", [](EngineManager& m) { m.progressPluginScan(kOV_PluginAPI_VST, 3, 9, "Dragonfly"); }, 6,
         0, 3, 9, 0.0f, "Dragonfly"},
        {"scan end", [](EngineManager& m) { m.endPluginScan(kOV_PluginAPI_VST); }, 7, 0, 0, 0, 0.0f, ""},
        {"instrument window", [](EngineManager& m) { m.instrumentWindowSizeChanged(4, 640, 480); }, 9, 4, 640, 480,
         0.0f, ""},
        {"effect window", [](EngineManager& m) { m.effectWindowSizeChanged(10001, 2, 300, 200); }, 10, 10001, 2,
         3000200, 0.0f, ""},
        {"effect value", [](EngineManager& m) { m.effectParameterValueChanged(-1, 3, 17u, 0.25f); }, 15, -1, 3, 17,
         0.25f, ""},
        {"instrument value", [](EngineManager& m) { m.instrumentParameterValueChanged(2, 5u, 0.75f); }, 16, 2, 5, 0,
         0.75f, ""},
        {"effect list", [](EngineManager& m) { m.effectParameterListChanged(10000, 1); }, 17, 10000, 1, 0, 0.0f, ""},
        {"instrument list", [](EngineManager& m) { m.instrumentParameterListChanged(6); }, 18, 6, 0, 0, 0.0f, ""},
        {"instrument bypassed", [](EngineManager& m) { m.pluginBypassed(-1, 3, false); }, 18, 3, 0, 0, 0.0f, ""},
        {"effect bypassed", [](EngineManager& m) { m.pluginBypassed(2, 1, true); }, 17, 2, 1, 0, 0.0f, ""},
        {"master effect bypassed", [](EngineManager& m) { m.pluginBypassed(-1, 2, true); }, 17, -1, 2, 0, 0.0f, ""},
        {"device unavailable", [](EngineManager& m) { m.selectedAudioDeviceUnavailable(); }, 20, 0, 0, 0, 0.0f, ""},
        {"audio stopped", [](EngineManager& m) { m.audioStopped(); }, 21, 0, 0, 0, 0.0f, ""},
        {"device list", [](EngineManager& m) { m.audioDeviceListChanged(); }, 22, 0, 0, 0, 0.0f, ""},
        {"rate changed", [](EngineManager& m) { m.deviceSampleRateChanged(1, 48000); }, 23, 1, 48000, 0, 0.0f, ""},
        {"init progress", [](EngineManager& m) { m.notifyInitialization(1, 4, 2, "dummy pcm"); }, 27, 1, 4, 2, 0.0f,
         "dummy pcm"},
    };
    EngineManager* manager = EngineManager::getInstance();
    manager->setHostCallback(&record, &g_userData);
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // Emptied for each row, so that a size of 1 proves that this sender made exactly one call.
        g_calls.clear();
        row.send(*manager);
        ASSERT_EQ(g_calls.size(), 1u);
        const Call& c = g_calls[0];
        EXPECT_EQ(c.code, row.code);
        EXPECT_EQ(c.i1, row.i1);
        EXPECT_EQ(c.i2, row.i2);
        EXPECT_EQ(c.i3, row.i3);
        EXPECT_EQ(c.f, row.f);
        EXPECT_EQ(c.text, row.text);
        EXPECT_EQ(c.userData, &g_userData);
        // Three codes pass something in a, and the effect window size alone also uses b; elsewhere
        // the pointers must be null.
        if (row.code != kOV_Host_EffectWindowSizeChanged && row.code != kOV_Host_PluginScan_Progress &&
            row.code != kOV_Host_InitializationProgress) {
            EXPECT_EQ(c.a, nullptr);
        }
        if (row.code != kOV_Host_EffectWindowSizeChanged) {
            EXPECT_EQ(c.b, nullptr);
        }
    }
}

// Covers both ways to have no callback: none set yet, and one set and then replaced by null. A
// call that slipped through after the replacement would show in g_calls.
TEST_F(HostNotifications, NothingIsSentWithoutACallback)
{
    EngineManager* manager = EngineManager::getInstance();
    manager->graphLatencyChanged(1.0f);
    manager->audioDeviceListChanged();
    manager->setHostCallback(&record, nullptr);
    manager->setHostCallback(nullptr, nullptr);
    manager->deviceSampleRateChanged(0, 44100);
    EXPECT_TRUE(g_calls.empty());
}

// The callback is set, so an empty g_calls means the manager itself held the request back.
TEST_F(HostNotifications, TransportRequestsOnlyInReWireMode)
{
    EngineManager* manager = EngineManager::getInstance();
    manager->setHostCallback(&record, nullptr);
    int requests = 0;
    manager->hostTransportRequests(&requests);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(HostNotifications, ProcessFunctionGetsItsUserData)
{
    // Static, so that the lambda below can reach them without a capture and still convert to a
    // plain function pointer.
    static void* seenUserData = nullptr;
    static int seenFrames = 0;
    EngineManager* manager = EngineManager::getInstance();
    manager->hostProcess(nullptr, nullptr, 0.0, 64, nullptr, nullptr, nullptr);  // none stored: nothing
    manager->setProcessFunction(
        [](OVMIDIEvents*, OVSyncInfo*, double, int frames, float**, float**, float**, void* userData) {
            seenUserData = userData;
            seenFrames = frames;
        },
        &g_userData);
    // The frame count differs from the 64 of the call made before a function was stored, so seeing
    // 512 ties the result to this call.
    manager->hostProcess(nullptr, nullptr, 11.6, 512, nullptr, nullptr, nullptr);
    EXPECT_EQ(seenUserData, &g_userData);
    EXPECT_EQ(seenFrames, 512);
}
