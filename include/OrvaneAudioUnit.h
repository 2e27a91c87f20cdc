/*
 * OrvaneEngine audio components: the interface between the engine and an Audio Unit
 * component on Linux.
 *
 * A component is a folder NAME.component holding
 *   Contents/Info.plist           a property list (XML or binary, at most 1 MiB) whose root
 *                                 dictionary holds an "AudioComponents" array of at most
 *                                 1000 dictionaries, each with "type", "subtype" and
 *                                 "manufacturer" (four-character codes as four-byte strings,
 *                                 or as integers; 0 is refused, and an entry without all
 *                                 three is left out), "name" ("Maker: Plug-in"), "version"
 *                                 (an integer) and "factoryFunction" (a symbol name);
 *   Contents/x86_64-linux/NAME.so the code.
 * The engine finds components in ~/.au, /usr/local/lib/au and /usr/lib/au, or in the
 * folders of AU_PATH (a colon list) when it is set. It reads the manifests without
 * loading code; an instance loads the library and calls the entry's factory function
 * with the host services below. A component links nothing of the engine: everything it
 * needs from the host reaches it through the services table.
 *
 * Usable from C and C++. Property values, scopes, elements and statuses follow the
 * published Audio Unit interface; where that interface passes a CoreFoundation object,
 * this one passes a zero-terminated text (const char*) owned by its writer.
 * tools/test_au/HeaderOnlyUnit.c is a component written in C from this header alone.
 *
 * Texts. The engine reads a component's texts as UTF-8. The manifest's "name" is split at its first
 * ": " into the maker (the plug-in lists' vendor, the preset folder's maker) and the plug-in's name;
 * a name without ": " is all maker, with an empty plug-in name, and a name that is missing, empty,
 * longer than 255 bytes or not UTF-8 gives the codes' texts (manufacturer and subtype). Both parts are
 * shown as they stand, with ';' and line breaks made spaces. Parameter names
 * (AudioUnitParameterInfo) and clump names are turned into ASCII for the host: ASCII characters
 * stay, a Latin-1 letter loses its accent (é gives e, Æ gives AE, ß gives ss, µ gives u), and every
 * other character, or a byte that starts no valid UTF-8 character, becomes '?'; the parameter stays
 * in the host's list. A factory preset whose name is not ASCII is left out of the host's preset
 * list, and a current preset's name that is not ASCII matches no preset file. Texts the engine
 * hands a component (the host name of kAudioUnitProperty_AUHostIdentifier,
 * "com.lumetra.OrvaneEngine"; class-info property lists) are UTF-8.
 *
 * What the engine asks of an instance, in order: at the scan (on the host's thread) it makes one
 * instance, reads kAudioUnitProperty_SupportedNumChannels (and, for wildcard entries, tries stream
 * formats) and disposes of it. When the host adds the unit: kAudioUnitProperty_ElementCount of the
 * Input and Output scopes, kAudioUnitProperty_StreamFormat set on each element (32-bit float,
 * non-interleaved, the engine's rate), kAudioUnitProperty_MaximumFramesPerSlice (the engine's block
 * size, the most frames any render asks for), kAudioUnitProperty_AUHostIdentifier, initialize,
 * kAudioUnitProperty_OfflineRender when rendering offline, the parameter list and infos of the
 * Global, Input, Output and Group scopes and of the Part scope per output element,
 * kAudioUnitProperty_SetRenderCallback on each input element (when it has inputs),
 * kAudioUnitProperty_HostCallbacks, kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime and the
 * presets. A new sample rate or block size: uninitialize, the stream formats and
 * MaximumFramesPerSlice again, initialize. A property the unit does not have answers
 * kAudioUnitErr_InvalidProperty.
 *
 * Announcements the engine listens to: propertyChanged (OVAUHostServices) with
 * kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime (both read again, in seconds, and passed
 * on to the host), kAudioUnitProperty_ParameterList (the host's parameter list is built anew), and
 * kAudioUnitProperty_PresentPreset and kAudioUnitProperty_CurrentPreset (heard, nothing follows),
 * each in the Global scope, element 0 only; and parameterChanged with the scope and element of a
 * parameter the engine listed, which reaches the host with the value. Either may be called on any
 * thread, render included; the engine queues them and acts on its host's next idle.
 */
