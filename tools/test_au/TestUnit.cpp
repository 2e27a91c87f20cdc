/*
 * The base of the test Audio Units: a table of C functions takes the host's calls and passes each
 * on to a method of the unit, which the synths override where they differ. Rendering has extra
 * steps around that call, which record MIDI and transport for a test to read back and lend buffers
 * to a host that brings none. Test properties switch on special behaviour, such as a failing
 * initialize or a throwing render. The unit's own buffers are sized in initialize, so stream
 * formats and the frame limit can't be set again until uninitialize.
 */
#include "TestUnit.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orvane::testau {

namespace {

TestUnit* unitOf(OVAUPlugIn* plugIn) { return TestUnit::fromPlugIn(plugIn); }

// The plug-in struct lies inside the unit, so the host's pointer is dead after this.
void opDispose(OVAUPlugIn* p) { delete unitOf(p); }
OSStatus opInitialize(OVAUPlugIn* p) { return unitOf(p)->initialize(); }
OSStatus opUninitialize(OVAUPlugIn* p) { return unitOf(p)->uninitialize(); }
OSStatus opGetPropertyInfo(OVAUPlugIn* p, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           uint32_t* size, Boolean* writable)
{
    return unitOf(p)->getPropertyInfo(id, scope, element, size, writable);
}
OSStatus opGetProperty(OVAUPlugIn* p, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       void* data, uint32_t* size)
{
    return unitOf(p)->getProperty(id, scope, element, data, size);
}
OSStatus opSetProperty(OVAUPlugIn* p, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, uint32_t size)
{
    return unitOf(p)->setProperty(id, scope, element, data, size);
}
OSStatus opGetParameter(OVAUPlugIn* p, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue* value)
{
    return unitOf(p)->getParameter(id, scope, element, value);
}
// The unnamed last argument is dropped; the value applies at once.
OSStatus opSetParameter(OVAUPlugIn* p, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value, uint32_t)
{
    return unitOf(p)->setParameter(id, scope, element, value);
}
OSStatus opReset(OVAUPlugIn* p, AudioUnitScope scope, AudioUnitElement element)
{
    return unitOf(p)->reset(scope, element);
}
OSStatus opRender(OVAUPlugIn* p, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                  uint32_t frames, AudioBufferList* data)
{
    TestUnit* unit = unitOf(p);
    // Comes before the bookkeeping, so a render that throws is not counted and keeps the recorded
    // MIDI for the next one.
    unit->throwIfAsked();
    unit->beforeRender(bus, frames);
    // Buffers must be in place before render, which clears and fills only those that are not null.
    if (data != nullptr)
        unit->supplyBuffers(bus, frames, data);
    return unit->render(flags, timeStamp, bus, frames, data);
}
OSStatus opMidiEvent(OVAUPlugIn* p, uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset)
{
    TestUnit* unit = unitOf(p);
    // Recorded first, so a test also sees events that the unit then refuses.
    unit->recordMIDI(status, data1, data2, offset);
    return unit->midiEvent(status, data1, data2, offset);
}

// Filled by position, so the entries must follow the order of the fields in OVAUPlugInOps. The
// first is the table's own size.
const OVAUPlugInOps kOps = {sizeof(OVAUPlugInOps), opDispose,      opInitialize,   opUninitialize,
                            opGetPropertyInfo,     opGetProperty,  opSetProperty,  opGetParameter,
                            opSetParameter,        opReset,        opRender,       opMidiEvent};

// Reads a plain value from property data. Too little data fails and leaves the value alone; extra
// bytes are ignored. Copying avoids any demand on the alignment of the data.
template <class T>
bool take(const void* data, uint32_t size, T& value)
{
    if (data == nullptr || size < sizeof(T))
        return false;
    std::memcpy(&value, data, sizeof(T));
    return true;
}

// A test switch: a uint32_t, on when not 0.
OSStatus takeSwitch(const void* data, uint32_t size, bool& on)
{
    uint32_t value = 0;
    if (!take(data, size, value))
        return kAudio_ParamError;
    // Reached only with enough data, so a failed call leaves the switch as it was.
    on = value != 0;
    return noErr;
}

}  // namespace

