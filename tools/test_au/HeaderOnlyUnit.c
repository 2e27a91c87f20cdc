/* The header-only test component (HeaderOnlyUnit.h): everything it knows of its host comes from
 * OrvaneAudioUnit.h. */
#include "HeaderOnlyUnit.h"

#include <X11/Xlib.h>

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

/* Both the channel count and the number of separate buffers, as the format is non-interleaved. It
   sizes the own array and bounds the loops in opRender, so channel c is always buffer c. */
#define kChannels 2u
/* Sizes the table, the atomic values and the ID list together. A new parameter needs a row in
   kParameters and an ID in opGetProperty as well. */
#define kParameterCount 3u

/* One row of the fixed parameter table. The row's index is the parameter's ID, so reordering rows
   renumbers the parameters for the host. */
typedef struct Parameter {
    const char* name;
    float minValue, maxValue, defaultValue;
} Parameter;

/* opRender reads rows 0 and 1 by index, as gain and as the choice of buffers. Row 2 has no effect
   on the sound. */
static const Parameter kParameters[kParameterCount] = {
    {"Gain", 0.0f, 2.0f, 1.0f},
    {"Own buffers", 0.0f, 1.0f, 0.0f},
    {kHeaderOnlyThirdParameterName, 0.0f, 1.0f, 0.5f},
};

/* One instance, made zeroed by the factory and freed by opDispose. Views keep a plain pointer to
   it and write into its report. */
typedef struct Unit {
    OVAUPlugIn base; /* first: the engine sees an OVAUPlugIn */
    const OVAUHostServices* services;
    OVAUHost* host;
    int initialized;
    double sampleRate;
    /* The longest render opRender accepts and the length of each buffer in own. The two must
       change together, which is why makeBuffers sets it. */
    uint32_t maxFrames;
    float* own[kChannels]; /* maxFrames floats each, made before initialize */
    AURenderCallbackStruct input;
    /* Set on the host's thread while render reads them on another. */
    _Atomic float values[kParameterCount];
    /* Atomic because opRender adds to them while opGetProperty may read them from the host's
       thread. */
    atomic_uint rendersInHostBuffers, rendersInOwnBuffers;
    /* The view's counts: the host's thread only. */
    HeaderOnlyReport viewReport;
} Unit;

/* Valid only because base is the first member, so both pointers hold the same address. It must get
   a pointer that orvaneHeaderOnlyFactory returned. */
static Unit* unitOf(OVAUPlugIn* self) { return (Unit*)self; }

/* Common exit of the property reads. On entry size holds the caller's room, on success the bytes
   written: a 4 byte value asked for with room for 8 leaves 4 there. With too little room nothing
   is written and size keeps its value. */
static OSStatus answer(void* data, uint32_t* size, const void* value, uint32_t bytes)
{
    if (data == NULL || size == NULL || *size < bytes)
        return kAudio_ParamError;
    memcpy(data, value, bytes);
    *size = bytes;
    return noErr;
}

/* The single format this unit has, for either scope. Only the rate varies. */
static AudioStreamBasicDescription streamFormat(double rate)
{
    AudioStreamBasicDescription format;
    /* Zeroes the fields not set below too, since the whole struct is copied out to the host. */
    memset(&format, 0, sizeof format);
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    /* Non-interleaved sizes describe one channel: 32 bits make 4 bytes per frame even though two
       channels are reported. */
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = kChannels;
    format.mBitsPerChannel = 32;
    return format;
}

/* Nulls each pointer after freeing it, so it can run again on the same unit and opInitialize can
   tell that there are no buffers. */
static void freeBuffers(Unit* unit)
{
    for (uint32_t c = 0; c < kChannels; ++c) {
        free(unit->own[c]);
        unit->own[c] = NULL;
    }
}

/* Replaces both channel buffers and returns 1 on success, 0 when memory runs out. The old buffers
   go first, so no render may be using them. */
static int makeBuffers(Unit* unit, uint32_t frames)
{
    freeBuffers(unit);
    for (uint32_t c = 0; c < kChannels; ++c) {
        unit->own[c] = calloc(frames, sizeof(float));
        if (unit->own[c] == NULL)
            return 0;
    }
    /* Set only once both buffers exist, so the limit opRender checks never exceeds what was
       allocated. */
    unit->maxFrames = frames;
    return 1;
}

/* Frees the instance itself, so self and any view's pointer to the unit are dead afterwards. Views
   have to be disposed of before this. */
