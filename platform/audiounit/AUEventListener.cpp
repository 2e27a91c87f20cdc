/*
 * Delivers parameter and property events of audio units to listeners in two steps, so that raising
 * an event does not run a listener's procedure. Raising finds the registrations that hear the
 * event and stores a pending entry for each; a later dispatch, on the thread that created the
 * listener, calls the procedure. One mutex guards the shared registry and is released while a
 * procedure or a parameter read runs. Listeners whose thread does not dispatch get no calls, and
 * their entries wait with the newest value.
 */
#include "platform/audiounit/AUEventListener.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock/Clock.h"

namespace orvane::platform {

namespace {

bool sameParameter(const AudioUnitParameter& a, const AudioUnitParameter& b)
{
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID && a.mScope == b.mScope &&
           a.mElement == b.mElement;
}

// The event type decides which part of mArgument is valid: the property for a property change, the
// parameter for the other types. Types are therefore compared before either part is read.
bool sameEvent(const AudioUnitEvent& a, const AudioUnitEvent& b)
{
    if (a.mEventType != b.mEventType)
        return false;
    if (a.mEventType == kAudioUnitEvent_PropertyChange) {
        const AudioUnitProperty &x = a.mArgument.mProperty, &y = b.mArgument.mProperty;
        return x.mAudioUnit == y.mAudioUnit && x.mPropertyID == y.mPropertyID && x.mScope == y.mScope &&
               x.mElement == y.mElement;
    }
    return sameParameter(a.mArgument.mParameter, b.mArgument.mParameter);
}

// Whether a registration hears a raised event; a parameter of AnyParameter reaches every
// parameter registration of its unit and scope.
bool hears(const AudioUnitEvent& registered, const AudioUnitEvent& raised)
{
    if (registered.mEventType != raised.mEventType)
        return false;
    if (raised.mEventType == kAudioUnitEvent_PropertyChange)
        return sameEvent(registered, raised);
    const AudioUnitParameter &want = registered.mArgument.mParameter, &got = raised.mArgument.mParameter;
    if (want.mAudioUnit != got.mAudioUnit || want.mScope != got.mScope)
        return false;
    // Raising parameter 3 on element 0 reaches a registration for exactly that pair. Raising
    // AnyParameter reaches registrations for parameters 3 and 7 alike, whatever their element, as
    // long as unit and scope match.
    return got.mParameterID == kAUParameterListener_AnyParameter ||
           (want.mParameterID == got.mParameterID && want.mElement == got.mElement);
}

AudioUnit unitOfEvent(const AudioUnitEvent& event)
{
    return event.mEventType == kAudioUnitEvent_PropertyChange ? event.mArgument.mProperty.mAudioUnit
                                                              : event.mArgument.mParameter.mAudioUnit;
}

}  // namespace

// What an AUEventListenerRef points to. Once it is in the registry, its fields are used under the
// lock of Listeners.
struct OpaqueAUEventListener {
    struct Registration {
        void* object;
        AudioUnitEvent event;
    };
    // An event waiting for dispatch. It names its registration by object and event, not by
    // position, so removing other registrations does not disturb it.
    struct Pending {
        uint64_t sequence;
        void* object;
        AudioUnitEvent event;  // as registered
        uint64_t hostTime;
        AudioUnitParameterValue value;
    };

    AUEventListenerProc proc;
    void* userData;
    // The creating thread; dispatch() skips this listener on other threads.
    pthread_t thread;
    std::vector<Registration> registrations;
    std::vector<Pending> pending;
};

namespace {

// A copy taken under the lock and used after its release. The listener may be disposed of in
// between, so queue() looks it up again before touching it.
struct Match {
    AUEventListenerRef listener;
    void* object;
    AudioUnitEvent event;  // the registration's own
};

// The registrations that hear one event: room for the usual few in the list
// itself, so a component that raises events on its rendering thread does not
// allocate there; more go to the heap.
class MatchList {
public:
    void push_back(const Match& match)
    {
        // With 18 matches, 16 land in _fixed and 2 in _more; forEach() visits them in the order
        // they were added.
        if (_count < _fixed.size())
            _fixed[_count++] = match;
        else
            _more.push_back(match);
    }
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        for (std::size_t i = 0; i < _count; ++i)
            visit(_fixed[i]);
        for (const Match& match : _more)
            visit(match);
    }

private:
    std::array<Match, 16> _fixed{};
    std::size_t _count = 0;
    std::vector<Match> _more;
};

// The registry of listeners. Public methods take the non-recursive lock themselves, so they must
// not call one another while holding it; helpers ending in Locked expect it held.
class Listeners {
public:
    // Never destroyed: a component may post an event from its own thread
    // while a host that did not shut down exits.
    static Listeners& instance()
    {
        static Listeners& listeners = *new Listeners;
        return listeners;
    }

