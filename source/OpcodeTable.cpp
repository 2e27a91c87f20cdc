/*
 * Builds the constant table that turns an opcode number into a handler, a printable name and two
 * flags. A single lambda fills an array indexed by the opcode's distance from
 * OV_ENGINE_OPCODE_FIRST. EngineManager::findEntry() indexes the finished array; opcode() then
 * uses the log flag, the engine gate and the handler in that order, while opcodeName() takes just
 * the name. A new opcode needs a number between the first and last constants and a handler
 * declared in an included header.
 */
#include "BusOpcodes.h"
#include "DeviceOpcodes.h"
#include "EffectOpcodes.h"
#include "InstrumentOpcodes.h"
#include "OrvaneEngineManager.h"
#include "ProcessorReWireOpcodes.h"
#include "ScanOpcodes.h"

namespace orvane {

// Every opcode by number. An entry without a handler answers 3; Yes writes the opcode's name as
// an information line on entry (kOV_Engine_ProcessFunction_Set logs in its handler, after its
// pointer check); Engine answers 1 while the engine is not initialised.
//
// ENGINE(op) names one of the manager's own handlers (lifecycle and engine-wide settings only).
// Every other family of opcodes keeps its handlers as free functions in its own file beside this
// one, declared in the family's header and included above: BusOpcodes, DeviceOpcodes,
// ProcessorReWireOpcodes; scan and list in ScanOpcodes, instruments in InstrumentOpcodes, effects
// in EffectOpcodes. A handler has the form OpcodeHandler (OpcodeFamily.h).
const EngineManager::OpcodeTable& EngineManager::opcodeTable()
{
    // The local static is built once, on the first call, and C++ makes other threads wait while
    // that happens. Afterwards the table is const, so lookups need no lock.
    static const OpcodeTable table = [] {
        // Value-initialisation leaves every entry with a null handler and a null name. findEntry()
        // reports an entry with a null name as absent, so a number that gets no line below answers
        // 3 and has no name.
        OpcodeTable t{};
        // The opcode's offset is its index: OV_ENGINE_OPCODE_FIRST goes to 0 and
        // OV_ENGINE_OPCODE_FIRST + 5 to 5. operator[] promises no bounds check, so a number
        // outside the range must not be passed. Setting the same opcode twice keeps the later
        // entry, without a warning.
        auto set = [&t](int opcode, const char* name, EntryLog log, Needs needs, OpcodeHandler handler) {
            // The braces fill OpcodeEntry by position, so the order here must follow its fields:
            // handler, name, log, needs. The parameters of set come in a different order.
            t[static_cast<std::size_t>(opcode - OV_ENGINE_OPCODE_FIRST)] = OpcodeEntry{handler, name, log, needs};
        };
// #opcode turns the argument into text as it is written in the line, so the logged name matches
// the constant's spelling. The literal has static storage, which lets the entry keep a bare
// pointer to it.
#define OPCODE(opcode, log, needs, handler) set(opcode, #opcode, EntryLog::log, Needs::needs, handler)
// The member function is a template argument, so each one yields its own static ownHandler with
// the plain OpcodeHandler signature. That lets members and free functions share one pointer type
// in the table.
#define ENGINE(handler) &EngineManager::ownHandler<&EngineManager::handler>
        OPCODE(kOV_Engine_UserFolder_Set, Yes, Any, ENGINE(opUserFolderSet));
        OPCODE(kOV_Engine_Version, Yes, Any, ENGINE(opVersion));
        // Any is required here: with Engine the gate in opcode() would answer 1 as long as the
        // engine is not initialised, and this handler could not be reached to initialise it.
        OPCODE(kOV_Engine_Initialize, Yes, Any, ENGINE(opInitialize));
        OPCODE(kOV_Engine_ProcessFunction_Set, No, Any, ENGINE(opProcessFunctionSet));
        // The gate lets this through even when the engine is not initialised, so the handler has
        // to cope with that state itself.
        OPCODE(kOV_Engine_Shutdown, Yes, Any, ENGINE(opShutdown));
        // No drops just the entry line. While the engine is not initialised, a call still writes
        // an error line, sets "Engine is not initialized" and answers 1 without reaching the
        // handler.
        OPCODE(kOV_Engine_Idle, No, Engine, ENGINE(opIdle));
        OPCODE(kOV_Engine_VST_Debug_Set, Yes, Any, ENGINE(opVSTDebugSet));
        OPCODE(kOV_Engine_Offline_Set, Yes, Engine, ENGINE(opOfflineSet));
        OPCODE(kOV_Engine_Delay_Compensation_Set, Yes, Engine, ENGINE(opDelayCompensationSet));
        // This request and the lock file one can be made before Initialize; the settings request
        // after them is gated.
        OPCODE(kOV_Engine_ReWire_Mode_Get, No, Any, ENGINE(opReWireModeGet));
        OPCODE(kOV_Engine_ReWire_LockFile_Delete, No, Any, ENGINE(opReWireLockFileDelete));
        OPCODE(kOV_Engine_ReWire_Settings_Get, No, Engine, ENGINE(opReWireSettingsGet));
        // From here up to the last-error entry the handlers are free functions, so their addresses
        // go in without ENGINE.
        OPCODE(kOV_Engine_AudioDevice_List, Yes, Engine, opAudioDeviceList);
        OPCODE(kOV_Engine_AudioDevice_Set, Yes, Engine, opAudioDeviceSet);
        OPCODE(kOV_Engine_AudioDevice_Get, Yes, Engine, opAudioDeviceGet);
        OPCODE(kOV_Engine_AudioDevice_ShowPanel, Yes, Engine, opAudioDeviceShowPanel);
        OPCODE(kOV_Engine_AudioDevice_SampleRate_List, Yes, Engine, opAudioDeviceSampleRateList);
        OPCODE(kOV_Engine_AudioDevice_BufferSize_List, Yes, Engine, opAudioDeviceBufferSizeList);
        OPCODE(kOV_Engine_AudioDevice_Settings, Yes, Engine, opAudioDeviceSettings);
        OPCODE(kOV_Engine_AudioDevice_Settings_Get, Yes, Engine, opAudioDeviceSettingsGet);
        OPCODE(kOV_Engine_AudioDevice_OutputStereoPair_Set, Yes, Engine, opOutputStereoPairSet);
        OPCODE(kOV_Engine_AudioDevice_OutputStereoPair_Get, Yes, Engine, opOutputStereoPairGet);
        OPCODE(kOV_Engine_AudioDevice_NumOutputs_Get, Yes, Engine, opNumOutputsGet);
        OPCODE(kOV_Engine_AudioDevice_Output_Latency_Get, Yes, Engine, opOutputLatencyGet);
        OPCODE(kOV_Engine_AudioDevice_InputStereoPair_Set, Yes, Engine, opInputStereoPairSet);
        OPCODE(kOV_Engine_AudioDevice_InputStereoPair_Get, Yes, Engine, opInputStereoPairGet);
        OPCODE(kOV_Engine_AudioDevice_NumInputs_Get, Yes, Engine, opNumInputsGet);
        OPCODE(kOV_Engine_AudioDevice_Input_Latency_Get, Yes, Engine, opInputLatencyGet);
        OPCODE(kOV_Engine_AudioInput_Monitoring_Enable, No, Engine, opAudioInputMonitoringEnable);
        OPCODE(kOV_Engine_AudioDevice_CoreAudioID_Get, No, Engine, opCoreAudioIDGet);
        OPCODE(kOV_Engine_AudioDevice_CurrentSampleRate_Get, No, Engine, opCurrentSampleRateGet);
        OPCODE(kOV_Engine_AudioDevice_ChangeSampleRate_Set, No, Engine, opChangeSampleRateSet);
        OPCODE(kOV_Engine_AudioDevice_PreferredBufferSize_Get, No, Engine, opPreferredBufferSizeGet);
        OPCODE(kOV_Engine_Audio_Start, Yes, Engine, opAudioStart);
        OPCODE(kOV_Engine_Audio_Stop, Yes, Engine, opAudioStop);
        OPCODE(kOV_Engine_Audio_IsPlaying, Yes, Engine, opAudioIsPlaying);
        // The folder can be given before Initialize, while the scans that follow need the engine.
        OPCODE(kOV_Engine_VST_SetFolder, Yes, Any, opVSTSetFolder);
        OPCODE(kOV_Engine_VST_Scan, Yes, Engine, opVSTScan);
        OPCODE(kOV_Engine_AU_Scan, Yes, Engine, opAUScan);
        OPCODE(kOV_Engine_Plugins_Scan, Yes, Engine, opPluginsScan);
        OPCODE(kOV_Engine_Plugins_List, Yes, Engine, opPluginsList);
        OPCODE(kOV_Engine_VST_List, Yes, Engine, opVSTList);
        OPCODE(kOV_Engine_AU_List, Yes, Engine, opAUList);
        // Open before Initialize too, unlike the scan and list entries above it.
        OPCODE(kOV_Engine_VST_Support_Set, No, Any, opVSTSupportSet);
        // The instrument entries here and the effect entries after them run largely in parallel,
        // and operations present in both carry the same flags. A flag changed in one family should
        // be compared with its counterpart in the other.
        OPCODE(kOV_Engine_Instrument_Add, Yes, Engine, opInstrumentAdd);
        OPCODE(kOV_Engine_Instrument_Remove, Yes, Engine, opInstrumentRemove);
        OPCODE(kOV_Engine_Instrument_Info_Get, No, Engine, opInstrumentInfoGet);
        OPCODE(kOV_Engine_Instrument_GUI_Show, Yes, Engine, opInstrumentGUIShow);
        OPCODE(kOV_Engine_Instrument_GUI_Close, Yes, Engine, opInstrumentGUIClose);
        OPCODE(kOV_Engine_Instrument_GUI_IsShown, Yes, Engine, opInstrumentGUIIsShown);
        OPCODE(kOV_Engine_Instrument_GUI_NeedCompositing, Yes, Engine, opInstrumentGUINeedCompositing);
        OPCODE(kOV_Engine_Instrument_GUI_NeedCocoa, Yes, Engine, opInstrumentGUINeedCocoa);
        OPCODE(kOV_Engine_Instrument_Send_Gain_Set, No, Engine, opInstrumentSendGainSet);
        OPCODE(kOV_Engine_Instrument_Send_Gain_Get, No, Engine, opInstrumentSendGainGet);
        OPCODE(kOV_Engine_Instrument_Latency_Get, Yes, Engine, opInstrumentLatencyGet);
        OPCODE(kOV_Engine_Instrument_Preset_List, Yes, Engine, opInstrumentPresetList);
        OPCODE(kOV_Engine_Instrument_Preset_Set, Yes, Engine, opInstrumentPresetSet);
        OPCODE(kOV_Engine_Instrument_Preset_Get, Yes, Engine, opInstrumentPresetGet);
        OPCODE(kOV_Engine_Instrument_Preset_Save, Yes, Engine, opInstrumentPresetSave);
        OPCODE(kOV_Engine_Instrument_Preset_Save_End, Yes, Engine, opInstrumentPresetSaveEnd);
        OPCODE(kOV_Engine_Instrument_Preset_Load, Yes, Engine, opInstrumentPresetLoad);
        OPCODE(kOV_Engine_Instrument_Preset_Directory_Get, Yes, Engine, opInstrumentPresetDirectoryGet);
        OPCODE(kOV_Engine_Instrument_Preset_Name_Set, Yes, Engine, opInstrumentPresetNameSet);
        OPCODE(kOV_Engine_Instrument_Parameter_List, No, Engine, opInstrumentParameterList);
        OPCODE(kOV_Engine_Instrument_Parameter_Value_Get, Yes, Engine, opInstrumentParameterValueGet);
        OPCODE(kOV_Engine_Instrument_Parameter_Value_Set, Yes, Engine, opInstrumentParameterValueSet);
        OPCODE(kOV_Engine_Instrument_Chunk_Save, Yes, Engine, opInstrumentChunkSave);
        OPCODE(kOV_Engine_Instrument_Chunk_Save_End, Yes, Engine, opInstrumentChunkSaveEnd);
        OPCODE(kOV_Engine_Instrument_Chunk_Load, Yes, Engine, opInstrumentChunkLoad);
        OPCODE(kOV_Engine_Instrument_Vendor_Specific, Yes, Engine, opInstrumentVendorSpecific);
        OPCODE(kOV_Engine_Effect_Add, Yes, Engine, opEffectAdd);
        OPCODE(kOV_Engine_Effect_Remove, Yes, Engine, opEffectRemove);
        OPCODE(kOV_Engine_Effect_Info_Get, No, Engine, opEffectInfoGet);
        OPCODE(kOV_Engine_Effect_InsertBus_Add, Yes, Engine, opEffectInsertBusAdd);
        OPCODE(kOV_Engine_Effect_InsertBus_Remove, Yes, Engine, opEffectInsertBusRemove);
        OPCODE(kOV_Engine_Effect_GUI_Show, Yes, Engine, opEffectGUIShow);
        OPCODE(kOV_Engine_Effect_GUI_Close, Yes, Engine, opEffectGUIClose);
        OPCODE(kOV_Engine_Effect_GUI_IsShown, Yes, Engine, opEffectGUIIsShown);
        OPCODE(kOV_Engine_Effect_GUI_NeedCompositing, Yes, Engine, opEffectGUINeedCompositing);
        OPCODE(kOV_Engine_Effect_GUI_NeedCocoa, Yes, Engine, opEffectGUINeedCocoa);
        OPCODE(kOV_Engine_Effect_Preset_List, Yes, Engine, opEffectPresetList);
        OPCODE(kOV_Engine_Effect_Preset_Set, Yes, Engine, opEffectPresetSet);
        OPCODE(kOV_Engine_Effect_Preset_Get, Yes, Engine, opEffectPresetGet);
        OPCODE(kOV_Engine_Effect_Preset_Save, Yes, Engine, opEffectPresetSave);
        OPCODE(kOV_Engine_Effect_Preset_Save_End, Yes, Engine, opEffectPresetSaveEnd);
        OPCODE(kOV_Engine_Effect_Preset_Load, Yes, Engine, opEffectPresetLoad);
        OPCODE(kOV_Engine_Effect_Preset_Directory_Get, Yes, Engine, opEffectPresetDirectoryGet);
        OPCODE(kOV_Engine_Effect_Preset_Name_Set, Yes, Engine, opEffectPresetNameSet);
        OPCODE(kOV_Engine_Effect_Parameter_List, No, Engine, opEffectParameterList);
        OPCODE(kOV_Engine_Effect_Parameter_Value_Get, Yes, Engine, opEffectParameterValueGet);
        OPCODE(kOV_Engine_Effect_Parameter_Value_Set, Yes, Engine, opEffectParameterValueSet);
        OPCODE(kOV_Engine_Effect_Chunk_Save, Yes, Engine, opEffectChunkSave);
        OPCODE(kOV_Engine_Effect_Chunk_Save_End, Yes, Engine, opEffectChunkSaveEnd);
        OPCODE(kOV_Engine_Effect_Chunk_Load, Yes, Engine, opEffectChunkLoad);
        // Gain and pan requests write no entry line, while the bypass requests do.
        OPCODE(kOV_Engine_Bus_PreGain_Set, No, Engine, opBusPreGainSet);
        OPCODE(kOV_Engine_Bus_PreGain_Get, No, Engine, opBusPreGainGet);
        OPCODE(kOV_Engine_Bus_PostGain_Set, No, Engine, opBusPostGainSet);
        OPCODE(kOV_Engine_Bus_PostGain_Get, No, Engine, opBusPostGainGet);
        OPCODE(kOV_Engine_Bus_Pan_Set, No, Engine, opBusPanSet);
        OPCODE(kOV_Engine_Bus_Pan_Get, No, Engine, opBusPanGet);
        OPCODE(kOV_Engine_Bus_Bypass_Set, Yes, Engine, opBusBypassSet);
        OPCODE(kOV_Engine_Bus_Bypass_Get, Yes, Engine, opBusBypassGet);
        OPCODE(kOV_Engine_Channel_AudioStat_Get, No, Engine, opChannelAudioStatGet);
        OPCODE(kOV_Engine_Bus_AudioStat_Get, No, Engine, opBusAudioStatGet);
        OPCODE(kOV_Engine_AudioStat_Enable, No, Engine, opAudioStatEnable);
        OPCODE(kOV_Engine_Recording_File_Set, Yes, Engine, opRecordingFileSet);
        OPCODE(kOV_Engine_Recording_Start, Yes, Engine, opRecordingStart);
        OPCODE(kOV_Engine_Recording_Stop, Yes, Engine, opRecordingStop);
        OPCODE(kOV_Engine_CPUS_Number_Get, Yes, Engine, opCPUsNumberGet);
        OPCODE(kOV_Engine_MP_WorkerThreads_Enable, Yes, Engine, opMPWorkerThreadsEnable);
        OPCODE(kOV_Engine_MP_WorkerThreads_Number_Get, Yes, Engine, opMPWorkerThreadsNumberGet);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set, No, Engine, opMPRebalanceMinimumSet);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set, No, Engine, opMPRebalanceRatioSet);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set, No, Engine, opMPRebalancePanicSet);
        OPCODE(kOV_Engine_ReWire_Bus_Name_Set, Yes, Engine, opReWireBusNameSet);
        OPCODE(kOV_Engine_ReWire_Channel_Enable, Yes, Engine, opReWireChannelEnable);
        OPCODE(kOV_Engine_ReWire_Channel_Name_Set, Yes, Engine, opReWireChannelNameSet);
        // Any matters here: were this entry gated, asking for the error while the engine is down
        // would make opcode() store "Engine is not initialized" over the text the host wants, such
        // as one carried over from a shut-down.
        OPCODE(kOV_Engine_LastError_Get, No, Any, ENGINE(opLastErrorGet));
#undef ENGINE
#undef OPCODE
        return t;
    }();
    // findEntry() hands out pointers into this array, which stay valid because the static is not
    // rebuilt or moved.
    return table;
}

}  // namespace orvane
