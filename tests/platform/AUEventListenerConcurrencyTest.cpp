/*
 * Drives one listener from two worker threads while the main thread dispatches. The workers raise
 * parameter and property events on one shared unit. The callback runs inside
 * AUEventListenersDispatchPending and leaves its results in two atomics, which the test reads once
 * the workers have ended and a last dispatch has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/audiounit/AUEventListener.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "test_au/TestUnit.h"

using namespace orvane::platform;

namespace {

std::atomic<int> g_delivered{0};
// Starts outside the values the setter sends, 1/2000 to 1, so a gain that was not delivered cannot
// pass the final comparison.
std::atomic<float> g_lastGain{-1.0f};

void count(void*, void*, const AudioUnitEvent* event, uint64_t, AudioUnitParameterValue value)
{
    g_delivered.fetch_add(1);
    // The type is tested first because a latency event fills mProperty, not mParameter.
    if (event->mEventType == kAudioUnitEvent_ParameterValueChange && event->mArgument.mParameter.mParameterID == 0)
        g_lastGain.store(value);
}

}  // namespace

// Components raise events on threads of their own while the host's thread dispatches them.
TEST(AUEventListenerConcurrency, EventsRaisedOnOtherThreadsReachTheHostThreadWithTheLatestValue)
{
    orvane::test::ScopedLog log;
    orvane::test::ScopedComponentFolder folder;
    folder.install("GainEffect");
    AudioComponentDescription wanted{kAudioUnitType_Effect, 0, 0, 0, 0};
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &wanted), &unit), noErr);
    AUEventListenerRef listener = nullptr;
    ASSERT_EQ(AUEventListenerCreate(&count, nullptr, 0.1, 0.01, &listener), noErr);
    int object = 0;
    AudioUnitEvent gain{};
    gain.mEventType = kAudioUnitEvent_ParameterValueChange;
    gain.mArgument.mParameter = AudioUnitParameter{unit, 0, kAudioUnitScope_Global, 0};
    AudioUnitEvent latency{};
    latency.mEventType = kAudioUnitEvent_PropertyChange;
    latency.mArgument.mProperty = AudioUnitProperty{unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUEventListenerAddEventType(listener, &object, &gain), noErr);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &object, &latency), noErr);

    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    // One thread sets the gain through the listener calls, one has the component announce its latency.
    std::thread setter([&] {
        const AudioUnitParameter parameter{unit, 0, kAudioUnitScope_Global, 0};
        for (int i = 1; i <= kRounds; ++i)
            AUParameterSet(nullptr, nullptr, &parameter, static_cast<float>(i) / kRounds, 0);
    });
    std::thread announcer([&] {
        const orvane::testau::TestAnnouncement what{kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0};
        for (int i = 0; i < kRounds; ++i)
            AudioUnitSetProperty(unit, orvane::testau::kTestProperty_Announce, 0, 0, &what, sizeof(what));
    });
    // Waiting happens on a third thread, since the main thread has to keep dispatching until both
    // workers are through.
    std::thread joiner([&] {
        setter.join();
        announcer.join();
        done.store(true);
    });
    while (!done.load())
        AUEventListenersDispatchPending();
    joiner.join();
    // Picks up events raised after the loop's last dispatch; without it the final gain could still
    // be pending.
    AUEventListenersDispatchPending();

    // Pending events of one registration merge, so the count depends on timing. The last value
    // does not: 2000 / 2000 = 1.
    EXPECT_GT(g_delivered.load(), 0);
    EXPECT_FLOAT_EQ(g_lastGain.load(), 1.0f);
    EXPECT_EQ(AUListenerDispose(listener), noErr);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}