#ifndef ORVANE_AUDIO_UNIT_H
#define ORVANE_AUDIO_UNIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint32_t OSType;
typedef uint8_t Boolean;
typedef uint32_t AudioUnitPropertyID;
typedef uint32_t AudioUnitScope;
typedef uint32_t AudioUnitElement;
typedef uint32_t AudioUnitParameterID;
typedef float AudioUnitParameterValue;
typedef uint32_t AudioUnitRenderActionFlags;

/* Four-character code of a text such as "aumu": its first byte is the most significant. */
#define OV_FOUR_CC(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* Component types the engine hosts. */
enum {
    kAudioUnitType_Effect = 0x61756678,      /* 'aufx' */
    kAudioUnitType_MusicDevice = 0x61756D75, /* 'aumu' */
    kAudioUnitType_MusicEffect = 0x61756D66  /* 'aumf' */
};

/* Statuses. */
enum {
    noErr = 0,
    kAudio_ParamError = -50,
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_InvalidFile = -10871,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_PropertyNotInUse = -10850,
    kAudioUnitErr_Initialized = -10849,
    kAudioUnitErr_InvalidOfflineRender = -10848,
    kAudioUnitErr_Unauthorized = -10847,
    kAudioComponentErr_InstanceInvalidated = -66749
};

/* Scopes. */
enum {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4
};

/* Properties, with the value the engine reads or sets and its size in bytes; Global scope, element
 * 0, unless noted. The engine reads with the room named (*ioDataSize). A read that fails counts as
 * not answered, and so does one that writes another size, but for the arrays (the written size
 * tells the count) and kAudioUnitProperty_ParameterInfo and kAudioUnitProperty_ParameterClumpName
 * (only their status counts). */
enum {
    /* Read and set: a const char* (8), see kAudioUnitProperty_ClassInfo below. */
    kAudioUnitProperty_ClassInfo = 0,
    /* Read in the Global, Input, Output and Group scopes (element 0) and the Part scope (each output
     * element): getPropertyInfo's size first, then that room (at most 65536 ids): an array of
     * AudioUnitParameterID (uint32_t, 4 each); the written size tells the count. A scope without
     * parameters answers getPropertyInfo with a size of 0 (or an error): nothing more is asked
     * there. */
    kAudioUnitProperty_ParameterList = 3,
    /* Read for each listed id: AudioUnitParameterInfo (104), see there. */
    kAudioUnitProperty_ParameterInfo = 4,
    /* Set on each element of the Input and Output scopes: AudioStreamBasicDescription (40). When a
     * set fails on one of several elements of a scope, each of them is read (40) and set again
     * with the channel count the unit gave. */
    kAudioUnitProperty_StreamFormat = 8,
    /* Read in the Input and Output scopes: uint32_t (4), the element count (0 when not answered,
     * at most 64 used). */
    kAudioUnitProperty_ElementCount = 11,
    /* Read after initialize and when announced: double (8), seconds (0 when not answered, negative
     * or not finite); the engine counts trunc(seconds * rate) samples, at most 1048576. */
    kAudioUnitProperty_Latency = 12,
    /* Read at the scan: getPropertyInfo's size first (at least 4, else there is no list), then room
     * for min(size, 4096) / 4 entries: an array of AUChannelInfo (4 each); the written size tells
     * the count. */
    kAudioUnitProperty_SupportedNumChannels = 13,
    /* Set before initialize: uint32_t (4), the engine's block size. */
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    /* As kAudioUnitProperty_Latency. */
    kAudioUnitProperty_TailTime = 20,
    /* Set on each input element (Input scope): AURenderCallbackStruct (16). */
    kAudioUnitProperty_SetRenderCallback = 23,
    /* Read (8): a const AUPresetList*, see Presets below. */
    kAudioUnitProperty_FactoryPresets = 24,
    /* Set after initialize: the first min(getPropertyInfo's size, 40) bytes of a HostCallbackInfo,
     * 40 when getPropertyInfo fails; transportStateProc2 is null. */
    kAudioUnitProperty_HostCallbacks = 27,
    /* Read and set (16): an AUPreset, see Presets below. */
    kAudioUnitProperty_CurrentPreset = 28,
    /* getPropertyInfo answering noErr means the component has its own view; read (16): an
     * AudioUnitCocoaViewInfo. */
    kAudioUnitProperty_CocoaUI = 31,
    /* Read in the parameter's scope, element 0 (16): AudioUnitParameterNameInfo. */
    kAudioUnitProperty_ParameterClumpName = 35,
    /* Read and set (16): an AUPreset, see Presets below. */
    kAudioUnitProperty_PresentPreset = 36,
    /* Set: uint32_t (4), 1 offline, 0 not. To 1 on the host's thread whenever the engine sets the
     * unit up while rendering offline: after initialize when the unit is added, and between
     * uninitialize and initialize at kOV_Engine_Offline_Set or a new rate or block size. To 0 on
     * the audio thread, right before the unit's first render after offline rendering ended. An
     * answer of kAudioUnitErr_Initialized is logged. */
    kAudioUnitProperty_OfflineRender = 37,
    /* Set before initialize: AUHostVersionIdentifier (16). */
    kAudioUnitProperty_AUHostIdentifier = 46
};

