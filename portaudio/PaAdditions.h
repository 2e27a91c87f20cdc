#pragma once

// The engine's additions to PortAudio, as a layer over the unmodified library.
//
// Every device number taken or returned here is a persistent id: a device keeps
// its id while it stays connected, across refreshes of the device lists. Ids are
// keyed by host API and device name; they are not positions. The layer also
// reports removed devices and device-count changes (JACK monitor client, ALSA
// device events), initialisation progress, and JACK sample-rate changes of open
// streams, and it runs stop and close with a time bound, so that a dead JACK
// server or a vanished device never hangs the caller.
//
// The functions keep the names the device layer knows; they live in
// orvane::pa, beside (never instead of) the library's own global functions.

#include <portaudio.h>

#include <cstdint>

namespace orvane::pa {

class Backend;

// One device, as the library's device info plus its persistent id.
struct PaDeviceInfo {
    int structVersion;  // 2
    const char* name;   // never null; at most 254 bytes of UTF-8
    PaHostApiIndex hostApi;
    int deviceId;  // persistent id
    int maxInputChannels;
    int maxOutputChannels;
    PaTime defaultLowInputLatency;
    PaTime defaultLowOutputLatency;
    PaTime defaultHighInputLatency;
    PaTime defaultHighOutputLatency;
    double defaultSampleRate;
};

// One host API; its default devices are persistent ids (paNoDevice when none).
struct PaHostApiInfo {
    int structVersion;  // 1
    PaHostApiTypeId type;
    const char* name;
    int deviceCount;
    PaDeviceIndex defaultInputDevice;
    PaDeviceIndex defaultOutputDevice;
};

// Initialisation progress, passed to the host unchanged.
enum PaNotifyInitializationCategory { paNotifyHostApi = 0, paNotifyDevice = 1 };
enum PaNotifyInitializationSubCategory { paNotifyCoreAudio = 4 };  // the only value sent
enum PaNotifyInitializationStatus {
    paNotifyBegin = 0,
    paNotifyEnd = 1,
    paNotifyDeviceName = 2,
    paNotifyFailed = 3,
};

using PaDevicesRemovedCallback = void (*)(int* ids, int count, void* userData);
using PaDeviceCountChangedCallback = void (*)(void* userData);
using PaNotifyInitializationCallback = void (*)(int category, int subCategory, int status,
                                                const char* text);
// kind 0: input side, 1: output side, 2: one duplex device; rate in Hz.
using PaStreamFormatChangedCallback = void (*)(int kind, int rate, void* userData);
using PaUtilLogCallback = void (*)(const char* text);

// Stream-info record of the stream parameters: flags and a channel map. The
// layer reads it from hostApiSpecificStreamInfo and never hands it to the
// library. A channel map has one entry per device channel: the stream channel
// it carries, or -1; the stream then opens every device channel and the layer
// routes the stream's channels onto the mapped ones (silence elsewhere).
struct PaMacCoreStreamInfo {
    unsigned long size;           // 48
    PaHostApiTypeId hostApiType;  // paCoreAudio marks the layer's record
    unsigned long version;        // 1
    unsigned long flags;
    const int32_t* channelMap;
    unsigned long channelMapSize;
};
static_assert(sizeof(PaMacCoreStreamInfo) == 48, "stream-info record is 48 bytes");

// Opening may change the hardware's parameters (its rate) to the stream's. On
// Linux PortAudio always opens at the stream's rate (ALSA sets it, JACK refuses
// another rate), so the flag is kept for the caller's bookkeeping only.
constexpr unsigned long paMacCore_ChangeDeviceParameters = 0x01;
// The record's channel map applies (includes the previous flag).
constexpr unsigned long paMacCore_UseChannelMapping = 0x03;

// Error for a stop or close that did not finish within its bound.
constexpr PaError paStopTimedOut = paTimedOut;

// Library life. Pa_Initialize reports progress through the initialisation
// callback; Pa_Terminate is skipped (and logged) after a JACK server death.
PaError Pa_Initialize();
PaError Pa_Terminate();
bool isInitialized();

const char* Pa_GetVersionText();
const char* Pa_GetErrorText(PaError code);

PaHostApiIndex Pa_GetHostApiCount();
const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex index);
PaDeviceIndex Pa_GetDeviceCount();
PaDeviceIndex Pa_GetDefaultInputDevice();
PaDeviceIndex Pa_GetDefaultOutputDevice();

