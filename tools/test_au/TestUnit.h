#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "OrvaneAudioUnit.h"

// The base of the project's test components: one C++ object per instance
// behind the component operations table. It answers the common properties
// (stream formats per scope and element, element counts, the channel list,
// maximum frames, latency, tail, render and host callbacks, offline render,
// host identifier, parameter list and info) from its members, so a test
// component only fills them in and overrides what it does differently.
//
// Threads: whatever thread the host calls an operation on; the base takes no
// lock, as a real component's host keeps its calls apart.
namespace orvane::testau {

// Properties of the test units only, so that a test can make a unit do what a
// real one does on its own: change its latency, announce a property change, or
// change a parameter as its own view would.
enum : AudioUnitPropertyID {
    kTestProperty_SetLatency = 0x7E570001,        // double seconds; announces Latency
    kTestProperty_Announce = 0x7E570002,          // TestAnnouncement
    kTestProperty_ChangeParameter = 0x7E570003,   // TestParameterChange
    kTestProperty_ThrowInRender = 0x7E570004,     // uint32_t: non-zero makes every later render throw
    kTestProperty_LastPull = 0x7E570005,          // TestPullReport (read): what the last render pulled
    kTestProperty_LastTransport = 0x7E570006,     // TestTransportReport (read): the host callbacks' last answers
    kTestProperty_NotifyInRender = 0x7E570007,    // uint32_t: non-zero makes every render announce parameter 0
    kTestProperty_LogTransport = 0x7E570008,      // uint32_t: non-zero logs the transport answers of each render
    kTestProperty_AnnounceOnDispose = 0x7E570009, // uint32_t: non-zero announces Latency while disposed of
    kTestProperty_LeaveBufferNull = 0x7E57000A,   // uint32_t: the output buffer the unit lends no storage (~0: none)
    kTestProperty_LastMIDI = 0x7E57000B,          // TestMIDIReport (read): the MIDI events of the last render
    kTestProperty_FailInitialize = 0x7E57000C,    // uint32_t: non-zero makes every later initialize fail
    kTestProperty_RenderCount = 0x7E57000D,       // uint32_t (read): renders the unit was asked for
};

// The MIDI events the unit got before its last render of output element 0,
// in order, and that render's frame count. Events past the room are counted
// but not kept.
struct TestMIDIEvent {
    uint32_t status, data1, data2, offset;
};
struct TestMIDIReport {
    static constexpr uint32_t kRoom = 64;
    uint32_t count;
    uint32_t frames;
    TestMIDIEvent events[kRoom];
};

// What the host's transport callbacks answered in the unit's last render
// (asked before rendering). The cycle bounds start at -1 each time, so a host
// that leaves them alone shows -1.
struct TestTransportReport {
    OSStatus beatStatus, timeStatus, transportStatus;
    double beat, tempo;
    uint32_t samplesToNextBeat;
    float numerator;
    uint32_t denominator;
    double measureDownBeat;
    Boolean playing, changed, cycling;
    double sampleInTimeLine, cycleStart, cycleEnd;
};

// What a unit that pulls its input buses got from the host in its last render:
// per input element (at most 2) the render flags the host left and the first
// sample of each channel (at most 4).
struct TestPullReport {
    uint32_t elements;
    uint32_t channels[2];
    AudioUnitRenderActionFlags flags[2];
    float firstSample[2][4];
};

struct TestAnnouncement {
    AudioUnitPropertyID property;
    AudioUnitScope scope;
    AudioUnitElement element;
};

struct TestParameterChange {
    AudioUnitParameterID id;
    AudioUnitScope scope;
    float value;
    AudioUnitElement element;
};

struct TestParameter {
    AudioUnitParameterID id;
    AudioUnitScope scope;
    std::string name;
    float minValue;
    float maxValue;
    float defaultValue;
    float value;
};

class TestUnit {
public:
    TestUnit(const AudioComponentDescription& description, const OVAUHostServices* services, OVAUHost* host);
    virtual ~TestUnit();

    TestUnit(const TestUnit&) = delete;
    TestUnit& operator=(const TestUnit&) = delete;

    // The instance handed to the host; owned by this object.
    OVAUPlugIn* plugIn();
    static TestUnit* fromPlugIn(OVAUPlugIn* plugIn);

