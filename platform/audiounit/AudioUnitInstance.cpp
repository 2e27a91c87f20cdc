/*
 * Makes, drives and disposes of component instances. AudioComponentInstanceNew loads the bundle's
 * library, lets the manifest's factory build the plug-in and ties it to a new handle. From then on
 * the unit calls go through callPlugIn, which picks an operation from the plug-in's table by
 * member pointer; disposal calls its operation directly. A throw inside callPlugIn sets the
 * handle's faulted flag, which AudioUnitHasFaulted reads and nothing here clears. Disposal deletes
 * the handle, so no other call may be running on it or come after it.
 */
#include <cstddef>
#include <exception>
#include <string>

#include "base/ConsoleLoggerMacro.h"
#include "platform/audiounit/AUEventListener.h"
#include "platform/audiounit/ComponentRegistry.h"
#include "platform/audiounit/ComponentServices.h"
#include "platform/bundle/Bundle.h"

namespace orvane::platform {

namespace {

// The operations table must reach at least this field for the instance to be usable.
constexpr uint32_t kMinimumOpsSize = offsetof(OVAUPlugInOps, midiEvent) + sizeof(OVAUPlugInOps::midiEvent);

// The name is empty when the manifest gives none, so a log line may show no name. The unit must
// not be null.
const std::string& nameOf(AudioUnit unit) { return unit->component->entry.name; }

// The one way into a component's code: a null instance or operation answers missing, and what
// the component throws is caught, logged with the call's name and answered with an error.
template <class Op, class... Args>
OSStatus callPlugIn(AudioUnit unit, Op OVAUPlugInOps::*op, const char* call, OSStatus missing, Args... args)
{
    // plugIn is still null while the factory runs, although the component already holds the
    // handle; a call made on it during that time ends here.
    if (unit == nullptr || unit->plugIn == nullptr)
        return kAudio_ParamError;
    // The size check in AudioComponentInstanceNew ensures that the table reaches every operation
    // up to midiEvent. An operation placed after that field would need its own size check before
    // it is read here.
    Op function = unit->plugIn->ops->*op;
    // The caller chooses this status: property calls pass kAudioUnitErr_InvalidProperty, parameter
    // calls kAudioUnitErr_InvalidParameter, and the others the same status that a throw gives,
    // though without setting faulted.
    if (function == nullptr)
        return missing;
    try {
        return function(unit->plugIn, args...);
    } catch (const std::exception& error) {
        ORV_LOG_E(call << " threw for " << nameOf(unit) << ": " << error.what());
    } catch (...) {
        ORV_LOG_E(call << " threw for " << nameOf(unit));
    }
    // Reached only after a throw. An error status that the component returns normally goes
    // straight to the caller and does not count as a fault.
    static_cast<AudioComponentInstance>(unit)->faulted.store(true);
    return kAudioUnitErr_CannotDoInCurrentContext;
}

}  // namespace

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance)
{
    if (component == nullptr || outInstance == nullptr)
        return kAudio_ParamError;
    *outInstance = nullptr;
    const ComponentEntry& entry = component->entry;
    Bundle* bundle = Bundle::forPath(entry.bundlePath);
    if (bundle == nullptr) {
        ORV_LOG_E("AU component bundle missing: " << entry.bundlePath);
        return kAudioUnitErr_FailedInitialization;
    }
    if (!bundle->loadExecutable()) {
        ORV_LOG_E("AU component " << entry.name << " not loaded: " << bundle->loadError());
        return kAudioUnitErr_FailedInitialization;
    }
    // An empty name is not looked up and counts as no factory. The cast checks nothing: the named
    // symbol must really have the OVAUFactoryFunction signature.
    auto factory = entry.factoryFunction.empty()
                       ? nullptr
                       : reinterpret_cast<OVAUFactoryFunction>(bundle->findEntryPoint({entry.factoryFunction.c_str()}));
    if (factory == nullptr) {
        ORV_LOG_E("AU component " << entry.name << " has no factory function \"" << entry.factoryFunction << "\"");
        bundle->unloadExecutable();
        return kAudioUnitErr_FailedInitialization;
    }

    // The handle has to exist before the factory runs because the factory receives it; its plugIn
    // stays null until the result has been checked.
    auto* instance = new OpaqueAudioComponentInstance{{component, nullptr}};
    OVAUPlugIn* plugIn = nullptr;
    try {
        plugIn = factory(&entry.description, &componentHostServices(), instance);
    } catch (...) {
        ORV_LOG_E("AU component " << entry.name << ": factory threw");
    }
    // A factory that threw also lands here, as plugIn is then still null. The order of the tests
    // matters: size can be read only once ops is known to be there, and a table too short for
    // midiEvent is refused so that callPlugIn never reads past its end.
    if (plugIn == nullptr || plugIn->ops == nullptr || plugIn->ops->size < kMinimumOpsSize) {
        if (plugIn != nullptr)
            ORV_LOG_E("AU component " << entry.name << ": factory gave an instance without its operations");
        else
            ORV_LOG_E("AU component " << entry.name << ": factory gave no instance");
        // An instance without operations cannot be disposed of; it is left to the component.
        delete instance;
        return kAudioUnitErr_FailedInitialization;
    }
    // From here on callPlugIn lets calls through; the caller owns the handle and ends it with
    // AudioComponentInstanceDispose.
    instance->plugIn = plugIn;
    *outInstance = instance;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance)
{
    if (instance == nullptr)
        return kAudio_ParamError;
    // This comes before the delete because registrations and queued events refer to the unit by
    // its handle, and a later dispatch would otherwise deliver events for a unit that is gone.
    forgetUnitInListeners(instance);
    if (instance->plugIn->ops->dispose != nullptr) {
        // A throw is only logged: the handle is deleted and noErr returned all the same, so the
        // caller never has to dispose twice.
        try {
            instance->plugIn->ops->dispose(instance->plugIn);
        } catch (...) {
            ORV_LOG_E("dispose threw for " << nameOf(instance));
        }
    }
    delete instance;
    return noErr;
}