// Persistent ids.
void PaUtil_InitDeviceIndex();
int PaUtil_GetNextDeviceIndex();
PaError Pa_GetDeviceIds(int* ids, int max, int* count);
PaHostApiIndex FindHostApi(int id, int* position);
PaError ValidDeviceId(int id);
PaError PaUtil_DeviceIndexToHostApiDeviceIndex(int* position, int id, PaHostApiIndex hostApi);
// The device's info; null when no device has the id. Valid until the next
// refresh or terminate.
const PaDeviceInfo* Pa_GetDeviceInfo(int id);

// Rebuilds the device lists (terminate + initialise of the library), keeping
// the ids of known devices. Deferred while a stream is open
// (paStreamIsNotStopped; a device-count change follows once none runs) and
// never done after a JACK server death (that host API's devices are dropped
// from the lists instead).
PaError Pa_RefreshDevices();

// Callback slots; null removes.
void PaUtil_SetDevicesRemovedCallback(PaDevicesRemovedCallback callback, void* userData);
void PaUtil_SetDeviceCountChangedCallback(PaDeviceCountChangedCallback callback, void* userData);
void PaUtil_SetNotifyInitializationCallback(PaNotifyInitializationCallback callback);
void paMacCore_SetStreamFormatChangedCallback(PaStreamFormatChangedCallback callback, void* userData);
void PaUtil_DevicesRemoved(int* ids, int count);
void PaUtil_DeviceCountChanged();
void PaUtil_NotifyInitialization(int category, int subCategory, int status, const char* text);
void PaUtil_NotifyInitializationFromChar(int category, int subCategory, int status, const char* text);

// The library's debug output (and the layer's own messages) go here.
void PaUtil_SetDebugPrintFunction(PaUtilLogCallback callback);

// The device object the property queries address (PaAudioObject.h): the
// persistent id + 1; 0 when no device has the id.
uint32_t PaMacCore_IndexToAudioDeviceID(int id);
void paSetupMacCoreStreamInfo(PaMacCoreStreamInfo* info, unsigned long flags);

// Switches and polls (offered; the engine calls none of them).
void Pa_DisableHostApi(int type);
void Pa_EnableHostApiForDeviceChange(int type, int enable);
void PaUtil_DefaultDeviceChanged();
void PaUtil_CheckForDeviceCountChanges();

// Streams over persistent ids. Stop and close return within a bound: a stream
// of a dead JACK server is not handed to the library again, and a call that
// does not return in time is abandoned (paStopTimedOut).
PaError Pa_IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                             double sampleRate);
PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags flags,
                      PaStreamCallback* callback, void* userData);
PaError Pa_StartStream(PaStream* stream);
PaError Pa_StopStream(PaStream* stream);
PaError Pa_CloseStream(PaStream* stream);
PaError Pa_IsStreamActive(PaStream* stream);
const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream);
// Lock-free; callable from the stream's callback.
double Pa_GetStreamCpuLoad(PaStream* stream);

// The bound of a start, stop or close, in milliseconds.
void setStreamCallBound(unsigned ms);
unsigned streamCallBound();
// Stream calls that did not return within the bound and still have not; while
// any is left, the library is neither refreshed nor terminated.
int streamCallsInFlight();

// The library under the layer: PortAudio unless a test installed another.
// Only while the layer is not initialised; null restores PortAudio. The
// host-API switches start again from all on.
void setBackend(Backend* backend);

// Waits until the layer's notification thread has handled every event queued
// so far (for tests and orderly shut-down); false on timeout.
bool waitForNotifications(unsigned timeoutMs);

}  // namespace orvane::pa
