/*
 * OrvaneEngine host interface.
 *
 * A host loads libOrvaneEngine.so and drives it through engineOpcode. The engine answers
 * through the host callback installed by kOV_Engine_Initialize and calls the process
 * function once per audio block. Every record below is packed and in host byte order.
 *
 * Results of engineOpcode: 0 success, 1 failure (kOV_Engine_LastError_Get tells why),
 * 3 not handled, 7 start or stop refused, 8 empty rate or buffer-size list,
 * 9 not available in the current mode.
 *
 * Ending the process without kOV_Engine_Shutdown. A host that returns from main or calls
 * exit() while the engine is initialised gets the shut-down on the way out, in any state
 * (idle, playing on a device, rendering offline, recording, in ReWire mode with a peer
 * attached): playback stops, a recording in progress is finished and closed, so that its
 * header matches the samples written (every block rendered until playback stopped), the
 * ReWire peer is detached and the engine's threads end. From the start of that shut-down
 * the host callback is no longer called; the process function may still be called for the
 * blocks in progress until playback has stopped.
 * - When the process ends from the thread that called kOV_Engine_Initialize and that thread
 *   is the process's main thread (the usual host), the shut-down runs before any exit
 *   handler or static destructor of the process, while the host's static objects and the
 *   plug-ins are still alive (a return from main has ended main's own objects by then: the
 *   process function's user data must not be one of them).
 * - When it ends from another thread, it runs as an exit handler installed by the first
 *   kOV_Engine_Initialize: after the exit handlers and static destructors of what the
 *   process built later, before those of what existed then. The process function and its
 *   user data must stay usable until then.
 * - When the process ends from inside the process function (on the engine's audio thread),
 *   nothing is shut down, since stopping playback would wait for that very block: the
 *   process ends with the engine still running, without an abort or a hang, and a
 *   recording in progress is left as it stands on disk, with a header that may not count
 *   all of its samples.
 * _exit(), quick_exit(), a fatal signal or a crash run no exit handlers: a recording is then
 * left in the same way.
 *
 * Threads: the host calls engineOpcode from one thread only, its own (the one that
 * initialises the engine), never from two threads at once. The host callback may come
 * on other threads of the engine (audio, device notifications, plug-ins' own threads).
 *
 * JACK: when a JACK server dies while the engine uses it, the engine keeps its client
 * of that server open until the process ends, since the audio library cannot close it
 * safely.
 */
#ifndef ORVANE_ENGINE_H
#define ORVANE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Text fields handed to the host: cut to the field size minus one and always terminated. */
#define OV_NAME_FIELD_SIZE 128
#define OV_PATH_FIELD_SIZE 256
#define OV_LAST_ERROR_FIELD_SIZE 256
#define OV_VERSION_FIELD_SIZE 13

/* Bus ids: the master strip, send bus k is OV_SEND_BUS_BASE + k, any other id is an instrument slot. */
#define OV_MASTER_BUS (-1)
#define OV_SEND_BUS_BASE 10000

#define OV_MAX_MIDI_EVENTS 32768