// A null unit answers false. Throws from the factory or from dispose are not recorded, since the
// handle is deleted in both cases.
bool AudioUnitHasFaulted(AudioUnit unit) { return unit != nullptr && unit->faulted.load(); }

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance)
{
    return instance != nullptr ? instance->component : nullptr;
}

OSStatus AudioUnitInitialize(AudioUnit unit)
{
    return callPlugIn(unit, &OVAUPlugInOps::initialize, "AudioUnitInitialize", kAudioUnitErr_CannotDoInCurrentContext);
}

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    return callPlugIn(unit, &OVAUPlugInOps::uninitialize, "AudioUnitUninitialize",
                      kAudioUnitErr_CannotDoInCurrentContext);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* outDataSize, Boolean* outWritable)
{
    // The component writes into locals, so it gets valid pointers even when the caller passes null
    // for a result it does not want, and the caller's variables stay unchanged unless the status
    // is noErr.
    uint32_t size = 0;
    Boolean writable = 0;
    const OSStatus status = callPlugIn(unit, &OVAUPlugInOps::getPropertyInfo, "AudioUnitGetPropertyInfo",
                                       kAudioUnitErr_InvalidProperty, property, scope, element, &size, &writable);
    if (status == noErr) {
        if (outDataSize != nullptr)
            *outDataSize = size;
        if (outWritable != nullptr)
            *outWritable = writable;
    }
    return status;
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize)
{
    if (outData == nullptr || ioDataSize == nullptr)
        return kAudio_ParamError;
    // Kept aside because the component overwrites *ioDataSize with its own count. With room for 4
    // bytes and a reported 8, the test below puts the size back to 4 and answers
    // kAudioUnitErr_InvalidPropertyValue, whatever status the component gave.
    const uint32_t room = *ioDataSize;
    const OSStatus status = callPlugIn(unit, &OVAUPlugInOps::getProperty, "AudioUnitGetProperty",
                                       kAudioUnitErr_InvalidProperty, property, scope, element, outData, ioDataSize);
    // A component that claims to have written more than the room it had is not believed.
    if (*ioDataSize > room) {
        // The unit is not null here: for a null unit callPlugIn returns before the size can
        // change.
        ORV_LOG_E("AudioUnitGetProperty " << property << " of " << nameOf(unit) << " wrote " << *ioDataSize
                                          << " bytes into " << room);
        *ioDataSize = room;
        return kAudioUnitErr_InvalidPropertyValue;
    }
    return status;
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* inData, uint32_t inDataSize)
{
    return callPlugIn(unit, &OVAUPlugInOps::setProperty, "AudioUnitSetProperty", kAudioUnitErr_InvalidProperty,
                      property, scope, element, inData, inDataSize);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    if (outValue == nullptr)
        return kAudio_ParamError;
    return callPlugIn(unit, &OVAUPlugInOps::getParameter, "AudioUnitGetParameter", kAudioUnitErr_InvalidParameter,
                      parameter, scope, element, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, uint32_t inBufferOffsetInFrames)
{
    return callPlugIn(unit, &OVAUPlugInOps::setParameter, "AudioUnitSetParameter", kAudioUnitErr_InvalidParameter,
                      parameter, scope, element, value, inBufferOffsetInFrames);
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    return callPlugIn(unit, &OVAUPlugInOps::reset, "AudioUnitReset", kAudioUnitErr_CannotDoInCurrentContext, scope,
                      element);
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         uint32_t inOutputBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData)
{
    if (inTimeStamp == nullptr || ioData == nullptr)
        return kAudio_ParamError;
    // ioActionFlags is passed on unchecked, so the component sees a null when the caller gives
    // one.
    return callPlugIn(unit, &OVAUPlugInOps::render, "AudioUnitRender", kAudioUnitErr_CannotDoInCurrentContext,
                      ioActionFlags, inTimeStamp, inOutputBusNumber, inNumberFrames, ioData);
}

OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t inStatus, uint32_t inData1, uint32_t inData2,
                              uint32_t inOffsetSampleFrame)
{
    // The status and data values go to the component as they are, with no masking or range check.
    return callPlugIn(unit, &OVAUPlugInOps::midiEvent, "MusicDeviceMIDIEvent", kAudioUnitErr_CannotDoInCurrentContext,
                      inStatus, inData1, inData2, inOffsetSampleFrame);
}

}  // namespace orvane::platform
