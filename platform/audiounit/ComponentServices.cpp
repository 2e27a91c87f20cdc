/*
 * Supplies the table of callbacks through which a plug-in reaches the engine. Log text goes out
 * under the component's name, while property and parameter changes are turned into notices for the
 * event listeners, with the calling instance as their source.
 */
#include "platform/audiounit/ComponentServices.h"

#include "base/ConsoleLoggerMacro.h"
#include "platform/audiounit/AUEventListener.h"
#include "platform/audiounit/ComponentRegistry.h"

namespace orvane::platform {

namespace {

// The cast checks nothing at run time, so host must be the one inside a component instance.
AudioUnit unitOf(OVAUHost* host) { return static_cast<AudioUnit>(host); }

void serviceLog(OVAUHost* host, char level, const char* text)
{
    if (host == nullptr || text == nullptr)
        return;
    const std::string& name = host->component->entry.name;
    // Levels other than 'E' are logged as information.
    if (level == 'E')
        ORV_LOG_E(name << ": " << text);
    else
        ORV_LOG_I(name << ": " << text);
}

void servicePropertyChanged(OVAUHost* host, AudioUnitPropertyID property, AudioUnitScope scope,
                            AudioUnitElement element)
{
    if (host == nullptr)
        return;
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_PropertyChange;
    event.mArgument.mProperty = AudioUnitProperty{unitOf(host), property, scope, element};
    AUEventListenerNotify(nullptr, nullptr, &event);
}

void serviceParameterChanged(OVAUHost* host, AudioUnitParameterID parameter, AudioUnitScope scope,
                             AudioUnitElement element, AudioUnitParameterValue value)
{
    if (host == nullptr)
        return;
    const AudioUnitParameter changed{unitOf(host), parameter, scope, element};
    notifyParameterValue(nullptr, nullptr, changed, value);
}

}  // namespace

const OVAUHostServices& componentHostServices()
{
    // One static table serves all callers, so a plug-in may keep its address.
    static const OVAUHostServices services{sizeof(OVAUHostServices), OV_AU_HOST_SERVICES_VERSION, &serviceLog,
                                           &servicePropertyChanged, &serviceParameterChanged};
    return services;
}

}  // namespace orvane::platform