typedef enum OV_ENGINE_OPCODE {
    kOV_Engine_UserFolder_Set = 1350,

    kOV_Engine_Version = 1360,
    kOV_Engine_Initialize = 1361,
    kOV_Engine_ProcessFunction_Set = 1362,
    kOV_Engine_Shutdown = 1363,
    kOV_Engine_Idle = 1364,
    kOV_Engine_VST_Debug_Set = 1365,
    kOV_Engine_Offline_Set = 1366,
    kOV_Engine_Delay_Compensation_Set = 1367,
    kOV_Engine_ReWire_Mode_Get = 1368,
    kOV_Engine_ReWire_LockFile_Delete = 1369,
    kOV_Engine_ReWire_Settings_Get = 1370,

    kOV_Engine_AudioDevice_List = 1380,
    kOV_Engine_AudioDevice_Set = 1381,
    kOV_Engine_AudioDevice_Get = 1382,
    kOV_Engine_AudioDevice_ShowPanel = 1383,
    kOV_Engine_AudioDevice_SampleRate_List = 1384,
    kOV_Engine_AudioDevice_BufferSize_List = 1385,
    kOV_Engine_AudioDevice_Settings = 1386,
    kOV_Engine_AudioDevice_Settings_Get = 1387,
    kOV_Engine_AudioDevice_OutputStereoPair_Set = 1388,
    kOV_Engine_AudioDevice_OutputStereoPair_Get = 1389,
    kOV_Engine_AudioDevice_NumOutputs_Get = 1390,
    kOV_Engine_AudioDevice_Output_Latency_Get = 1391,
    kOV_Engine_AudioDevice_InputStereoPair_Set = 1392,
    kOV_Engine_AudioDevice_InputStereoPair_Get = 1393,
    kOV_Engine_AudioDevice_NumInputs_Get = 1394,
    kOV_Engine_AudioDevice_Input_Latency_Get = 1395,
    kOV_Engine_AudioInput_Monitoring_Enable = 1396,
    kOV_Engine_AudioDevice_CoreAudioID_Get = 1398,
    kOV_Engine_AudioDevice_CurrentSampleRate_Get = 1399,
    kOV_Engine_AudioDevice_ChangeSampleRate_Set = 1400,
    kOV_Engine_AudioDevice_PreferredBufferSize_Get = 1401,

    kOV_Engine_Audio_Start = 1405,
    kOV_Engine_Audio_Stop = 1406,
    kOV_Engine_Audio_IsPlaying = 1407,

    kOV_Engine_VST_SetFolder = 1410,
    kOV_Engine_VST_Scan = 1411,
    kOV_Engine_AU_Scan = 1412,
    kOV_Engine_Plugins_Scan = 1413,
    kOV_Engine_Plugins_List = 1414,
    kOV_Engine_VST_List = 1415,
    kOV_Engine_AU_List = 1416,
    kOV_Engine_VST_Support_Set = 1417,

    kOV_Engine_Instrument_Add = 1430,
    kOV_Engine_Instrument_Remove = 1431,
    kOV_Engine_Instrument_Info_Get = 1432,
    kOV_Engine_Instrument_GUI_Show = 1433,
    kOV_Engine_Instrument_GUI_Close = 1434,
    kOV_Engine_Instrument_GUI_IsShown = 1435,
    kOV_Engine_Instrument_GUI_NeedCompositing = 1436,
    kOV_Engine_Instrument_GUI_NeedCocoa = 1437,
    kOV_Engine_Instrument_Send_Gain_Set = 1438,
    kOV_Engine_Instrument_Send_Gain_Get = 1439,
    kOV_Engine_Instrument_Latency_Get = 1440,
    kOV_Engine_Instrument_Preset_List = 1441,
    kOV_Engine_Instrument_Preset_Set = 1442,
    kOV_Engine_Instrument_Preset_Get = 1443,
    kOV_Engine_Instrument_Preset_Save = 1444,
    kOV_Engine_Instrument_Preset_Save_End = 1445,
    kOV_Engine_Instrument_Preset_Load = 1446,
    kOV_Engine_Instrument_Preset_Directory_Get = 1447,
    kOV_Engine_Instrument_Preset_Name_Set = 1448,
    kOV_Engine_Instrument_Parameter_List = 1449,
    kOV_Engine_Instrument_Parameter_Value_Get = 1450,
    kOV_Engine_Instrument_Parameter_Value_Set = 1451,
    kOV_Engine_Instrument_Chunk_Save = 1452,
    kOV_Engine_Instrument_Chunk_Save_End = 1453,
    kOV_Engine_Instrument_Chunk_Load = 1454,
    kOV_Engine_Instrument_Vendor_Specific = 1455,

    kOV_Engine_Effect_Add = 1500,
    kOV_Engine_Effect_Remove = 1501,
    kOV_Engine_Effect_Info_Get = 1502,
    kOV_Engine_Effect_InsertBus_Add = 1503,
    kOV_Engine_Effect_InsertBus_Remove = 1504,
    kOV_Engine_Effect_GUI_Show = 1505,
    kOV_Engine_Effect_GUI_Close = 1506,
    kOV_Engine_Effect_GUI_IsShown = 1507,
    kOV_Engine_Effect_GUI_NeedCompositing = 1508,
    kOV_Engine_Effect_GUI_NeedCocoa = 1509,
    kOV_Engine_Effect_Preset_List = 1510,
    kOV_Engine_Effect_Preset_Set = 1511,
    kOV_Engine_Effect_Preset_Get = 1512,
    kOV_Engine_Effect_Preset_Save = 1513,
    kOV_Engine_Effect_Preset_Save_End = 1514,
    kOV_Engine_Effect_Preset_Load = 1515,
    kOV_Engine_Effect_Preset_Directory_Get = 1516,
    kOV_Engine_Effect_Preset_Name_Set = 1517,
    kOV_Engine_Effect_Parameter_List = 1518,
    kOV_Engine_Effect_Parameter_Value_Get = 1519,
    kOV_Engine_Effect_Parameter_Value_Set = 1520,
    kOV_Engine_Effect_Chunk_Save = 1521,
    kOV_Engine_Effect_Chunk_Save_End = 1522,
    kOV_Engine_Effect_Chunk_Load = 1523,
    kOV_Engine_Bus_PreGain_Set = 1524,
    kOV_Engine_Bus_PreGain_Get = 1525,
    kOV_Engine_Bus_PostGain_Set = 1526,
    kOV_Engine_Bus_PostGain_Get = 1527,
    kOV_Engine_Bus_Pan_Set = 1528,
    kOV_Engine_Bus_Pan_Get = 1529,
    kOV_Engine_Bus_Bypass_Set = 1530,
    kOV_Engine_Bus_Bypass_Get = 1531,
    kOV_Engine_Channel_AudioStat_Get = 1532,
    kOV_Engine_Bus_AudioStat_Get = 1533,
    kOV_Engine_AudioStat_Enable = 1534,

    kOV_Engine_Recording_File_Set = 1630,
    kOV_Engine_Recording_Start = 1631,
    kOV_Engine_Recording_Stop = 1632,

    kOV_Engine_CPUS_Number_Get = 1700,
    kOV_Engine_MP_WorkerThreads_Enable = 1701,
    kOV_Engine_MP_WorkerThreads_Number_Get = 1702,
    kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set = 1703,
    kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set = 1704,
    kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set = 1705,

    kOV_Engine_ReWire_Bus_Name_Set = 1800,
    kOV_Engine_ReWire_Channel_Enable = 1801,
    kOV_Engine_ReWire_Channel_Name_Set = 1802,
    kOV_Engine_LastError_Get = 1803
} OV_ENGINE_OPCODE;

