// The parameter list built from the unit's scopes and elements, values, the
// event listener's procedures and the vendor-specific property call.

#include <cstring>
#include <tuple>

#include "OrvaneEngineManager.h"
#include "base/AsciiText.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/AUModule.h"

namespace orvane::platform {

// std::tie compares field by field and reaches the scope only when unit and id are equal: id 3 in
// scope 1 sorts before id 5 in scope 0. std::map takes two keys as the same when neither is less
// than the other, so a field left out here would merge distinct parameters into one entry.
bool operator<(AudioUnitParameter a, const AudioUnitParameter& b)
{
    return std::tie(a.mAudioUnit, a.mParameterID, a.mScope, a.mElement) <
           std::tie(b.mAudioUnit, b.mParameterID, b.mScope, b.mElement);
}

// Must cover the same four fields as operator<, or equality would disagree with what a map lookup
// finds.
bool operator==(const AudioUnitParameter& a, const AudioUnitParameter& b)
{
    return a.mAudioUnit == b.mAudioUnit && a.mParameterID == b.mParameterID && a.mScope == b.mScope &&
           a.mElement == b.mElement;
}

}  // namespace orvane::platform

namespace orvane {

using namespace platform;

namespace {

constexpr size_t kNameBufferSize = 1024;
// Parameters read from one scope and element at most.
constexpr uint32_t kMaxParameters = 65536;

// The match is exact and case-sensitive against the finished name, so "unused" is dropped while
// "Unused" or "unused 2" stays in the list. An empty name counts as skipped too.
bool isSkippedName(const std::string& name)
{
    static const char* const kSkipped[] = {"reserved", "hidden", "n/a", "unused", "unnamed"};
    if (name.empty())
        return true;
    for (const char* skipped : kSkipped)
        if (name == skipped)
            return true;
    return false;
}

// A component's text as the ASCII the host shows, cut to the name buffer.
std::string asciiName(const char* text)
{
    return asciiFromUtf8(text, kNameBufferSize - 1, 4 * kNameBufferSize);
}

}  // namespace

// The order of these calls decides the module ids, since each listed parameter takes the next
// number: if the global scope yields 10 parameters numbered 0 to 9, the next scope's first one
// gets 10. The first four scopes are read at element 0 only; the part scope is read once per
// output bus, the bus index serving as the element.
void AUModule::createAllParameters()
{
    for (unsigned scope : {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output,
                           kAudioUnitScope_Group})
        createParameters(scope, 0);
    for (uint32_t element = 0; element < _numOutputBusses; ++element)
        createParameters(kAudioUnitScope_Part, element);
}

// Appends one scope and element to the list. It asks the unit for the byte size of its id list,
// fetches the ids, then queries each one's info. A failed list query adds nothing, and a parameter
// whose info can't be read is passed over alone.
void AUModule::createParameters(unsigned scope, unsigned element)
{
    if (_audioUnit == nullptr)
        return;
    uint32_t size = 0;
    if (AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_ParameterList, scope, element, &size, nullptr) !=
            noErr ||
        size < sizeof(AudioUnitParameterID))
        return;
    // Whole ids only: 40 bytes give 10 ids, and so do 42. The cap bounds the allocation, because
    // the size comes from the component.
    const uint32_t count = std::min<uint32_t>(size / sizeof(AudioUnitParameterID), kMaxParameters);
    std::vector<AudioUnitParameterID> ids(count);
    uint32_t read = count * static_cast<uint32_t>(sizeof(AudioUnitParameterID));
    if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ParameterList, scope, element, ids.data(), &read) !=
        noErr)
        return;
    // The unit may write fewer bytes than it announced: with room for 10 ids and 32 bytes written,
    // 8 remain, and the zero-filled rest is not mistaken for parameter ids.
    ids.resize(read / sizeof(AudioUnitParameterID));

    for (AudioUnitParameterID parameterID : ids) {
        AudioUnitParameterInfo info;
        std::memset(&info, 0, sizeof(info));
        uint32_t infoSize = sizeof(info);
        // For this property the element argument carries the parameter id, not the element being
        // listed.
        if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ParameterInfo, scope, parameterID, &info,
                                 &infoSize) != noErr)
            continue;
        std::string name;
        if (scope == kAudioUnitScope_Part)
            name = "Part " + std::to_string(element + 1) + " : ";
        if ((info.flags & kAudioUnitParameterFlag_HasClump) != 0) {
            AudioUnitParameterNameInfo clump{info.clumpID, kAudioUnitParameterName_Full, nullptr};
            uint32_t clumpSize = sizeof(clump);
            if (AudioUnitGetProperty(_audioUnit, kAudioUnitProperty_ParameterClumpName, scope, 0, &clump,
                                     &clumpSize) == noErr &&
                clump.outName != nullptr)
                name = asciiName(clump.outName) + " : ";
        }
        if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0) {
            name += asciiName(info.cfNameString);
        } else {
            // A component may fill the whole array without a terminator, so the last byte is
            // forced to zero before the text is read as a C string.
            info.name[sizeof(info.name) - 1] = '\0';
            name += asciiName(info.name);
        }
        // Skipping before an id is assigned keeps the module ids free of gaps.
        if (isSkippedName(name))
            continue;

        ModuleParameter parameter;
        parameter.name = name;
        parameter.min = info.minValue;
        parameter.max = info.maxValue;
        // The host addresses the parameter by this running number; the unit's own id, scope and
        // element are kept beside it for the calls into the unit.
        parameter.id = _nextParameterID;
        parameter.nativeId = parameterID;
        parameter.scope = scope;
        parameter.element = element;
        _parameters.emplace(parameter.id, parameter);
        const AudioUnitParameter key{_audioUnit, parameterID, scope, element};
        _parameterIds.emplace(key, parameter.id);
        AudioUnitEvent event{};
        event.mEventType = kAudioUnitEvent_ParameterValueChange;
        event.mArgument.mParameter = key;
        // Value changes are subscribed to per parameter, so each registration here needs its
        // removal in deleteAllParameters or deleteParameters.
        AUEventListenerAddEventType(_eventListener, this, &event);
        ++_nextParameterID;
    }
}