/* Stream formats. */
enum {
    kAudioFormatLinearPCM = 0x6C70636D, /* 'lpcm' */
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5
};

/* Parameter-info flags and names. */
#define kAudioUnitParameterFlag_CFNameRelease (1u << 4)
#define kAudioUnitParameterFlag_HasClump (1u << 20)
#define kAudioUnitParameterFlag_HasCFNameString (1u << 27)
#define kAudioUnitParameterFlag_IsReadable (1u << 30)
#define kAudioUnitParameterFlag_IsWritable (1u << 31)
#define kAudioUnitParameterName_Full (-1)
#define kAUParameterListener_AnyParameter 0xFFFFFFFFu

/* Render action flags. */
enum {
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4
};

/* Time-stamp flags. */
enum {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1
};

/* Event types of the event listeners. */
typedef enum AudioUnitEventType {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3
} AudioUnitEventType;

/* Identity of a component: type, subtype and manufacturer codes; flags and mask 0. */
typedef struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
} AudioComponentDescription;

/* One stream format (40 bytes). */
typedef struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
} AudioStreamBasicDescription;

/* One entry of kAudioUnitProperty_SupportedNumChannels; negative counts are wildcards. */
typedef struct AUChannelInfo {
    int16_t inChannels;
    int16_t outChannels;
} AUChannelInfo;

/* kAudioUnitProperty_ParameterInfo (104 bytes), asked in the parameter's scope with its id as
 * the element. The name shown is cfNameString with kAudioUnitParameterFlag_HasCFNameString, else
 * name; the Part scope's names get "Part <element + 1> : " or, with kAudioUnitParameterFlag_HasClump,
 * "<clump name> : " before them; each is turned into ASCII (see Texts above). Names that are empty
 * or one of "reserved", "hidden", "n/a", "unused" and "unnamed" are left out. unitName and
 * cfNameString are texts of the component, valid while the instance lives. */
typedef struct AudioUnitParameterInfo {
    char name[52];
    const char* unitName;
    uint32_t clumpID;
    const char* cfNameString;
    uint32_t unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    uint32_t flags;
} AudioUnitParameterInfo;

/* kAudioUnitProperty_ParameterClumpName: the host gives the clump id and the length it
 * wants (kAudioUnitParameterName_Full for the whole name); the component writes outName,
 * a UTF-8 text of its own, valid while the instance lives. */
typedef struct AudioUnitParameterNameInfo {
    uint32_t inID;
    int32_t inDesiredLength;
    const char* outName;
} AudioUnitParameterNameInfo;

/* Transport callbacks the host installs with kAudioUnitProperty_HostCallbacks (after
 * initialize), to be called from inside render; they answer for the block being rendered: beats
 * are quarter notes, tempo in beats per minute, the sample in the time line counts frames from
 * the song's start, and the cycle bounds are written only while the cycle is on. Each returns
 * noErr, or kAudio_ParamError without writing when hostUserData is null. A null out-pointer is
 * not written. */
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, double* outCurrentBeat,
                                                 double* outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData,
                                                        uint32_t* outDeltaSampleOffsetToNextBeat,
                                                        float* outTimeSig_Numerator,
                                                        uint32_t* outTimeSig_Denominator,
                                                        double* outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   double* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                                   double* outCycleStartBeat, double* outCycleEndBeat);