#define OV_ENGINE_OPCODE_FIRST 1350
#define OV_ENGINE_OPCODE_LAST 1803

/* Event codes of the host callback. Codes 8 and 24 to 26 are never sent. */
typedef enum OV_HOST_CALLBACK_CODE {
    kOV_Host_GraphLatencyChanged = 0,       /* f: graph latency in ms */
    kOV_Host_GraphTailChanged = 1,          /* f: graph tail in ms */
    kOV_Host_AudioLoad = 2,                 /* f: audio load of the device path */
    kOV_Host_DiskLoad = 3,                  /* f: disk streamer load while recording, else 0 */
    kOV_Host_RecordingInfo = 4,             /* i1: file size in KB, i2: whole seconds */
    kOV_Host_PluginScan_Begin = 5,          /* i1: OV_PLUGIN_API */
    kOV_Host_PluginScan_Progress = 6,       /* a: name or path, i1: API, i2: position from 1, i3: count */
    kOV_Host_PluginScan_End = 7,            /* i1: OV_PLUGIN_API */
    kOV_Host_InstrumentWindowSizeChanged = 9, /* i1: slot, i2: width, i3: height */
    kOV_Host_EffectWindowSizeChanged = 10,  /* a: int* width, b: int* height (copies), i1: bus, i2: position */
    kOV_Host_ApplicationName_Get = 11,      /* a: 100-byte buffer for the name, i1: 100 */
    kOV_Host_TransportRequests = 12,        /* a: int* transport-request word (ReWire mode) */
    kOV_Host_CompanyName_Get = 13,          /* a: 100-byte buffer for the name, i1: 100 */
    kOV_Host_WorkerLoads = 14,              /* a: float[16] worker loads, i1: worker count */
    kOV_Host_EffectParameterValueChanged = 15,     /* i1: bus, i2: position, i3: parameter id, f: value */
    kOV_Host_InstrumentParameterValueChanged = 16, /* i1: slot, i2: parameter id, f: value */
    kOV_Host_EffectParameterListChanged = 17,      /* i1: bus, i2: position */
    kOV_Host_InstrumentParameterListChanged = 18,  /* i1: slot */
    kOV_Host_DSPInfoReset = 19,             /* i1: sample rate, i2: buffer size (ReWire mode) */
    kOV_Host_SelectedAudioDeviceUnavailable = 20,
    kOV_Host_AudioStopped = 21,
    kOV_Host_AudioDeviceListChanged = 22,
    kOV_Host_DeviceSampleRateChanged = 23,  /* i1: kind of change, i2: sample rate in Hz */
    kOV_Host_InitializationProgress = 27    /* a: device name or null, i1: category, i2: sub-category, i3: status */
} OV_HOST_CALLBACK_CODE;