    virtual OSStatus initialize();
    virtual OSStatus uninitialize();
    virtual OSStatus getPropertyInfo(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t* size, Boolean* writable);
    virtual OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                 void* data, uint32_t* size);
    virtual OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t size);
    virtual OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  float* value);
    virtual OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  float value);
    virtual OSStatus reset(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                            uint32_t frames, AudioBufferList* data);
    virtual OSStatus midiEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset);

    // Throws when a test asked for it, as faulty code does.
    void throwIfAsked() const;
    // Before each render: asks the host's transport callbacks, takes the MIDI
    // events received since the last render of element 0 into the MIDI report
    // (at a render of element 0) and, when asked to, tells the host that
    // parameter 0 changed (from the rendering thread).
    void beforeRender(uint32_t bus, uint32_t frames);
    // Keeps each MIDI event for the report; allocates nothing.
    void recordMIDI(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset);

    // Lends the unit's own buffers to every buffer of data the host left null,
    // as a real unit does; called before render.
    void supplyBuffers(uint32_t bus, uint32_t frames, AudioBufferList* data);

protected:
    // Writes value, or a list of values, into the host's room when it is large enough.
    template <class T>
    static OSStatus answer(void* data, uint32_t* size, const T& value)
    {
        if (data == nullptr || size == nullptr || *size < sizeof(T))
            return kAudio_ParamError;
        std::memcpy(data, &value, sizeof(T));
        *size = sizeof(T);
        return noErr;
    }
    template <class T>
    static OSStatus answerList(void* data, uint32_t* size, const std::vector<T>& values)
    {
        const auto bytes = static_cast<uint32_t>(values.size() * sizeof(T));
        if (size == nullptr || *size < bytes || (bytes > 0 && data == nullptr))
            return kAudio_ParamError;
        if (bytes > 0)
            std::memcpy(data, values.data(), bytes);
        *size = bytes;
        return noErr;
    }

    // Whether the scope's element takes a stream format with that many channels.
    virtual bool acceptsChannels(AudioUnitScope scope, uint32_t channels) const;

    static AudioStreamBasicDescription floatFormat(double sampleRate, uint32_t channels);
    AudioStreamBasicDescription* formatOf(AudioUnitScope scope, AudioUnitElement element);
    TestParameter* parameterOf(AudioUnitParameterID id, AudioUnitScope scope);
    void log(const std::string& text, char level = 'I') const;
    // Tells the host that a property changed.
    void announce(AudioUnitPropertyID property, AudioUnitScope scope = kAudioUnitScope_Global,
                  AudioUnitElement element = 0) const;

    AudioComponentDescription _description;
    const OVAUHostServices* _services;
    OVAUHost* _host;

    bool _initialized = false;
    bool _hasChannelList = true;
    std::vector<AUChannelInfo> _channelList;
    std::vector<AudioStreamBasicDescription> _inputFormats;   // one per input element
    std::vector<AudioStreamBasicDescription> _outputFormats;  // one per output element
    uint32_t _maxFrames = 1156;
    double _latency = 0.0;
    double _tail = 0.0;
    uint32_t _offlineRender = 0;
    uint32_t _announceOnDispose = 0;
    std::vector<AURenderCallbackStruct> _inputCallbacks;  // per input element
    HostCallbackInfo _hostCallbacks{};
    std::string _hostName;
    AUNumVersion _hostVersion{};
    std::vector<TestParameter> _parameters;
    // Per output element, one buffer of the maximum frames per channel; made by initialize.
    std::vector<std::vector<std::vector<float>>> _ownBuffers;
    bool _throwInRender = false;
    bool _notifyInRender = false;
    bool _logTransport = false;
    uint32_t _bufferLeftNull = ~0u;
    bool _failInitialize = false;
    std::atomic<uint32_t> _renders{0};
    TestTransportReport _transport{};
    TestMIDIReport _midiSinceRender{};
    TestMIDIReport _midiReport{};

private:
    struct Box {
        OVAUPlugIn base;
        TestUnit* self;
    };
    Box _box;
};

// Copies a text into a fixed buffer, cut and terminated.
void copyText(char* out, std::size_t size, const std::string& text);

}  // namespace orvane::testau

// A factory function of the component library: makes Unit, or null when the
// constructor throws.
#define ORVANE_TEST_AU_FACTORY(symbol, Unit)                                                              \
    extern "C" __attribute__((visibility("default"))) OVAUPlugIn* symbol(                               \
        const AudioComponentDescription* description, const OVAUHostServices* services, OVAUHost* host)   \
    {                                                                                                     \
        try {                                                                                             \
            return (new Unit(*description, services, host))->plugIn();                                    \
        } catch (...) {                                                                                   \
            return nullptr;                                                                               \
        }                                                                                                 \
    }