typedef OSStatus (*HostCallback_GetTransportState2)(void* inHostUserData, Boolean* outIsPlaying,
                                                    Boolean* outIsRecording, Boolean* outTransportStateChanged,
                                                    double* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                                    double* outCycleStartBeat, double* outCycleEndBeat);

typedef struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
    HostCallback_GetTransportState2 transportStateProc2;
} HostCallbackInfo;

/* Presets. kAudioUnitProperty_PresentPreset and kAudioUnitProperty_CurrentPreset are one
 * AUPreset; the name a component writes is its own text, valid until the next call on the
 * instance. The engine uses one of the two: it reads kAudioUnitProperty_PresentPreset when the unit
 * is added, and a unit that answers kAudioUnitErr_InvalidProperty there gets
 * kAudioUnitProperty_CurrentPreset for its life, read for the host's current preset (the name must
 * not be null) and set to a factory preset's number and name (the engine's text, valid during the
 * call). kAudioUnitProperty_FactoryPresets is a pointer to an AUPresetList (null when the
 * component has none), owned by the component and valid while the instance lives; the first 4096
 * are read. */
typedef struct AUPreset {
    int32_t presetNumber;
    const char* presetName;
} AUPreset;

typedef struct AUPresetList {
    uint32_t numberPresets;
    const AUPreset* presets;
} AUPresetList;

/* kAudioUnitProperty_ClassInfo is a pointer to a UTF-8 XML property list (a dictionary with
 * at least "type", "subtype" and "manufacturer" as integers, the unit's codes). Read: the
 * component's zero-terminated text, valid until the next read or the end of the instance. Written:
 * the engine's text, valid during the call. The state a host saves (chunk and preset saves) is the
 * engine's own serialisation of the list the unit gave, not the unit's bytes: the engine parses the
 * text, checks the codes and writes the list anew as XML. What a host loads (XML or binary) and a
 * preset file are checked the same way and reach the unit as the engine's XML. */

/* kAudioUnitProperty_CocoaUI: where the component's own view comes from. The location is
 * the path of the shared library holding the view factory, or null for the component's own
 * library; the class is the factory's symbol name (an OVAUViewFactoryFunction). */
typedef struct AudioUnitCocoaViewInfo {
    const char* mCocoaAUViewBundleLocation;
    const char* mCocoaAUViewClass[1];
} AudioUnitCocoaViewInfo;

/* kAudioUnitProperty_AUHostIdentifier: the host's name and version. */
typedef struct AUNumVersion {
    uint8_t nonRelRev;
    uint8_t stage;
    uint8_t minorAndBugRev;
    uint8_t majorRev;
} AUNumVersion;

typedef struct AUHostVersionIdentifier {
    const char* hostName;
    AUNumVersion hostVersion;
} AUHostVersionIdentifier;

/* SMPTE time inside a time stamp. */
typedef struct SMPTETime {
    int16_t mSubframes;
    int16_t mSubframeDivisor;
    uint32_t mCounter;
    uint32_t mType;
    uint32_t mFlags;
    int16_t mHours;
    int16_t mMinutes;
    int16_t mSeconds;
    int16_t mFrames;
} SMPTETime;

typedef struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    double mRateScalar;
    uint64_t mWordClockTime;
    SMPTETime mSMPTETime;
    uint32_t mFlags;
    uint32_t mReserved;
} AudioTimeStamp;

typedef struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
} AudioBuffer;

/* mNumberBuffers buffers follow one another; the record is allocated for that many. */
typedef struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
} AudioBufferList;

/* kAudioUnitProperty_SetRenderCallback: the host's input for one input element. */
typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                     uint32_t inNumberFrames, AudioBufferList* ioData);

typedef struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
} AURenderCallbackStruct;

/* ---- The component side ---- */

/* The engine's side of one instance, handed to the factory; the component passes it back
 * with every service call. */
typedef struct OVAUHost OVAUHost;

/* Services of the host, valid for the life of the instance. Any of them may be called on
 * any thread, from inside any operation, render included; none of them waits. */
