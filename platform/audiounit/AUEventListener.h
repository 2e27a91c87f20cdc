#pragma once

#include <cstddef>

#include "platform/audiounit/AudioComponent.h"

// Event listeners of Audio Unit parameters and properties. A listener is told
// of the events it registered for: parameter value changes (from
// AUParameterSet, from the notify calls and from a component's own
// parameterChanged service) and property changes (from a component's
// propertyChanged service and AUEventListenerNotify). Events are queued, one
// per registration at most (a later value replaces a queued one), and
// delivered on the thread that created the listener when that thread calls
// AUEventListenersDispatchPending: the engine does so in its idle opcode.
//
// Threads:
// - events may be raised on any thread (a component may notify from its
//   render or its own threads); the queues share one lock, never held while
//   a component or a listener procedure runs;
// - a listener's procedure runs only on its creating thread, inside
//   AUEventListenersDispatchPending.
namespace orvane::platform {

struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;  // kAUParameterListener_AnyParameter: every parameter of the scope
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};

struct AudioUnitEvent {
    AudioUnitEventType mEventType;
    union {
        AudioUnitParameter mParameter;  // value changes and gestures
        AudioUnitProperty mProperty;    // property changes
    } mArgument;
};

using AUEventListenerProc = void (*)(void* inUserData, void* inObject, const AudioUnitEvent* inEvent,
                                     uint64_t inEventHostTime, AudioUnitParameterValue inParameterValue);

struct OpaqueAUEventListener;
using AUEventListenerRef = OpaqueAUEventListener*;

// The interval and granularity are accepted for the platform's shape; events
// are delivered at each dispatch, the latest value of each registration.
OSStatus AUEventListenerCreate(AUEventListenerProc proc, void* userData, double notificationInterval,
                               double valueChangeGranularity, AUEventListenerRef* outListener);
OSStatus AUEventListenerAddEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event);
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event);
// Drops the listener with its queued events.
OSStatus AUListenerDispose(AUEventListenerRef listener);

// Sets the parameter on its unit, then tells every listener of it except the
// sender (the sending listener with the sending object; a null object stands
// for every object of that listener).
OSStatus AUParameterSet(AUEventListenerRef sendingListener, void* sendingObject, const AudioUnitParameter* parameter,
                        AudioUnitParameterValue value, uint32_t bufferOffsetInFrames);
// Tells the parameter's listeners, except the sender, of its current value.
OSStatus AUParameterListenerNotify(AUEventListenerRef sendingListener, void* sendingObject,
                                   const AudioUnitParameter* parameter);
// Raises the event for its listeners except the sender; a value change carries
// the parameter's current value.
OSStatus AUEventListenerNotify(AUEventListenerRef sendingListener, void* sendingObject, const AudioUnitEvent* event);

// Delivers the queued events of the listeners the calling thread created, in
// the order they were raised; the number delivered.
std::size_t AUEventListenersDispatchPending();

// Inside the layer: a value change with a known value, and the end of a unit
// (its registrations and queued events go).
void notifyParameterValue(AUEventListenerRef sendingListener, void* sendingObject,
                          const AudioUnitParameter& parameter, AudioUnitParameterValue value);
void forgetUnitInListeners(AudioUnit unit);

}  // namespace orvane::platform
