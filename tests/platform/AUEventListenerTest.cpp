/*
 * Checks which events a listener hands out, to whom, with what value and on which thread. The
 * fixture opens one gain unit and one listener whose callback appends to a shared list. A test
 * registers events for an object, raises changes through the listener calls or the component's
 * test properties, then dispatches and compares the list. Registration has to come before the
 * change, and the list stays empty until the dispatch.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/audiounit/AUEventListener.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "test_au/TestUnit.h"

using namespace orvane::platform;
using orvane::test::ScopedComponentFolder;

namespace {

// A delivered event copied into plain values, because the event pointer belongs to the caller of
// the callback.
struct Heard {
    void* object;
    AudioUnitEventType type;
    uint32_t id;  // parameter or property id
    float value;
};

// The list has no lock: the callback is expected on the thread that runs the test, which is also
// the one that reads it.
std::vector<Heard>& heard()
{
    static std::vector<Heard> events;
    return events;
}

void record(void*, void* object, const AudioUnitEvent* event, uint64_t, AudioUnitParameterValue value)
{
    // mArgument is filled as a property or as a parameter depending on the type, so the type
    // decides which id may be read.
    const uint32_t id = event->mEventType == kAudioUnitEvent_PropertyChange ? event->mArgument.mProperty.mPropertyID
                                                                            : event->mArgument.mParameter.mParameterID;
    heard().push_back({object, event->mEventType, id, value});
}

// The event names the unit by handle, so one built here matches that instance and element 0 of the
// given scope.
AudioUnitEvent valueChange(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope = kAudioUnitScope_Global)
{
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_ParameterValueChange;
    event.mArgument.mParameter = AudioUnitParameter{unit, id, scope, 0};
    return event;
}

AudioUnitEvent propertyChange(AudioUnit unit, AudioUnitPropertyID id)
{
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_PropertyChange;
    event.mArgument.mProperty = AudioUnitProperty{unit, id, kAudioUnitScope_Global, 0};
    return event;
}

class AUEventListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is static and outlives the fixture, so entries of an earlier test have to go
        // first.
        heard().clear();
        folder.install("GainEffect");
        // Zero fields match anything, so this finds the first effect; the folder was given just
        // the one.
        AudioComponentDescription wanted{kAudioUnitType_Effect, 0, 0, 0, 0};
        ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &wanted), &unit), noErr);
        ASSERT_EQ(AUEventListenerCreate(&record, nullptr, 0.1, 0.01, &listener), noErr);
    }
    // Also runs when an assertion in SetUp or in the test has failed, so unit may still be null.
    // The listener goes first, while the unit its registrations name is still open.
    void TearDown() override
    {
        AUListenerDispose(listener);
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }

    // Members outlive TearDown, so the component's folder is still there while the unit is being
    // closed.
    orvane::test::ScopedLog log;
    ScopedComponentFolder folder;
    AudioUnit unit = nullptr;
    AUEventListenerRef listener = nullptr;
    // Their addresses alone matter: they serve as two distinct receivers for registrations and
    // senders.
    int moduleA = 0, moduleB = 0;
};

}  // namespace

TEST_F(AUEventListenerTest, EventsWaitForTheDispatchAndKeepOnlyTheLatestValueOfEachRegistration)
{
    AudioUnitEvent gain = valueChange(unit, 0), mute = valueChange(unit, 1);
    // Events are expected back in the order of registration: gain, mute, latency. The indexes
    // checked below rest on that.
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &gain), noErr);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &mute), noErr);
    AudioUnitEvent latency = propertyChange(unit, kAudioUnitProperty_Latency);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &latency), noErr);

    const AudioUnitParameter gainParameter{unit, 0, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &gainParameter, 0.3f, 0), noErr);
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &gainParameter, 0.7f, 0), noErr);
    // The component changes a parameter and its latency on its own.
    orvane::testau::TestParameterChange change{1, kAudioUnitScope_Global, 1.0f};
    ASSERT_EQ(AudioUnitSetProperty(unit, orvane::testau::kTestProperty_ChangeParameter, 0, 0, &change, sizeof(change)), noErr);
    const double seconds = 0.01;
    ASSERT_EQ(AudioUnitSetProperty(unit, orvane::testau::kTestProperty_SetLatency, 0, 0, &seconds, sizeof(seconds)), noErr);
    EXPECT_TRUE(heard().empty());

    // Four changes were raised, two of them to the gain, so its 0.3 is replaced by 0.7 and three
    // events remain.
    EXPECT_EQ(AUEventListenersDispatchPending(), 3u);
    ASSERT_EQ(heard().size(), 3u);
    EXPECT_EQ(heard()[0].id, 0u);
    EXPECT_FLOAT_EQ(heard()[0].value, 0.7f);
    EXPECT_EQ(heard()[0].object, &moduleA);
    EXPECT_EQ(heard()[1].id, 1u);
    EXPECT_FLOAT_EQ(heard()[1].value, 1.0f);
    EXPECT_EQ(heard()[2].type, kAudioUnitEvent_PropertyChange);
    EXPECT_EQ(heard()[2].id, static_cast<uint32_t>(kAudioUnitProperty_Latency));
    // The first dispatch used up what was pending, so a second has nothing to hand out.
    EXPECT_EQ(AUEventListenersDispatchPending(), 0u);
}

TEST_F(AUEventListenerTest, TheSenderIsNotToldOfItsOwnChange)
{
    AudioUnitEvent gain = valueChange(unit, 0);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &gain), noErr);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleB, &gain), noErr);
    const AudioUnitParameter parameter{unit, 0, kAudioUnitScope_Global, 0};
    // The sender is the pair of listener and object. moduleB shares the listener and still hears
    // the change, so the listener alone must not be enough to skip a registration.
    ASSERT_EQ(AUParameterSet(listener, &moduleA, &parameter, 1.5f, 0), noErr);
    AUEventListenersDispatchPending();
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].object, &moduleB);
    EXPECT_FLOAT_EQ(heard()[0].value, 1.5f);

    // A refused value tells nobody.
    const AudioUnitParameter missing{unit, 9, kAudioUnitScope_Global, 0};
    EXPECT_EQ(AUParameterSet(nullptr, nullptr, &missing, 1.0f, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AUEventListenersDispatchPending(), 0u);
}

TEST_F(AUEventListenerTest, AnyParameterReachesEveryParameterOfItsScopeWithItsCurrentValue)
{
    AudioUnitEvent gain = valueChange(unit, 0), mute = valueChange(unit, 1);
    // Same parameter id in another scope; it has to stay out of the two events counted below.
    AudioUnitEvent inputScope = valueChange(unit, 0, kAudioUnitScope_Input);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &gain), noErr);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &mute), noErr);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &inputScope), noErr);
    // Set on the unit directly and not through AUParameterSet. The notification below carries no
    // value, so the 1.25 has to be read from the unit.
    ASSERT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 1.25f, 0), noErr);

    AudioUnitEvent any = valueChange(unit, kAUParameterListener_AnyParameter);
    ASSERT_EQ(AUEventListenerNotify(nullptr, nullptr, &any), noErr);
    AUEventListenersDispatchPending();
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_EQ(heard()[0].id, 0u);
    EXPECT_FLOAT_EQ(heard()[0].value, 1.25f);
    EXPECT_EQ(heard()[1].id, 1u);
    EXPECT_FLOAT_EQ(heard()[1].value, 0.0f);
}

TEST_F(AUEventListenerTest, EventsAreDeliveredOnlyOnTheThreadThatCreatedTheListener)
{
    AudioUnitEvent gain = valueChange(unit, 0);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &gain), noErr);
    // Starts at a count the test does not expect, so the 0 checked later must have been written by
    // the thread.
    std::size_t deliveredElsewhere = 99;
    const AudioUnitParameter parameter{unit, 0, kAudioUnitScope_Global, 0};
    std::thread other([&] {
        // Raised on another thread, and not delivered there.
        AUParameterSet(nullptr, nullptr, &parameter, 0.5f, 0);
        deliveredElsewhere = AUEventListenersDispatchPending();
    });
    // The join comes before the read of deliveredElsewhere, which is a plain variable written by
    // the other thread.
    other.join();
    EXPECT_EQ(deliveredElsewhere, 0u);
    EXPECT_TRUE(heard().empty());
    // The dispatch on the other thread must leave the event pending, so it is still there for the
    // creating thread.
    EXPECT_EQ(AUEventListenersDispatchPending(), 1u);
}

TEST_F(AUEventListenerTest, RemovedRegistrationsDisposedListenersAndDisposedUnitsHearNothingMore)
{
    AudioUnitEvent gain = valueChange(unit, 0);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &gain), noErr);
    const AudioUnitParameter parameter{unit, 0, kAudioUnitScope_Global, 0};
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &parameter, 0.5f, 0), noErr);
    // The event of the set above is already pending, so removing the registration has to withdraw
    // it as well.
    ASSERT_EQ(AUEventListenerRemoveEventType(listener, &moduleA, &gain), noErr);
    EXPECT_EQ(AUEventListenersDispatchPending(), 0u);

    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &gain), noErr);
    AudioUnitEvent latency = propertyChange(unit, kAudioUnitProperty_Latency);
    ASSERT_EQ(AUEventListenerAddEventType(listener, &moduleA, &latency), noErr);
    ASSERT_EQ(AUParameterSet(nullptr, nullptr, &parameter, 0.6f, 0), noErr);
    // What the component announces while it is disposed of goes with it too.
    const uint32_t announce = 1;
    ASSERT_EQ(AudioUnitSetProperty(unit, orvane::testau::kTestProperty_AnnounceOnDispose, 0, 0, &announce,
                                   sizeof(announce)),
              noErr);
    ASSERT_EQ(AudioComponentInstanceDispose(unit), noErr);
    // Cleared so that TearDown does not dispose of the same unit a second time.
    unit = nullptr;
    EXPECT_EQ(AUEventListenersDispatchPending(), 0u);

    AUEventListenerRef second = nullptr;
    ASSERT_EQ(AUEventListenerCreate(&record, nullptr, 0.1, 0.01, &second), noErr);
    ASSERT_EQ(AUListenerDispose(second), noErr);
    // The stale handle has to be recognised as such: both calls answer with a parameter error.
    EXPECT_EQ(AUListenerDispose(second), kAudio_ParamError);
    EXPECT_EQ(AUEventListenerAddEventType(second, &moduleA, &gain), kAudio_ParamError);
    EXPECT_TRUE(heard().empty());
}