    AUEventListenerRef create(AUEventListenerProc proc, void* userData)
    {
        auto listener = std::make_unique<OpaqueAUEventListener>();
        listener->proc = proc;
        listener->userData = userData;
        listener->thread = pthread_self();
        std::lock_guard<std::mutex> hold(_lock);
        _listeners.push_back(std::move(listener));
        return _listeners.back().get();
    }

    OSStatus dispose(AUEventListenerRef listener)
    {
        // Declared before the guard, so it is destroyed after it: the listener's memory is freed
        // once the lock is released.
        std::unique_ptr<OpaqueAUEventListener> gone;
        std::lock_guard<std::mutex> hold(_lock);
        auto found = findLocked(listener);
        // A handle that is unknown or already disposed of ends here, having been compared but not
        // dereferenced.
        if (found == _listeners.end())
            return kAudio_ParamError;
        gone = std::move(*found);
        _listeners.erase(found);
        return noErr;
    }

    OSStatus add(AUEventListenerRef listener, void* object, const AudioUnitEvent& event)
    {
        std::lock_guard<std::mutex> hold(_lock);
        if (findLocked(listener) == _listeners.end())
            return kAudio_ParamError;
        // Registering the same object and event twice succeeds without a second entry, so one
        // remove() undoes it.
        for (const auto& registration : listener->registrations)
            if (registration.object == object && sameEvent(registration.event, event))
                return noErr;
        listener->registrations.push_back({object, event});
        // One pending event per registration at most (events coalesce), so queueing,
        // which may run on a rendering thread, never grows the list.
        listener->pending.reserve(listener->registrations.size());
        return noErr;
    }

    // Drops an undelivered event along with its registration. Removing something that was not
    // registered still returns noErr; just an unknown listener is an error.
    OSStatus remove(AUEventListenerRef listener, void* object, const AudioUnitEvent& event)
    {
        std::lock_guard<std::mutex> hold(_lock);
        if (findLocked(listener) == _listeners.end())
            return kAudio_ParamError;
        auto matches = [&](const auto& item) { return item.object == object && sameEvent(item.event, event); };
        std::erase_if(listener->registrations, matches);
        std::erase_if(listener->pending, matches);
        return noErr;
    }

    // The registrations that hear the event, the sender's left out, into found.
    void matches(AUEventListenerRef sender, void* senderObject, const AudioUnitEvent& event, MatchList& found)
    {
        std::lock_guard<std::mutex> hold(_lock);
        for (const auto& listener : _listeners) {
            for (const auto& registration : listener->registrations) {
                // With a sender and no object, all of the sender's registrations are skipped; with
                // an object, just those of that object. A null sender equals no listener, so
                // nothing is skipped.
                if (listener.get() == sender && (senderObject == nullptr || registration.object == senderObject))
                    continue;
                if (hears(registration.event, event))
                    found.push_back({listener.get(), registration.object, registration.event});
            }
        }
    }

    void queue(const Match& match, AudioUnitParameterValue value)
    {
        const uint64_t now = monotonicNanoseconds();
        std::lock_guard<std::mutex> hold(_lock);
        if (findLocked(match.listener) == _listeners.end())
            return;
        // A repeated event overwrites the value and time but keeps its sequence number. If A is
        // queued with 0.2, then B, then A with 0.7, dispatch delivers A with 0.7 first, then B.
        for (auto& pending : match.listener->pending) {
            if (pending.object == match.object && sameEvent(pending.event, match.event)) {
                pending.value = value;
                pending.hostTime = now;
                return;
            }
        }
        // The counter is shared by all listeners, so entries from different listeners can be put
        // in one order.
        match.listener->pending.push_back({++_sequence, match.object, match.event, now, value});
    }