// Does not reset _nextParameterID; a caller that wants numbering to start over does that itself.
void AUModule::deleteAllParameters()
{
    for (const auto& [key, id] : _parameterIds) {
        AudioUnitEvent event{};
        event.mEventType = kAudioUnitEvent_ParameterValueChange;
        event.mArgument.mParameter = key;
        AUEventListenerRemoveEventType(_eventListener, this, &event);
        _parameters.erase(id);
    }
    _parameterIds.clear();
}

// The remaining parameters keep their ids, so the numbering can have holes afterwards.
void AUModule::deleteParameters(unsigned scope, unsigned element)
{
    for (auto entry = _parameterIds.begin(); entry != _parameterIds.end();) {
        if (entry->first.mScope != scope || entry->first.mElement != element) {
            ++entry;
            continue;
        }
        AudioUnitEvent event{};
        event.mEventType = kAudioUnitEvent_ParameterValueChange;
        event.mArgument.mParameter = entry->first;
        AUEventListenerRemoveEventType(_eventListener, this, &event);
        // The id is read from the entry before the entry is erased; erase then returns the next
        // iterator, which is why only the kept branch increments.
        _parameters.erase(entry->second);
        entry = _parameterIds.erase(entry);
    }
}

// The value is passed on without being checked against the parameter's min and max. An unknown id
// and a missing unit report the same error text.
bool AUModule::setParameterValue(unsigned int id, float value)
{
    const auto found = _parameters.find(id);
    if (found == _parameters.end() || _audioUnit == nullptr) {
        EngineManager::getInstance()->setLastError("Invalid parameter ID");
        return false;
    }
    const ModuleParameter& parameter = found->second;
    const AudioUnitParameter target{_audioUnit, parameter.nativeId, parameter.scope, parameter.element};
    // The module's own listener and object are named as the sender, which in the Audio Unit event
    // API keeps this change from being echoed back to them. The final 0 is the buffer offset.
    const OSStatus status = AUParameterSet(_eventListener, this, &target, value, 0);
    if (status == noErr)
        return true;
    EngineManager::getInstance()->setLastError("AUParameterSet returned " + std::to_string(status));
    return false;
}