static void opDispose(OVAUPlugIn* self)
{
    freeBuffers(unitOf(self));
    free(self);
}

static OSStatus opInitialize(OVAUPlugIn* self)
{
    Unit* unit = unitOf(self);
    /* Allocates only when the host set no maximum frame count before; otherwise opSetProperty
       already made the buffers. Doing it here keeps allocation out of opRender. */
    if (unit->own[0] == NULL && !makeBuffers(unit, unit->maxFrames))
        return kAudioUnitErr_FailedInitialization;
    unit->initialized = 1;
    return noErr;
}

/* Keeps the buffers, so a later initialize reuses them. Clearing the flag makes opRender refuse
   and lets the maximum frame count be changed again. */
static OSStatus opUninitialize(OVAUPlugIn* self)
{
    unitOf(self)->initialized = 0;
    return noErr;
}

/* The value sizes of the header's list of properties ("Properties, with the value the engine reads
 * or sets and its size in bytes"). */
static uint32_t propertySize(AudioUnitPropertyID property, AudioUnitScope scope, Boolean* writable)
{
    *writable = 0;
    /* Sizes here must agree with what opGetProperty writes for the same property, since a host may
       allocate its room from them. */
    switch (property) {
    case kAudioUnitProperty_ElementCount: return sizeof(uint32_t);
    case kAudioUnitProperty_SupportedNumChannels: return sizeof(AUChannelInfo);
    case kAudioUnitProperty_StreamFormat: *writable = 1; return sizeof(AudioStreamBasicDescription);
    case kAudioUnitProperty_MaximumFramesPerSlice: *writable = 1; return sizeof(uint32_t);
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime: return sizeof(double);
    case kAudioUnitProperty_SetRenderCallback: *writable = 1; return sizeof(AURenderCallbackStruct);
    case kAudioUnitProperty_ParameterList:
        /* "A scope without parameters answers getPropertyInfo with a size of 0". */
        return scope == kAudioUnitScope_Global ? kParameterCount * sizeof(AudioUnitParameterID) : 0;
    case kAudioUnitProperty_ParameterInfo: return sizeof(AudioUnitParameterInfo);
    case kAudioUnitProperty_CocoaUI: return sizeof(AudioUnitCocoaViewInfo);
    case kHeaderOnlyProperty_Report: return sizeof(HeaderOnlyReport);
    default: return 0;
    }
}

static OSStatus opGetPropertyInfo(OVAUPlugIn* self, AudioUnitPropertyID property, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* outDataSize, Boolean* outWritable)
{
    Boolean writable = 0;
    const uint32_t size = propertySize(property, scope, &writable);
    (void)self;
    (void)element;
    /* Size 0 normally means an unknown property. The parameter list is excepted: outside the
       Global scope 0 is a valid answer, an empty list. */
    if (size == 0 && property != kAudioUnitProperty_ParameterList)
        return kAudioUnitErr_InvalidProperty;
    /* Either result pointer may be null when the caller wants just the other. */
    if (outDataSize != NULL)
        *outDataSize = size;
    if (outWritable != NULL)
        *outWritable = writable;
    return noErr;
}