    // Works in two phases: it moves the calling thread's pending entries into a local list under
    // the lock, then calls the procedures without it. Procedures may thus add, remove, dispose or
    // raise events; what they raise waits for the next dispatch. Returns the number of procedure
    // calls, leaving out dropped entries.
    std::size_t dispatch()
    {
        struct Delivery {
            AUEventListenerRef listener;
            OpaqueAUEventListener::Pending pending;
        };
        std::vector<Delivery> deliveries;
        {
            std::lock_guard<std::mutex> hold(_lock);
            const pthread_t self = pthread_self();
            for (const auto& listener : _listeners) {
                if (!pthread_equal(listener->thread, self))
                    continue;
                for (const auto& pending : listener->pending)
                    deliveries.push_back({listener.get(), pending});
                // clear() keeps the vector's capacity, so the room reserved in add() is still
                // there for the next events.
                listener->pending.clear();
            }
        }
        // Entries were gathered listener by listener; sorting restores the order in which they
        // were first queued.
        std::sort(deliveries.begin(), deliveries.end(),
                  [](const Delivery& a, const Delivery& b) { return a.pending.sequence < b.pending.sequence; });
        std::size_t delivered = 0;
        for (const Delivery& delivery : deliveries) {
            AUEventListenerProc proc = nullptr;
            void* userData = nullptr;
            {
                // A procedure may have disposed of a listener or removed a registration meanwhile.
                std::lock_guard<std::mutex> hold(_lock);
                // The listener is looked up first, since the second check dereferences it.
                if (findLocked(delivery.listener) == _listeners.end() ||
                    !hasRegistrationLocked(delivery.listener, delivery.pending.object, delivery.pending.event))
                    continue;
                // Copied under the lock, so the call below does not read the listener itself.
                proc = delivery.listener->proc;
                userData = delivery.listener->userData;
            }
            if (proc == nullptr)
                continue;
            // The procedure gets the event as registered. After an AnyParameter raise it therefore
            // sees its own parameter, not the wildcard.
            proc(userData, delivery.pending.object, &delivery.pending.event, delivery.pending.hostTime,
                 delivery.pending.value);
            ++delivered;
        }
        return delivered;
    }

    // Purges a unit from all listeners, whichever thread owns them. Entries that a running
    // dispatch has already collected are dropped by its registration check.
    void forgetUnit(AudioUnit unit)
    {
        std::lock_guard<std::mutex> hold(_lock);
        for (const auto& listener : _listeners) {
            auto ofUnit = [unit](const auto& item) { return unitOfEvent(item.event) == unit; };
            std::erase_if(listener->registrations, ofUnit);
            std::erase_if(listener->pending, ofUnit);
        }
    }

private:
    // Compares addresses without dereferencing the handle, so a stale one can be passed in.
    std::vector<std::unique_ptr<OpaqueAUEventListener>>::iterator findLocked(AUEventListenerRef listener)
    {
        return std::find_if(_listeners.begin(), _listeners.end(),
                            [listener](const auto& item) { return item.get() == listener; });
    }

    static bool hasRegistrationLocked(AUEventListenerRef listener, void* object, const AudioUnitEvent& event)
    {
        for (const auto& registration : listener->registrations)
            if (registration.object == object && sameEvent(registration.event, event))
                return true;
        return false;
    }

    std::mutex _lock;
    std::vector<std::unique_ptr<OpaqueAUEventListener>> _listeners;
    uint64_t _sequence = 0;
};

// Queues a value change for every registration that hears it; the value is the given one, or
// each registration's parameter read from its unit (outside the lock: a component may notify
// from inside the read).
void raiseValueChange(AUEventListenerRef sender, void* senderObject, const AudioUnitEvent& event,
                      std::optional<AudioUnitParameterValue> value)
{
    Listeners& listeners = Listeners::instance();
    MatchList found;
    listeners.matches(sender, senderObject, event, found);
    found.forEach([&](const Match& match) {
        AudioUnitParameterValue current = 0.0f;
        const AudioUnitParameter& parameter = match.event.mArgument.mParameter;
        // A given value belongs to one parameter. An AnyParameter raise can match several, so each
        // is then read from its unit.
        if (value && event.mArgument.mParameter.mParameterID != kAUParameterListener_AnyParameter)
            current = *value;
        else
            AudioUnitGetParameter(parameter.mAudioUnit, parameter.mParameterID, parameter.mScope,
                                  parameter.mElement, &current);
        // If the read above wrote nothing, the initial 0 is queued.
        listeners.queue(match, current);
    });
}

AudioUnitEvent valueChangeOf(const AudioUnitParameter& parameter)
{
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_ParameterValueChange;
    event.mArgument.mParameter = parameter;
    return event;
}

}  // namespace