typedef struct OVAUHostServices {
    uint32_t size; /* sizeof(OVAUHostServices) of the engine */
    uint32_t version; /* OV_AU_HOST_SERVICES_VERSION */
    /* A line in the engine's log; level 'I' or 'E'. */
    void (*log)(OVAUHost* host, char level, const char* text);
    /* A property of the instance changed: the host's property listeners hear of it (see
     * Announcements above for those the engine itself listens to). */
    void (*propertyChanged)(OVAUHost* host, AudioUnitPropertyID property, AudioUnitScope scope,
                            AudioUnitElement element);
    /* A parameter changed inside the component (its own view or automation). */
    void (*parameterChanged)(OVAUHost* host, AudioUnitParameterID parameter, AudioUnitScope scope,
                             AudioUnitElement element, AudioUnitParameterValue value);
} OVAUHostServices;

#define OV_AU_HOST_SERVICES_VERSION 1u

typedef struct OVAUPlugIn OVAUPlugIn;

/* The operations of one instance. A null operation answers kAudioUnitErr_InvalidProperty
 * for property calls, kAudioUnitErr_InvalidParameter for parameter calls and
 * kAudioUnitErr_CannotDoInCurrentContext for the others. A C++ exception thrown out of an
 * operation is caught, logged and answered with kAudioUnitErr_CannotDoInCurrentContext; it marks
 * the instance faulted, and the next block bypasses a faulted instance for good.
 *
 * Threads. The factory, dispose, initialize, uninitialize, reset, the property calls and the
 * parameter calls come on the host's thread (the one that drives the engine). render and midiEvent
 * come on an audio thread: the device's, the offline renderer's, the ReWire link's or a DSP worker
 * thread, which may differ from block to block, never two at once for one instance. The engine
 * keeps render away during initialize, uninitialize, dispose and the stream-format and
 * MaximumFramesPerSlice sets; everything else on the host's thread may run while render runs on
 * another: getParameter and setParameter (the host's parameter opcodes, the engine's generic view
 * at every idle), presets, class info and the other properties. The one property call on the audio
 * thread: kAudioUnitProperty_OfflineRender set to 0 right before the first render after offline
 * rendering ended; it is set to 1 on the host's thread (see the property). */