static OSStatus opGetProperty(OVAUPlugIn* self, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, uint32_t* ioDataSize)
{
    Unit* unit = unitOf(self);
    switch (property) {
    case kAudioUnitProperty_ElementCount: {
        /* One element whatever the scope: one stereo input and one stereo output. */
        const uint32_t count = 1;
        return answer(outData, ioDataSize, &count, sizeof count);
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        const AUChannelInfo stereo = {(int16_t)kChannels, (int16_t)kChannels};
        return answer(outData, ioDataSize, &stereo, sizeof stereo);
    }
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription format = streamFormat(unit->sampleRate);
        return answer(outData, ioDataSize, &format, sizeof format);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return answer(outData, ioDataSize, &unit->maxFrames, sizeof unit->maxFrames);
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime: {
        const double seconds = 0.0;
        return answer(outData, ioDataSize, &seconds, sizeof seconds);
    }
    case kAudioUnitProperty_ParameterList: {
        /* The IDs are the row indices of kParameters, which opGetParameter and opSetParameter use
           directly. */
        const AudioUnitParameterID ids[kParameterCount] = {0, 1, 2};
        if (scope != kAudioUnitScope_Global) {
            *ioDataSize = 0;
            return noErr;
        }
        return answer(outData, ioDataSize, ids, sizeof ids);
    }
    case kAudioUnitProperty_ParameterInfo: {
        AudioUnitParameterInfo info;
        /* For this property the element argument carries the parameter ID, so it is checked
           against the table before it indexes it. */
        if (scope != kAudioUnitScope_Global || element >= kParameterCount)
            return kAudioUnitErr_InvalidParameter;
        memset(&info, 0, sizeof info);
        /* Copies at most one byte less than the field holds. The memset before it leaves that last
           byte zero, so the name is terminated even when cut. */
        strncpy(info.name, kParameters[element].name, sizeof info.name - 1);
        /* Points at the constant table and hands over no ownership: the string lives as long as
           the component is loaded. */
        info.cfNameString = kParameters[element].name;
        info.minValue = kParameters[element].minValue;
        info.maxValue = kParameters[element].maxValue;
        info.defaultValue = kParameters[element].defaultValue;
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                     kAudioUnitParameterFlag_HasCFNameString;
        return answer(outData, ioDataSize, &info, sizeof info);
    }
    case kAudioUnitProperty_CocoaUI: {
        /* The name of the exported view function at the end of this file. The string and the
           function must be renamed together. */
        const AudioUnitCocoaViewInfo view = {NULL, {"orvaneHeaderOnlyView"}};
        return answer(outData, ioDataSize, &view, sizeof view);
    }
    case kHeaderOnlyProperty_Report: {
        /* Starts from the view's counts and then fills in the two render counts, which are kept as
           atomics and never written to viewReport itself. */
        HeaderOnlyReport report = unit->viewReport;
        report.rendersInHostBuffers = atomic_load(&unit->rendersInHostBuffers);
        report.rendersInOwnBuffers = atomic_load(&unit->rendersInOwnBuffers);
        return answer(outData, ioDataSize, &report, sizeof report);
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

static OSStatus opSetProperty(OVAUPlugIn* self, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* inData, uint32_t inDataSize)
{
    Unit* unit = unitOf(self);
    switch (property) {
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription format;
        if (inData == NULL || inDataSize != sizeof format || element != 0)
            return kAudio_ParamError;
        /* Copied into a local because inData is untyped and need not be aligned for the struct. */
        memcpy(&format, inData, sizeof format);
        /* Interleaved audio is refused because opRender treats each buffer as one channel. */
        if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame != kChannels ||
            (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0)
            return kAudioUnitErr_FormatNotSupported;
        /* One rate serves both scopes, so setting the format on the input also changes what the
           output reports. */
        unit->sampleRate = format.mSampleRate;
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        uint32_t frames = 0;
        if (inData == NULL || inDataSize != sizeof frames)
            return kAudio_ParamError;
        memcpy(&frames, inData, sizeof frames);
        /* Zero is refused, as it would leave buffers that hold no frame. */
        if (frames == 0)
            return kAudio_ParamError;
        /* Replacing the buffers frees the old ones, which a render could still be using, so the
           host must uninitialize first. */
        if (unit->initialized)
            return kAudioUnitErr_Initialized;
        return makeBuffers(unit, frames) ? noErr : kAudio_ParamError;
    }
    case kAudioUnitProperty_SetRenderCallback:
        if (inData == NULL || inDataSize != sizeof unit->input || scope != kAudioUnitScope_Input || element != 0)
            return kAudio_ParamError;
        /* The struct is copied, so the host's own copy may go away; what inputProcRefCon points to
           must stay valid while renders can pull. */
        memcpy(&unit->input, inData, sizeof unit->input);
        return noErr;
    /* Accepted without being stored, since nothing in this unit depends on the host's callbacks or
       identity. */
    case kAudioUnitProperty_HostCallbacks:
    case kAudioUnitProperty_AUHostIdentifier:
        return noErr;
    case kAudioUnitProperty_OfflineRender:
        /* "To 1 on the host's thread ... To 0 on the audio thread, right before the unit's first
         * render after offline rendering ended": taken in any state, it changes nothing here. */
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

static OSStatus opGetParameter(OVAUPlugIn* self, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    (void)element;
    /* The range check also guards the array index below, as the ID is used directly as the index. */
    if (scope != kAudioUnitScope_Global || parameter >= kParameterCount || outValue == NULL)
        return kAudioUnitErr_InvalidParameter;
    *outValue = atomic_load(&unitOf(self)->values[parameter]);
    return noErr;
}

/* Ignores the offset: a change holds from the start of the next render that loads the value, not
   from a frame within a slice. */
static OSStatus opSetParameter(OVAUPlugIn* self, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, uint32_t offset)
{
    (void)element;
    (void)offset;
    if (scope != kAudioUnitScope_Global || parameter >= kParameterCount)
        return kAudioUnitErr_InvalidParameter;
    /* Out of range values are clamped and still succeed: a gain of 3.5 is stored as 2.0, a gain of
       -1 as 0. */
    if (value < kParameters[parameter].minValue)
        value = kParameters[parameter].minValue;
    if (value > kParameters[parameter].maxValue)
        value = kParameters[parameter].maxValue;
    atomic_store(&unitOf(self)->values[parameter], value);
    return noErr;
}

/* Nothing to clear: each output sample depends only on its input sample and the gain, with no tail
   or history. */
static OSStatus opReset(OVAUPlugIn* self, AudioUnitScope scope, AudioUnitElement element)
{
    (void)self;
    (void)scope;
    (void)element;
    return noErr;
}

/* The host hands ioData with null data pointers: with "Own buffers" the unit lends its own before
 * it pulls its input into them; otherwise it pulls with the pointers still null, the host lends
 * buffers holding the input, and the unit scales them where they are. */
static OSStatus opRender(OVAUPlugIn* self, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, uint32_t inOutputBusNumber, uint32_t inNumberFrames,
                         AudioBufferList* ioData)
{
    Unit* unit = unitOf(self);
    /* Both values are loaded once, so a parameter change on another thread cannot switch buffers
       or gain halfway through a slice. */
    const int ownBuffers = atomic_load(&unit->values[1]) >= 0.5f;
    const float gain = atomic_load(&unit->values[0]);
    int inOwn = 1;
    OSStatus pulled;
    if (!unit->initialized)
        return kAudioUnitErr_Uninitialized;
    /* Keeps the pull within the unit's own buffers: with the initial limit of 1024, a render of
       1025 frames is refused. */
    if (inNumberFrames > unit->maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    if (unit->input.inputProc == NULL)
        return kAudioUnitErr_NoConnection;
    if (ioData == NULL || inOutputBusNumber != 0)
        return kAudio_ParamError;
    for (uint32_t b = 0; b < ioData->mNumberBuffers && b < kChannels; ++b) {
        /* Only null pointers are replaced; storage the host already supplied is used even when
           "Own buffers" is on. */
        if (ownBuffers && ioData->mBuffers[b].mData == NULL) {
            ioData->mBuffers[b].mData = unit->own[b];
            /* The size has to match the slice being pulled, not the whole buffer: 256 frames make
               1024 bytes. */
            ioData->mBuffers[b].mDataByteSize = inNumberFrames * (uint32_t)sizeof(float);
        }
    }
    pulled = unit->input.inputProc(unit->input.inputProcRefCon, ioActionFlags, inTimeStamp, 0, inNumberFrames, ioData);
    if (pulled != noErr)
        return pulled;
    /* Reads pointers and sizes again, because the callback may have put its own buffers into
       ioData. */
    for (uint32_t b = 0; b < ioData->mNumberBuffers && b < kChannels; ++b) {
        float* samples = ioData->mBuffers[b].mData;
        uint32_t frames = ioData->mBuffers[b].mDataByteSize / (uint32_t)sizeof(float);
        if (samples == NULL)
            return kAudioUnitErr_NoConnection;
        /* A lent buffer may be larger than the slice: 2048 bytes hold 512 floats, but a render of
           256 frames scales only 256. A smaller one limits the loop to what it holds. */
        if (frames > inNumberFrames)
            frames = inNumberFrames;
        for (uint32_t i = 0; i < frames; ++i)
            samples[i] *= gain;
        /* A single buffer that lies elsewhere makes the whole render count as one in host buffers. */
        inOwn = inOwn && samples == unit->own[b];
    }
    atomic_fetch_add(inOwn ? &unit->rendersInOwnBuffers : &unit->rendersInHostBuffers, 1u);
    return noErr;
}

/* Filled by position, so the order must follow the declaration of OVAUPlugInOps. The leading size
   tells the reader how large the table is. */
static const OVAUPlugInOps kOps = {sizeof(OVAUPlugInOps), opDispose,       opInitialize, opUninitialize,
                                   opGetPropertyInfo,     opGetProperty,   opSetProperty, opGetParameter,
                                   opSetParameter,        opReset,         opRender,      NULL};

/* Makes one instance that the caller owns until it calls the dispose operation. Returns null when
   the services table is missing or too small, or when memory runs out. */
__attribute__((visibility("default"))) OVAUPlugIn* orvaneHeaderOnlyFactory(const AudioComponentDescription* description,
                                                                          const OVAUHostServices* services,
                                                                          OVAUHost* host)
{
    Unit* unit;
    (void)description;
    /* A table smaller than the one compiled against would lack entries at its end, so it is
       refused before anything is allocated. */
    if (services == NULL || services->size < sizeof(OVAUHostServices))
        return NULL;
    /* Zeroing gives the state the other operations test for: not initialized, no own buffers, no
       input callback, and a report of zeros. */
    unit = calloc(1, sizeof(Unit));
    if (unit == NULL)
        return NULL;
    unit->base.ops = &kOps;
    unit->services = services;
    unit->host = host;
    unit->sampleRate = 44100.0;
    unit->maxFrames = 1024;
    for (uint32_t p = 0; p < kParameterCount; ++p)
        atomic_init(&unit->values[p], kParameters[p].defaultValue);
    atomic_init(&unit->rendersInHostBuffers, 0u);
    atomic_init(&unit->rendersInOwnBuffers, 0u);
    return &unit->base;
}

/* ---- The view: a child window on the connection the host made for it ---- */

typedef struct View {
    /* First, so that viewOf can cast the OVAUView the host holds back to the View. */
    OVAUView base;
    /* Borrowed, not owned. Idle and dispose write to its report, so the unit must outlive the
       view. */
    Unit* unit;
    Display* display;
    Window window;
} View;

static View* viewOf(OVAUView* self) { return (View*)self; }

static unsigned long viewWindow(OVAUView* self) { return viewOf(self)->window; }

/* The connection is the view's own: the host never reads it, so the view reads its events here. */
static void viewIdle(OVAUView* self)
{
    View* view = viewOf(self);
    /* XNextEvent blocks on an empty queue, so it is called only while XPending reports events;
       idle therefore returns once the queue is drained. */
    while (XPending(view->display) > 0) {
        XEvent event;
        XNextEvent(view->display, &event);
        if (event.xany.window != view->window)
            continue;
        if (event.type == Expose)
            ++view->unit->viewReport.exposes;
        else if (event.type == ButtonPress || event.type == ButtonRelease)
            ++view->unit->viewReport.buttons;
    }
}

static void viewDispose(OVAUView* self)
{
    View* view = viewOf(self);
    ++view->unit->viewReport.viewsDisposed;
    view->unit->viewReport.window = 0;
    /* Destroys only the window. The connection belongs to the host and stays open, and the flush
       sends the request now, as the view makes no further call on it. */
    XDestroyWindow(view->display, view->window);
    XFlush(view->display);
    free(view);
}

static const OVAUViewOps kViewOps = {sizeof(OVAUViewOps), viewWindow, viewIdle, viewDispose};

/* Makes a child window of parent at a fixed size, whatever size the host prefers. Returns null
   without a connection or parent window, or when memory runs out. */
__attribute__((visibility("default"))) OVAUView* orvaneHeaderOnlyView(OVAUPlugIn* plugIn, void* display,
                                                                     unsigned long parent, uint32_t preferredWidth,
                                                                     uint32_t preferredHeight)
{
    View* view;
    Display* connection = display;
    (void)preferredWidth;
    (void)preferredHeight;
    if (connection == NULL || parent == 0)
        return NULL;
    view = calloc(1, sizeof(View));
    if (view == NULL)
        return NULL;
    view->base.ops = &kViewOps;
    view->unit = unitOf(plugIn);
    view->display = connection;
    view->window = XCreateSimpleWindow(connection, parent, 0, 0, kHeaderOnlyViewWidth, kHeaderOnlyViewHeight, 0,
                                       BlackPixel(connection, DefaultScreen(connection)), 0x5070C0);
    /* Events are selected before the window is mapped, as otherwise the first Expose could be
       missed and not counted. */
    XSelectInput(connection, view->window, ExposureMask | ButtonPressMask | ButtonReleaseMask);
    XMapWindow(connection, view->window);
    /* Xlib queues requests, so without this the window might not appear until something else
       flushed the connection. */
    XFlush(connection);
    ++view->unit->viewReport.viewsMade;
    view->unit->viewReport.window = view->window;
    return &view->base;
}