// Binds the listener to the calling thread, so it must be created on the thread that will
// dispatch. The two doubles have no effect here: timing follows from the dispatch calls.
OSStatus AUEventListenerCreate(AUEventListenerProc proc, void* userData, double, double,
                               AUEventListenerRef* outListener)
{
    // Checked before anything is created, so a failed call leaves no listener in the registry.
    if (proc == nullptr || outListener == nullptr)
        return kAudio_ParamError;
    *outListener = Listeners::instance().create(proc, userData);
    return noErr;
}

OSStatus AUEventListenerAddEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event)
{
    if (event == nullptr)
        return kAudio_ParamError;
    return Listeners::instance().add(listener, object, *event);
}

OSStatus AUEventListenerRemoveEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event)
{
    if (event == nullptr)
        return kAudio_ParamError;
    return Listeners::instance().remove(listener, object, *event);
}

OSStatus AUListenerDispose(AUEventListenerRef listener) { return Listeners::instance().dispose(listener); }

// Sets the parameter first and raises the event after that, so a rejected change is not announced.
// Listeners get the value passed in, not one read back from the unit.
OSStatus AUParameterSet(AUEventListenerRef sendingListener, void* sendingObject, const AudioUnitParameter* parameter,
                        AudioUnitParameterValue value, uint32_t bufferOffsetInFrames)
{
    if (parameter == nullptr)
        return kAudio_ParamError;
    const OSStatus status = AudioUnitSetParameter(parameter->mAudioUnit, parameter->mParameterID, parameter->mScope,
                                                  parameter->mElement, value, bufferOffsetInFrames);
    if (status != noErr)
        return status;
    raiseValueChange(sendingListener, sendingObject, valueChangeOf(*parameter), value);
    return noErr;
}

// For a change already made in the unit: no value is passed, so each match reads the current one.
// That read happens on the calling thread, before this returns.
OSStatus AUParameterListenerNotify(AUEventListenerRef sendingListener, void* sendingObject,
                                   const AudioUnitParameter* parameter)
{
    if (parameter == nullptr)
        return kAudio_ParamError;
    raiseValueChange(sendingListener, sendingObject, valueChangeOf(*parameter), std::nullopt);
    return noErr;
}

OSStatus AUEventListenerNotify(AUEventListenerRef sendingListener, void* sendingObject, const AudioUnitEvent* event)
{
    if (event == nullptr)
        return kAudio_ParamError;
    // Value changes need a value, so they take the path that reads it from the unit.
    if (event->mEventType == kAudioUnitEvent_ParameterValueChange) {
        raiseValueChange(sendingListener, sendingObject, *event, std::nullopt);
        return noErr;
    }
    Listeners& listeners = Listeners::instance();
    MatchList found;
    listeners.matches(sendingListener, sendingObject, *event, found);
    // The remaining event types carry no value; the procedure receives 0.
    found.forEach([&](const Match& match) { listeners.queue(match, 0.0f); });
    return noErr;
}

std::size_t AUEventListenersDispatchPending() { return Listeners::instance().dispatch(); }

// Announces a value the caller already knows, without setting it or reading it from the unit as
// the two functions above do.
void notifyParameterValue(AUEventListenerRef sendingListener, void* sendingObject,
                          const AudioUnitParameter& parameter, AudioUnitParameterValue value)
{
    raiseValueChange(sendingListener, sendingObject, valueChangeOf(parameter), value);
}

void forgetUnitInListeners(AudioUnit unit) { Listeners::instance().forgetUnit(unit); }

}  // namespace orvane::platform