typedef struct OVAUPlugInOps {
    uint32_t size; /* sizeof(OVAUPlugInOps) of the component */
    /* Frees the instance; the last call it gets. */
    void (*dispose)(OVAUPlugIn* self);
    OSStatus (*initialize)(OVAUPlugIn* self);
    OSStatus (*uninitialize)(OVAUPlugIn* self);
    OSStatus (*getPropertyInfo)(OVAUPlugIn* self, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, uint32_t* outDataSize, Boolean* outWritable);
    /* *ioDataSize holds the room at outData and becomes the size written. */
    OSStatus (*getProperty)(OVAUPlugIn* self, AudioUnitPropertyID property, AudioUnitScope scope,
                            AudioUnitElement element, void* outData, uint32_t* ioDataSize);
    OSStatus (*setProperty)(OVAUPlugIn* self, AudioUnitPropertyID property, AudioUnitScope scope,
                            AudioUnitElement element, const void* inData, uint32_t inDataSize);
    OSStatus (*getParameter)(OVAUPlugIn* self, AudioUnitParameterID parameter, AudioUnitScope scope,
                             AudioUnitElement element, AudioUnitParameterValue* outValue);
    OSStatus (*setParameter)(OVAUPlugIn* self, AudioUnitParameterID parameter, AudioUnitScope scope,
                             AudioUnitElement element, AudioUnitParameterValue value,
                             uint32_t inBufferOffsetInFrames);
    /* Global scope, element 0, when playback starts, before the instance renders again. */
    OSStatus (*reset)(OVAUPlugIn* self, AudioUnitScope scope, AudioUnitElement element);
    /* One block of output element inOutputBusNumber; the engine renders each output element in
     * turn, once per block. inTimeStamp: mSampleTime counts the frames rendered since the instance
     * was made (kAudioTimeStampSampleTimeValid); it grows by inNumberFrames per block and is never
     * reset. inNumberFrames: at most kAudioUnitProperty_MaximumFramesPerSlice.
     * Output buffers: ioData is the engine's list, one AudioBuffer per channel of the element
     * (mNumberChannels 1, mDataByteSize inNumberFrames * 4), every mData null. The unit points each
     * mData at inNumberFrames floats of storage it owns, which stay valid until its next render of
     * the element, or at the buffers its input was pulled into (below); it may lower mDataByteSize
     * and mNumberBuffers, never raise them. A unit written for other hosts as well renders into
     * mData when it is not null. After render the engine adds min(inNumberFrames,
     * mDataByteSize / 4) samples of each buffer into its stereo pair, channels going left and right
     * in turn across the channels and elements. A buffer left null is logged once and skipped; the
     * result of render is not read, so a unit that fails leaves its buffers silent or null.
     * Input: a unit with inputs pulls each input element from inside render, on the same thread,
     * through the AURenderCallbackStruct set with kAudioUnitProperty_SetRenderCallback (Input
     * scope, element = input element), with a list of one buffer per channel. A buffer whose mData
     * is set receives min(frames, mDataByteSize / 4) samples, zeros after the input; a buffer whose
     * mData is null is pointed at the engine's storage holding the input (mDataByteSize frames * 4),
     * valid until render returns. Element 0 carries the host's input (channel 0 left, 1 right,
     * further channels silent; *ioActionFlags set to kAudioUnitRenderAction_OutputIsSilence when the
     * host has none); other elements are silent and flagged so. The callback answers noErr. */
    OSStatus (*render)(OVAUPlugIn* self, AudioUnitRenderActionFlags* ioActionFlags,
                       const AudioTimeStamp* inTimeStamp, uint32_t inOutputBusNumber, uint32_t inNumberFrames,
                       AudioBufferList* ioData);
    /* Music devices and music effects: the block's MIDI, on render's thread right before its
     * render; inOffsetSampleFrame from 0 to the block's frames - 1. After playback stops, the next
     * block starts with all-notes-off (controller 123) and all-sound-off (120) on every channel. */
    OSStatus (*midiEvent)(OVAUPlugIn* self, uint32_t inStatus, uint32_t inData1, uint32_t inData2,
                          uint32_t inOffsetSampleFrame);
} OVAUPlugInOps;

/* An instance begins with its operations; the component's own state follows. */
struct OVAUPlugIn {
    const OVAUPlugInOps* ops;
};

/* The factory function a manifest entry names: a new instance of the description, or
 * null when it cannot make one. */
typedef OVAUPlugIn* (*OVAUFactoryFunction)(const AudioComponentDescription* description,
                                           const OVAUHostServices* services, OVAUHost* host);

/* A component's own view, named by kAudioUnitProperty_CocoaUI. Every call below comes on the
 * host's thread.
 * - The factory gets display, an Xlib connection (Display*) the engine opened for this view
 *   alone, and parent, the host's window (an X11 Window of another client on the same server). The
 *   view makes its window as a child of parent on display, selects the events it wants on its own
 *   windows (Expose, buttons, keys...) and maps it. The engine then flushes the connection, sizes
 *   the host's window to the view's window and tells the host the size.
 * - The engine never reads display: the view's events wait there until the view reads them, in
 *   idle, which comes at every idle of the host (about as often as the host ticks) while the view
 *   is open. Only the view uses display; it makes no other connection for its windows.
 * - The engine follows the view's window from its own connection (StructureNotify): a view that
 *   resizes its window has the new size reported to the host, once per size.
 * - The parent is the host's: the view selects no SubstructureRedirect or ResizeRedirect on it.
 * - dispose comes before the host's window closes, or after it went (its windows may then be gone
 *   already). After dispose the engine closes display, which takes whatever windows the view left
 *   on it: the view never closes display itself.
 * A lost server is logged and never ends the process; the view's calls on display then do
 * nothing. */
typedef struct OVAUView OVAUView;

typedef struct OVAUViewOps {
    uint32_t size; /* sizeof(OVAUViewOps) of the component */
    /* The view's X11 Window, a child of the parent it was made in. */
    unsigned long (*window)(OVAUView* self);
    /* Reads the view's events waiting on its display and does its other waiting work, on the
     * host's thread; may be null only for a view that reads no events. */
    void (*idle)(OVAUView* self);
    /* Destroys the view's window and frees the view; the last call it gets. */
    void (*dispose)(OVAUView* self);
} OVAUViewOps;