typedef enum OV_PLUGIN_API {
    kOV_PluginAPI_VST = 0,
    kOV_PluginAPI_AU = 1
} OV_PLUGIN_API;

/* driverType of OVAudioDeviceRecord. */
typedef enum OV_DRIVER_TYPE {
    kOV_Driver_Other = 0,
    kOV_Driver_DirectSound = 1,
    kOV_Driver_ASIO = 2,
    kOV_Driver_WASAPI = 3,
    kOV_Driver_CoreAudio = 10
} OV_DRIVER_TYPE;

#pragma pack(push, 1)

/* The host's transport state, filled by the process function each block. */
typedef struct OVSyncInfo {
    double songPos; /* milliseconds from the start of the song to the start of the block */
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    uint8_t playing;
    uint8_t cycleActive;
    uint8_t transportChanged;
} OVSyncInfo;

/* One host MIDI event; outPort 0 targets the instrument in slot, else MIDI out port outPort & 0x0F. */
typedef struct OVMIDIEvent {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t outPort;
    double timeMs;
    int32_t slot;
} OVMIDIEvent;

/* The block's MIDI events; the host writes numEvents in every call. */
typedef struct OVMIDIEvents {
    uint32_t numEvents;
    OVMIDIEvent events[OV_MAX_MIDI_EVENTS];
} OVMIDIEvents;

/* A plug-in's identity: idA 0 and idB the unique ID for VST; manufacturer and subtype for AU. */
typedef struct OVPluginUniqueID {
    int32_t idA;
    int32_t idB;
} OVPluginUniqueID;

typedef struct OVAudioDeviceRecord {
    int32_t deviceId;
    int32_t driverType;
    char name[OV_NAME_FIELD_SIZE];
    uint8_t isASIO;
    int32_t defaultSampleRate;
    int32_t maxInputs;
    int32_t maxOutputs;
    uint8_t isDefaultOutput;
} OVAudioDeviceRecord;

typedef struct OVPluginRecord {
    int32_t api;
    int32_t idA;
    int32_t idB;
    char name[OV_NAME_FIELD_SIZE];
    char vendor[OV_NAME_FIELD_SIZE];
    char fileName[OV_PATH_FIELD_SIZE];
    char subFolder[OV_PATH_FIELD_SIZE];
    uint8_t isInstrument;
} OVPluginRecord;

typedef struct OVPresetRecord {
    int32_t index;
    char name[OV_NAME_FIELD_SIZE];
} OVPresetRecord;

typedef struct OVParameterRecord {
    uint32_t id;
    char name[OV_NAME_FIELD_SIZE];
    float min;
    float max;
} OVParameterRecord;

typedef struct OVAudioStatRecord {
    uint8_t clip;
    float max;
    float hold;
    float lastPeak;
} OVAudioStatRecord;

#pragma pack(pop)

typedef int (*OVHostCallback)(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData);

typedef void (*OVProcessFunction)(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames,
                                  float** in, float** mixA, float** mixB, void* userData);

/* The engine's single export, and its type for dlsym. */
typedef int (*OVEngineOpcodeFunction)(int opcode, void* a, void* b, int i1, int i2, int i3, float f);
__attribute__((visibility("default"))) int engineOpcode(int opcode, void* a, void* b, int i1, int i2, int i3,
                                                         float f);

#ifdef __cplusplus
#define OV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

