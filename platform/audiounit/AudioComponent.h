#pragma once

#include <string>
#include <vector>

#include "OrvaneAudioUnit.h"

// The engine's Audio Unit component layer: the component registry and the
// calls on component instances, in the shape of the platform's AudioToolbox
// calls. Components are the bundles NAME.component in the component folders
// (componentFolders below); the registry reads their manifests, never their
// code. An instance loads its bundle's library through platform/bundle and
// makes its plug-in with the manifest's factory function. Every call into a
// component catches what the component throws: the call answers
// kAudioUnitErr_CannotDoInCurrentContext and the log tells which call it was.
//
// Threads:
// - the registry calls (AudioComponentFindNext and the component queries) run
//   on any thread; they share one lock;
// - instance calls run on the thread the caller chooses; the layer adds no
//   lock, so the caller keeps one instance's calls apart as the plug-in needs.
namespace orvane::platform {

struct OpaqueAudioComponent;
struct OpaqueAudioComponentInstance;
using AudioComponent = const OpaqueAudioComponent*;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

// The component folders in search order: the folders of AU_PATH (a colon
// list) when it is set, else ~/.au, /usr/local/lib/au and /usr/lib/au.
std::vector<std::string> componentFolders();

// The next component after inComponent (from the first when null) that
// matches the description; a code of 0 matches every value. A search from
// null reads the folders again, so components installed since are found;
// handles stay valid for the life of the process. Each type, subtype and
// manufacturer is known once: a component installed twice is the first one
// in search order.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* description);
OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDescription);
// The manifest's name; kAudio_ParamError when it has none.
OSStatus AudioComponentCopyName(AudioComponent component, std::string& outName);
// kAudio_ParamError when the manifest gives no version.
OSStatus AudioComponentGetVersion(AudioComponent component, uint32_t* outVersion);
// The bundle folder the component comes from.
std::string AudioComponentBundlePath(AudioComponent component);

// The code's four bytes as text, the most significant first; bytes of 0x80 and
// above as their Latin-1 characters in UTF-8, NUL bytes left out.
std::string UTCreateStringForOSType(OSType code);

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance);
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance);
// Whether a call into the instance's code has thrown since it was made; any thread.
bool AudioUnitHasFaulted(AudioUnit unit);

OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* outDataSize, Boolean* outWritable);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* inData, uint32_t inDataSize);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, uint32_t inBufferOffsetInFrames);
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         uint32_t inOutputBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData);
OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t inStatus, uint32_t inData1, uint32_t inData2,
                              uint32_t inOffsetSampleFrame);

}  // namespace orvane::platform