struct OVAUView {
    const OVAUViewOps* ops;
};

/* Makes the view of an instance inside parent (an X11 Window) on display (an Xlib Display*, the
 * view's own), preferably of the given size (500 x 500); null when it cannot (the engine then
 * closes display and opens no view). */
typedef OVAUView* (*OVAUViewFactoryFunction)(OVAUPlugIn* unit, void* display, unsigned long parent,
                                             uint32_t preferredWidth, uint32_t preferredHeight);

#if defined(__cplusplus)
#define OV_AU_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OV_AU_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

OV_AU_STATIC_ASSERT(sizeof(AudioComponentDescription) == 20, "AudioComponentDescription is 20 bytes");
OV_AU_STATIC_ASSERT(sizeof(AudioStreamBasicDescription) == 40, "AudioStreamBasicDescription is 40 bytes");
OV_AU_STATIC_ASSERT(offsetof(AudioStreamBasicDescription, mFormatID) == 8, "mFormatID");
OV_AU_STATIC_ASSERT(offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == 28, "mChannelsPerFrame");
OV_AU_STATIC_ASSERT(offsetof(AudioStreamBasicDescription, mReserved) == 36, "mReserved");
OV_AU_STATIC_ASSERT(sizeof(AUChannelInfo) == 4, "AUChannelInfo is two 16-bit counts");
OV_AU_STATIC_ASSERT(offsetof(AUChannelInfo, outChannels) == 2, "AUChannelInfo.outChannels");
OV_AU_STATIC_ASSERT(sizeof(AudioUnitParameterInfo) == 104, "AudioUnitParameterInfo is 104 bytes");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterInfo, unitName) == 56, "unitName");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterInfo, clumpID) == 64, "clumpID");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterInfo, cfNameString) == 72, "cfNameString");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterInfo, unit) == 80, "unit");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterInfo, minValue) == 84, "minValue");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterInfo, flags) == 96, "flags");
OV_AU_STATIC_ASSERT(sizeof(AudioUnitParameterNameInfo) == 16, "AudioUnitParameterNameInfo is 16 bytes");
OV_AU_STATIC_ASSERT(offsetof(AudioUnitParameterNameInfo, outName) == 8, "AudioUnitParameterNameInfo.outName");
OV_AU_STATIC_ASSERT(sizeof(HostCallbackInfo) == 40, "HostCallbackInfo is five pointers");
OV_AU_STATIC_ASSERT(offsetof(HostCallbackInfo, transportStateProc2) == 32, "transportStateProc2");
OV_AU_STATIC_ASSERT(sizeof(AUHostVersionIdentifier) == 16, "AUHostVersionIdentifier is 16 bytes");
OV_AU_STATIC_ASSERT(sizeof(SMPTETime) == 24, "SMPTETime is 24 bytes");
OV_AU_STATIC_ASSERT(sizeof(AudioTimeStamp) == 64, "AudioTimeStamp is 64 bytes");
OV_AU_STATIC_ASSERT(offsetof(AudioTimeStamp, mFlags) == 56, "AudioTimeStamp.mFlags");
OV_AU_STATIC_ASSERT(sizeof(AudioBuffer) == 16, "AudioBuffer is 16 bytes");
OV_AU_STATIC_ASSERT(offsetof(AudioBufferList, mBuffers) == 8, "AudioBufferList.mBuffers");
OV_AU_STATIC_ASSERT(sizeof(AURenderCallbackStruct) == 16, "AURenderCallbackStruct is 16 bytes");
OV_AU_STATIC_ASSERT(sizeof(AUPreset) == 16, "AUPreset is 16 bytes");
OV_AU_STATIC_ASSERT(offsetof(AUPreset, presetName) == 8, "AUPreset.presetName");
OV_AU_STATIC_ASSERT(sizeof(AUPresetList) == 16, "AUPresetList is 16 bytes");
OV_AU_STATIC_ASSERT(sizeof(AudioUnitCocoaViewInfo) == 16, "AudioUnitCocoaViewInfo is 16 bytes");

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_AUDIO_UNIT_H */