// Asks the unit itself rather than a stored copy; for an unknown id, value is left untouched.
bool AUModule::getParameterValue(unsigned int id, float& value)
{
    const auto found = _parameters.find(id);
    if (found == _parameters.end() || _audioUnit == nullptr) {
        EngineManager::getInstance()->setLastError("Invalid parameter ID");
        return false;
    }
    const ModuleParameter& parameter = found->second;
    const OSStatus status =
        AudioUnitGetParameter(_audioUnit, parameter.nativeId, parameter.scope, parameter.element, &value);
    if (status == noErr)
        return true;
    EngineManager::getInstance()->setLastError("AudioUnitGetParameter returned " + std::to_string(status));
    return false;
}

bool AUModule::callVendorSpecific(int property, void* data, int size)
{
    // A negative size has to be refused before the cast, which would turn -1 into 4294967295.
    if (_audioUnit == nullptr || size < 0)
        return false;
    return AudioUnitSetProperty(_audioUnit, static_cast<AudioUnitPropertyID>(property), kAudioUnitScope_Global, 0,
                                data, static_cast<uint32_t>(size)) == noErr;
}

void AUModule::AUDispatchEventListenerProc(void*, void* object, const AudioUnitEvent* event, uint64_t, float value)
{
    if (object == nullptr || event == nullptr)
        return;
    // The object is the module pointer given when the event type was registered.
    auto* module = static_cast<AUModule*>(object);
    if (event->mEventType == kAudioUnitEvent_ParameterValueChange)
        module->AUParameterListenerProc(&event->mArgument.mParameter, value);
    else if (event->mEventType == kAudioUnitEvent_PropertyChange)
        module->AUPropertyListenerProc(event->mArgument.mProperty.mAudioUnit, event->mArgument.mProperty.mPropertyID,
                                       event->mArgument.mProperty.mScope, event->mArgument.mProperty.mElement);
}

// Translates the unit's key into the module id the host knows; an event without an entry is not
// forwarded.
void AUModule::AUParameterListenerProc(const AudioUnitParameter* parameter, float value)
{
    const auto found = _parameterIds.find(*parameter);
    if (found == _parameterIds.end()) {
        if (const LogLineBound::Verdict line = _unknownParameterLines.note())
            ORV_LOG_E(_name << " NOT FOUND!!!! paramId: " << parameter->mParameterID << line);
        return;
    }
    tellParameterValue(found->second, value);
}

void AUModule::AUPropertyListenerProc(AudioUnit, unsigned property, unsigned scope, unsigned element)
{
    if (_audioUnit == nullptr)
        return;
    switch (property) {
    case kAudioUnitProperty_Latency: {
        const uint32_t latency = readSeconds(kAudioUnitProperty_Latency);
        // Stored before the notification, so code reached from it already finds the new value.
        _latency = latency;
        fireLatencyChanged(latency);
        break;
    }
    case kAudioUnitProperty_TailTime: {
        const uint32_t tail = readSeconds(kAudioUnitProperty_TailTime);
        _tail = tail;
        fireTailChanged(tail);
        break;
    }
    case kAudioUnitProperty_ParameterList:
        if (const LogLineBound::Verdict line = _parameterListLines.note())
            ORV_LOG_I(_name << " kAudioUnitProperty_ParameterList has changed for " << scope << "," << element << line);
        // The whole list is rebuilt, whichever scope and element changed. Old entries go first,
        // while their keys can still be unsubscribed; numbering then restarts at 0, so an id the
        // host held may now mean another parameter. The host is told last, once the new list is
        // complete.
        deleteAllParameters();
        _nextParameterID = 0;
        createAllParameters();
        tellParameterListChanged();
        break;
    default:
        break;
    }
}

void AUModule::tellParameterValue(uint32_t id, float value)
{
    EngineManager* engine = EngineManager::peekInstance();
    if (engine == nullptr)
        return;
    // A bus id of -1 marks an instrument, which its slot alone identifies; an effect needs bus and
    // slot.
    if (_busID == -1)
        engine->instrumentParameterValueChanged(_slotID, id, value);
    else
        engine->effectParameterValueChanged(_busID, _slotID, id, value);
}

// Carries no details of the change, only which instrument or effect it concerns; without an engine
// the notice is dropped.
void AUModule::tellParameterListChanged()
{
    EngineManager* engine = EngineManager::peekInstance();
    if (engine == nullptr)
        return;
    if (_busID == -1)
        engine->instrumentParameterListChanged(_slotID);
    else
        engine->effectParameterListChanged(_busID, _slotID);
}

}  // namespace orvane