void copyText(char* out, std::size_t size, const std::string& text)
{
    // Room for the end mark is kept: with size 8, a text of 10 bytes gives 7 bytes and the mark.
    // The size must be at least 1, as 0 would wrap around.
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The box keeps a pointer back to this unit, so the unit must stay at its address while the host
// holds the plug-in.
TestUnit::TestUnit(const AudioComponentDescription& description, const OVAUHostServices* services, OVAUHost* host)
    : _description(description), _services(services), _host(host), _box{{&kOps}, this}
{
    _outputFormats.push_back(floatFormat(44100.0, 2));
    // An instrument has no audio input. Other types get one stereo input, with a callback slot at
    // the same index as its format.
    if (description.componentType != kAudioUnitType_MusicDevice) {
        _inputFormats.push_back(floatFormat(44100.0, 2));
        _inputCallbacks.resize(1);
    }
}

TestUnit::~TestUnit()
{
    // Calls the host in the middle of disposal, so the host pointer must still be good then. The
    // derived part of the unit is already gone.
    if (_announceOnDispose != 0)
        announce(kAudioUnitProperty_Latency);
}

OVAUPlugIn* TestUnit::plugIn() { return &_box.base; }

// Only for pointers that came from plugIn(), since the memory is read as a Box.
TestUnit* TestUnit::fromPlugIn(OVAUPlugIn* plugIn)
{
    // The plug-in is the first member of its box.
    return reinterpret_cast<Box*>(plugIn)->self;
}

AudioStreamBasicDescription TestUnit::floatFormat(double sampleRate, uint32_t channels)
{
    // Without interleaving, the byte counts describe a single channel: 4 bytes per frame and per
    // packet, whatever the number of channels.
    return AudioStreamBasicDescription{sampleRate,
                                       kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                                           kAudioFormatFlagIsNonInterleaved,
                                       4,
                                       1,
                                       4,
                                       channels,
                                       32,
                                       0};
}

// Null for scopes other than input and output, and for an element past the end. Callers turn null
// into an invalid scope for global and an invalid element otherwise.
AudioStreamBasicDescription* TestUnit::formatOf(AudioUnitScope scope, AudioUnitElement element)
{
    std::vector<AudioStreamBasicDescription>* formats = scope == kAudioUnitScope_Input    ? &_inputFormats
                                                        : scope == kAudioUnitScope_Output ? &_outputFormats
                                                                                          : nullptr;
    if (formats == nullptr || element >= formats->size())
        return nullptr;
    return &(*formats)[element];
}

// Id and scope must both match, so the same id may stand in two scopes. The pointer leads into
// _parameters and is lost if that vector grows.
TestParameter* TestUnit::parameterOf(AudioUnitParameterID id, AudioUnitScope scope)
{
    for (TestParameter& parameter : _parameters)
        if (parameter.id == id && parameter.scope == scope)
            return &parameter;
    return nullptr;
}

void TestUnit::log(const std::string& text, char level) const
{
    // The table and its entry may each be null; the message is then dropped.
    if (_services != nullptr && _services->log != nullptr)
        _services->log(_host, level, text.c_str());
}

void TestUnit::announce(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element) const
{
    if (_services != nullptr && _services->propertyChanged != nullptr)
        _services->propertyChanged(_host, property, scope, element);
}

// Mono or stereo, for inputs and outputs alike; setProperty refuses a stream format with any other
// count.
bool TestUnit::acceptsChannels(AudioUnitScope, uint32_t channels) const { return channels >= 1 && channels <= 2; }

OSStatus TestUnit::initialize()
{
    // Fails before anything is built, so the unit stays as it was.
    if (_failInitialize)
        return kAudioUnitErr_FailedInitialization;
    // One set per output, one vector per channel: a stereo output at 512 frames gets two vectors
    // of 512 floats. Initializing again replaces them, so pointers lent out before are no longer
    // good.
    _ownBuffers.clear();
    for (const AudioStreamBasicDescription& format : _outputFormats)
        _ownBuffers.emplace_back(format.mChannelsPerFrame, std::vector<float>(_maxFrames, 0.0f));
    _initialized = true;
    return noErr;
}

void TestUnit::throwIfAsked() const
{
    // Nothing in opRender catches this, so it reaches whoever called the render entry.
    if (_throwInRender)
        throw std::runtime_error("render refused by throwing");
}

void TestUnit::recordMIDI(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset)
{
    // Events past kRoom are not stored but still counted, so a test can tell how many were lost. A
    // reader must therefore stop at kRoom even when the count is higher.
    if (_midiSinceRender.count < TestMIDIReport::kRoom)
        _midiSinceRender.events[_midiSinceRender.count] = TestMIDIEvent{status, data1, data2, offset};
    ++_midiSinceRender.count;
}

void TestUnit::beforeRender(uint32_t bus, uint32_t frames)
{
    // Only bus 0 closes the record, so rendering further outputs in the same cycle doesn't replace
    // the report with an empty one.
    if (bus == 0) {
        _midiReport = _midiSinceRender;
        _midiReport.frames = frames;
        // Resetting the count is enough; entries beyond the count are leftovers and mean nothing.
        _midiSinceRender.count = 0;
    }
    const HostCallbackInfo& host = _hostCallbacks;
    TestTransportReport report{};
    // Lets a test tell a cycle position that was never filled in from one at beat 0.
    report.cycleStart = report.cycleEnd = -1.0;
    // A callback the host did not give is skipped, and its fields keep their starting values.
    if (host.beatAndTempoProc != nullptr)
        report.beatStatus = host.beatAndTempoProc(host.hostUserData, &report.beat, &report.tempo);
    if (host.musicalTimeLocationProc != nullptr)
        report.timeStatus = host.musicalTimeLocationProc(host.hostUserData, &report.samplesToNextBeat,
                                                         &report.numerator, &report.denominator,
                                                         &report.measureDownBeat);
    if (host.transportStateProc != nullptr)
        report.transportStatus =
            host.transportStateProc(host.hostUserData, &report.playing, &report.changed, &report.sampleInTimeLine,
                                    &report.cycling, &report.cycleStart, &report.cycleEnd);
    // Replaced on each render of any bus, unlike the MIDI report.
    _transport = report;
    if (_logTransport)
        log("transport beat " + std::to_string(report.beat) + " tempo " + std::to_string(report.tempo) +
            " playing " + std::to_string(report.playing) + " sample " + std::to_string(report.sampleInTimeLine));
    // fetch_add returns the old count, so the first render gets 1. A render that is refused later
    // on has been counted all the same.
    const uint32_t renders = _renders.fetch_add(1) + 1;
    // Sends the render number as the value of parameter 0; the parameter itself doesn't change.
    if (_notifyInRender && _services != nullptr && _services->parameterChanged != nullptr)
        _services->parameterChanged(_host, 0, kAudioUnitScope_Global, 0, static_cast<float>(renders));
}

// Points null buffers at the unit's own memory, which the unit keeps. A bus without own buffers,
// as before the first initialize, is left alone.
void TestUnit::supplyBuffers(uint32_t bus, uint32_t frames, AudioBufferList* data)
{
    if (bus >= _ownBuffers.size())
        return;
    std::vector<std::vector<float>>& own = _ownBuffers[bus];
    for (uint32_t i = 0; i < data->mNumberBuffers && i < own.size(); ++i) {
        AudioBuffer& buffer = data->mBuffers[i];
        // A buffer the host brought is kept. The one at index _bufferLeftNull stays null on
        // purpose, so a test can see how the host copes.
        if (buffer.mData != nullptr || i == _bufferLeftNull)
            continue;
        buffer.mData = own[i].data();
        // Never claims more than there is: 1024 frames asked of a 512-frame vector gives 2048
        // bytes, and render then refuses the call.
        buffer.mDataByteSize = static_cast<uint32_t>(std::min<std::size_t>(frames, own[i].size()) * sizeof(float));
    }
}

// The own buffers stay until the next initialize or the unit's end, so pointers lent out earlier
// still lead to memory.
OSStatus TestUnit::uninitialize()
{
    _initialized = false;
    return noErr;
}

// Size and writability of the standard properties. The test properties have no case here, so
// asking about them gives an invalid property even though getProperty or setProperty takes them.
OSStatus TestUnit::getPropertyInfo(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                   uint32_t* size, Boolean* writable)
{
    uint32_t bytes = 0;
    Boolean canWrite = 0;
    switch (property) {
    case kAudioUnitProperty_StreamFormat:
        if (formatOf(scope, element) == nullptr)
            return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
        bytes = sizeof(AudioStreamBasicDescription);
        canWrite = 1;
        break;
    case kAudioUnitProperty_ElementCount: bytes = sizeof(uint32_t); break;
    case kAudioUnitProperty_SupportedNumChannels:
        // A unit can hide its channel list, which is answered as a missing property and not as an
        // empty list.
        if (!_hasChannelList || scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidProperty;
        bytes = static_cast<uint32_t>(_channelList.size() * sizeof(AUChannelInfo));
        break;
    // Reported as writable at all times, though setProperty refuses a new frame limit while
    // initialized.
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_OfflineRender:
        bytes = sizeof(uint32_t);
        canWrite = 1;
        break;
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime: bytes = sizeof(double); break;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input || element >= _inputCallbacks.size())
            return kAudioUnitErr_InvalidElement;
        bytes = sizeof(AURenderCallbackStruct);
        canWrite = 1;
        break;
    case kAudioUnitProperty_HostCallbacks:
        bytes = sizeof(HostCallbackInfo);
        canWrite = 1;
        break;
    case kAudioUnitProperty_AUHostIdentifier:
        bytes = sizeof(AUHostVersionIdentifier);
        canWrite = 1;
        break;
    case kAudioUnitProperty_ParameterList: {
        uint32_t count = 0;
        // Counts one scope only: two global parameters give 8 bytes for the global scope and 0 for
        // the input scope.
        for (const TestParameter& parameter : _parameters)
            count += parameter.scope == scope ? 1 : 0;
        bytes = count * sizeof(AudioUnitParameterID);
        break;
    }
    case kAudioUnitProperty_ParameterInfo:
        // For this property the element carries the parameter id.
        if (parameterOf(element, scope) == nullptr)
            return kAudioUnitErr_InvalidParameter;
        bytes = sizeof(AudioUnitParameterInfo);
        break;
    default: return kAudioUnitErr_InvalidProperty;
    }
    if (size != nullptr)
        *size = bytes;
    if (writable != nullptr)
        *writable = canWrite;
    return noErr;
}

OSStatus TestUnit::getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                               void* data, uint32_t* size)
{
    switch (property) {
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription* format = formatOf(scope, element);
        if (format == nullptr)
            return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
        return answer(data, size, *format);
    }
    case kAudioUnitProperty_ElementCount: {
        // Scopes other than input and output count as one element.
        const uint32_t count = scope == kAudioUnitScope_Input    ? static_cast<uint32_t>(_inputFormats.size())
                               : scope == kAudioUnitScope_Output ? static_cast<uint32_t>(_outputFormats.size())
                                                                 : 1u;
        return answer(data, size, count);
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        if (!_hasChannelList || scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidProperty;
        return answerList(data, size, _channelList);
    }
    case kTestProperty_LastTransport: return answer(data, size, _transport);
    case kTestProperty_LastMIDI: return answer(data, size, _midiReport);
    case kTestProperty_RenderCount: return answer(data, size, _renders.load());
    case kAudioUnitProperty_AUHostIdentifier:
        // The name pointer leads into _hostName, so it holds until a host identifier is set again.
        return answer(data, size, AUHostVersionIdentifier{_hostName.c_str(), _hostVersion});
    case kAudioUnitProperty_MaximumFramesPerSlice: return answer(data, size, _maxFrames);
    case kAudioUnitProperty_OfflineRender: return answer(data, size, _offlineRender);
    case kAudioUnitProperty_Latency: return answer(data, size, _latency);
    case kAudioUnitProperty_TailTime: return answer(data, size, _tail);
    case kAudioUnitProperty_HostCallbacks: return answer(data, size, _hostCallbacks);
    case kAudioUnitProperty_ParameterList: {
        std::vector<AudioUnitParameterID> ids;
        // The same filter as in getPropertyInfo, so the list fits the size announced there.
        for (const TestParameter& parameter : _parameters)
            if (parameter.scope == scope)
                ids.push_back(parameter.id);
        return answerList(data, size, ids);
    }
    case kAudioUnitProperty_ParameterInfo: {
        const TestParameter* parameter = parameterOf(element, scope);
        if (parameter == nullptr)
            return kAudioUnitErr_InvalidParameter;
        AudioUnitParameterInfo info{};
        // The name goes out twice: cut to the fixed field here, and in full as a pointer into the
        // parameter, which the flag below announces.
        copyText(info.name, sizeof(info.name), parameter->name);
        info.cfNameString = parameter->name.c_str();
        info.minValue = parameter->minValue;
        info.maxValue = parameter->maxValue;
        info.defaultValue = parameter->defaultValue;
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                     kAudioUnitParameterFlag_HasCFNameString;
        return answer(data, size, info);
    }
    default: return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus TestUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                               const void* data, uint32_t size)
{
    switch (property) {
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription* format = formatOf(scope, element);
        if (format == nullptr)
            return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
        // Read into a copy, so a refused format leaves the current one in place.
        AudioStreamBasicDescription wanted{};
        if (!take(data, size, wanted))
            return kAudio_ParamError;
        // The own buffers were sized from the format in initialize.
        if (_initialized)
            return kAudioUnitErr_Initialized;
        // The synths write 4-byte floats, so only 32-bit float linear PCM is accepted.
        if (wanted.mFormatID != kAudioFormatLinearPCM || (wanted.mFormatFlags & kAudioFormatFlagIsFloat) == 0 ||
            wanted.mBitsPerChannel != 32 || !acceptsChannels(scope, wanted.mChannelsPerFrame))
            return kAudioUnitErr_FormatNotSupported;
        *format = wanted;
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        // The limit is both the length of the own buffers and the bound that render checks, so it
        // must not move while they are in use.
        if (_initialized)
            return kAudioUnitErr_Initialized;
        return take(data, size, _maxFrames) ? noErr : kAudio_ParamError;
    case kAudioUnitProperty_OfflineRender: return take(data, size, _offlineRender) ? noErr : kAudio_ParamError;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input || element >= _inputCallbacks.size())
            return kAudioUnitErr_InvalidElement;
        return take(data, size, _inputCallbacks[element]) ? noErr : kAudio_ParamError;
    case kAudioUnitProperty_HostCallbacks: {
        if (data == nullptr)
            return kAudio_ParamError;
        // Cleared first because a shorter struct is accepted: callbacks past its end are then
        // null, and beforeRender skips them.
        _hostCallbacks = HostCallbackInfo{};
        std::memcpy(&_hostCallbacks, data, std::min<std::size_t>(size, sizeof(_hostCallbacks)));
        return noErr;
    }
    case kTestProperty_SetLatency:
        if (!take(data, size, _latency))
            return kAudio_ParamError;
        // Announced after storing, so a host that asks back from within the call gets the new
        // value.
        announce(kAudioUnitProperty_Latency);
        return noErr;
    case kTestProperty_NotifyInRender: return takeSwitch(data, size, _notifyInRender);
    // An index of a buffer and not a switch; supplyBuffers compares against it.
    case kTestProperty_LeaveBufferNull: return take(data, size, _bufferLeftNull) ? noErr : kAudio_ParamError;
    case kTestProperty_LogTransport: return takeSwitch(data, size, _logTransport);
    case kTestProperty_ThrowInRender: return takeSwitch(data, size, _throwInRender);
    case kTestProperty_AnnounceOnDispose: return take(data, size, _announceOnDispose) ? noErr : kAudio_ParamError;
    case kTestProperty_FailInitialize: return takeSwitch(data, size, _failInitialize);
    // Sends the notice alone; nothing in the unit changes.
    case kTestProperty_Announce: {
        TestAnnouncement what{};
        if (!take(data, size, what))
            return kAudio_ParamError;
        announce(what.property, what.scope, what.element);
        return noErr;
    }
    case kTestProperty_ChangeParameter: {
        TestParameterChange change{};
        if (!take(data, size, change))
            return kAudio_ParamError;
        TestParameter* parameter = parameterOf(change.id, change.scope);
        if (parameter == nullptr)
            return kAudioUnitErr_InvalidParameter;
        // Acts as a change made by the unit itself: stored as given, without the clamping of
        // setParameter, and then reported to the host.
        parameter->value = change.value;
        if (_services != nullptr && _services->parameterChanged != nullptr)
            _services->parameterChanged(_host, change.id, change.scope, 0, change.value);
        return noErr;
    }
    case kAudioUnitProperty_AUHostIdentifier: {
        AUHostVersionIdentifier identifier{};
        if (!take(data, size, identifier))
            return kAudio_ParamError;
        // Copied, so the host's text needn't outlive the call; a null name is allowed.
        _hostName = identifier.hostName != nullptr ? identifier.hostName : "";
        _hostVersion = identifier.hostVersion;
        return noErr;
    }
    default: return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus TestUnit::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float* value)
{
    const TestParameter* parameter = parameterOf(id, scope);
    if (parameter == nullptr)
        return kAudioUnitErr_InvalidParameter;
    *value = parameter->value;
    return noErr;
}

OSStatus TestUnit::setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement, float value)
{
    TestParameter* parameter = parameterOf(id, scope);
    if (parameter == nullptr)
        return kAudioUnitErr_InvalidParameter;
    // A value of 1.5 for a parameter from 0 to 1 is stored as 1. The host gets no notice, as it
    // made the change itself.
    parameter->value = std::clamp(value, parameter->minValue, parameter->maxValue);
    return noErr;
}

// The base keeps no playing state; PresetSynth overrides this to restart its phase.
OSStatus TestUnit::reset(AudioUnitScope, AudioUnitElement) { return noErr; }

// Leaves silence for the synths to write over or add to, so they must call this first and stop on
// an error.
OSStatus TestUnit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t, uint32_t frames,
                          AudioBufferList* data)
{
    if (!_initialized)
        return kAudioUnitErr_Uninitialized;
    if (frames > _maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    // Clears the smaller of the buffer's own size and the bytes asked for: 512 frames are 2048
    // bytes. Null buffers are skipped.
    for (uint32_t i = 0; i < data->mNumberBuffers; ++i)
        if (data->mBuffers[i].mData != nullptr)
            std::memset(data->mBuffers[i].mData, 0, std::min<std::size_t>(data->mBuffers[i].mDataByteSize, frames * 4u));
    // A unit that then writes sound has to take this flag back.
    if (flags != nullptr)
        *flags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

// Units without MIDI refuse events; opMidiEvent has recorded them by then.
OSStatus TestUnit::midiEvent(uint32_t, uint32_t, uint32_t, uint32_t) { return kAudioUnitErr_InvalidProperty; }

}  // namespace orvane::testau