OV_STATIC_ASSERT(sizeof(OVSyncInfo) == 59, "OVSyncInfo is 59 bytes");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, ppqPos) == 8, "OVSyncInfo.ppqPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, tempo) == 16, "OVSyncInfo.tempo");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, barStartPos) == 24, "OVSyncInfo.barStartPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, cycleStartPos) == 32, "OVSyncInfo.cycleStartPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, cycleEndPos) == 40, "OVSyncInfo.cycleEndPos");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, timeSigNumerator) == 48, "OVSyncInfo.timeSigNumerator");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, timeSigDenominator) == 52, "OVSyncInfo.timeSigDenominator");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, playing) == 56, "OVSyncInfo.playing");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, cycleActive) == 57, "OVSyncInfo.cycleActive");
OV_STATIC_ASSERT(offsetof(OVSyncInfo, transportChanged) == 58, "OVSyncInfo.transportChanged");

OV_STATIC_ASSERT(sizeof(OVMIDIEvent) == 16, "OVMIDIEvent is 16 bytes");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, data1) == 1, "OVMIDIEvent.data1");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, data2) == 2, "OVMIDIEvent.data2");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, outPort) == 3, "OVMIDIEvent.outPort");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, timeMs) == 4, "OVMIDIEvent.timeMs");
OV_STATIC_ASSERT(offsetof(OVMIDIEvent, slot) == 12, "OVMIDIEvent.slot");
OV_STATIC_ASSERT(sizeof(OVMIDIEvents) == 524292, "OVMIDIEvents is 524292 bytes");
OV_STATIC_ASSERT(offsetof(OVMIDIEvents, events) == 4, "OVMIDIEvents.events");

OV_STATIC_ASSERT(sizeof(OVPluginUniqueID) == 8, "OVPluginUniqueID is 8 bytes");
OV_STATIC_ASSERT(offsetof(OVPluginUniqueID, idB) == 4, "OVPluginUniqueID.idB");

OV_STATIC_ASSERT(sizeof(OVAudioDeviceRecord) == 150, "OVAudioDeviceRecord is 150 bytes");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, driverType) == 4, "OVAudioDeviceRecord.driverType");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, name) == 8, "OVAudioDeviceRecord.name");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, isASIO) == 136, "OVAudioDeviceRecord.isASIO");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, defaultSampleRate) == 137, "OVAudioDeviceRecord.defaultSampleRate");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, maxInputs) == 141, "OVAudioDeviceRecord.maxInputs");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, maxOutputs) == 145, "OVAudioDeviceRecord.maxOutputs");
OV_STATIC_ASSERT(offsetof(OVAudioDeviceRecord, isDefaultOutput) == 149, "OVAudioDeviceRecord.isDefaultOutput");

OV_STATIC_ASSERT(sizeof(OVPluginRecord) == 781, "OVPluginRecord is 781 bytes");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, idA) == 4, "OVPluginRecord.idA");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, idB) == 8, "OVPluginRecord.idB");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, name) == 12, "OVPluginRecord.name");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, vendor) == 140, "OVPluginRecord.vendor");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, fileName) == 268, "OVPluginRecord.fileName");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, subFolder) == 524, "OVPluginRecord.subFolder");
OV_STATIC_ASSERT(offsetof(OVPluginRecord, isInstrument) == 780, "OVPluginRecord.isInstrument");

OV_STATIC_ASSERT(sizeof(OVPresetRecord) == 132, "OVPresetRecord is 132 bytes");
OV_STATIC_ASSERT(offsetof(OVPresetRecord, name) == 4, "OVPresetRecord.name");

OV_STATIC_ASSERT(sizeof(OVParameterRecord) == 140, "OVParameterRecord is 140 bytes");
OV_STATIC_ASSERT(offsetof(OVParameterRecord, name) == 4, "OVParameterRecord.name");
OV_STATIC_ASSERT(offsetof(OVParameterRecord, min) == 132, "OVParameterRecord.min");
OV_STATIC_ASSERT(offsetof(OVParameterRecord, max) == 136, "OVParameterRecord.max");

OV_STATIC_ASSERT(sizeof(OVAudioStatRecord) == 13, "OVAudioStatRecord is 13 bytes");
OV_STATIC_ASSERT(offsetof(OVAudioStatRecord, max) == 1, "OVAudioStatRecord.max");
OV_STATIC_ASSERT(offsetof(OVAudioStatRecord, hold) == 5, "OVAudioStatRecord.hold");
OV_STATIC_ASSERT(offsetof(OVAudioStatRecord, lastPeak) == 9, "OVAudioStatRecord.lastPeak");

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_ENGINE_H */
