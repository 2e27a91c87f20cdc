#include "OrvaneEngineManager.h"

namespace orvane {

// Every opcode by number. An entry without a handler answers 3; Yes writes the opcode's name as
// an information line on entry (kOV_Engine_ProcessFunction_Set logs in its handler, after its
// pointer check); Engine answers 1 while the engine is not initialised.
const EngineManager::OpcodeTable& EngineManager::opcodeTable()
{
    static const OpcodeTable table = [] {
        OpcodeTable t{};
        auto set = [&t](int opcode, const char* name, EntryLog log, Needs needs, OpcodeHandler handler) {
            t[static_cast<std::size_t>(opcode - OV_ENGINE_OPCODE_FIRST)] = OpcodeEntry{handler, name, log, needs};
        };
#define OPCODE(opcode, log, needs, handler) set(opcode, #opcode, EntryLog::log, Needs::needs, handler)
        OPCODE(kOV_Engine_UserFolder_Set, Yes, Any, &EngineManager::opUserFolderSet);
        OPCODE(kOV_Engine_Version, Yes, Any, &EngineManager::opVersion);
        OPCODE(kOV_Engine_Initialize, Yes, Any, &EngineManager::opInitialize);
        OPCODE(kOV_Engine_ProcessFunction_Set, No, Any, &EngineManager::opProcessFunctionSet);
        OPCODE(kOV_Engine_Shutdown, Yes, Any, &EngineManager::opShutdown);
        OPCODE(kOV_Engine_Idle, No, Engine, &EngineManager::opIdle);
        OPCODE(kOV_Engine_VST_Debug_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Offline_Set, Yes, Engine, &EngineManager::opOfflineSet);
        OPCODE(kOV_Engine_Delay_Compensation_Set, Yes, Engine, &EngineManager::opDelayCompensationSet);
        OPCODE(kOV_Engine_ReWire_Mode_Get, No, Any, &EngineManager::opReWireModeGet);
        OPCODE(kOV_Engine_ReWire_LockFile_Delete, No, Any, &EngineManager::opReWireLockFileDelete);
        OPCODE(kOV_Engine_ReWire_Settings_Get, No, Engine, &EngineManager::opReWireSettingsGet);
        OPCODE(kOV_Engine_AudioDevice_List, Yes, Engine, &EngineManager::opAudioDeviceList);
        OPCODE(kOV_Engine_AudioDevice_Set, Yes, Engine, &EngineManager::opAudioDeviceSet);
        OPCODE(kOV_Engine_AudioDevice_Get, Yes, Engine, &EngineManager::opAudioDeviceGet);
        OPCODE(kOV_Engine_AudioDevice_ShowPanel, Yes, Engine, &EngineManager::opAudioDeviceShowPanel);
        OPCODE(kOV_Engine_AudioDevice_SampleRate_List, Yes, Engine, &EngineManager::opAudioDeviceSampleRateList);
        OPCODE(kOV_Engine_AudioDevice_BufferSize_List, Yes, Engine, &EngineManager::opAudioDeviceBufferSizeList);
        OPCODE(kOV_Engine_AudioDevice_Settings, Yes, Engine, &EngineManager::opAudioDeviceSettings);
        OPCODE(kOV_Engine_AudioDevice_Settings_Get, Yes, Engine, &EngineManager::opAudioDeviceSettingsGet);
        OPCODE(kOV_Engine_AudioDevice_OutputStereoPair_Set, Yes, Engine, &EngineManager::opOutputStereoPairSet);
        OPCODE(kOV_Engine_AudioDevice_OutputStereoPair_Get, Yes, Engine, &EngineManager::opOutputStereoPairGet);
        OPCODE(kOV_Engine_AudioDevice_NumOutputs_Get, Yes, Engine, &EngineManager::opNumOutputsGet);
        OPCODE(kOV_Engine_AudioDevice_Output_Latency_Get, Yes, Engine, &EngineManager::opOutputLatencyGet);
        OPCODE(kOV_Engine_AudioDevice_InputStereoPair_Set, Yes, Engine, &EngineManager::opInputStereoPairSet);
        OPCODE(kOV_Engine_AudioDevice_InputStereoPair_Get, Yes, Engine, &EngineManager::opInputStereoPairGet);
        OPCODE(kOV_Engine_AudioDevice_NumInputs_Get, Yes, Engine, &EngineManager::opNumInputsGet);
        OPCODE(kOV_Engine_AudioDevice_Input_Latency_Get, Yes, Engine, &EngineManager::opInputLatencyGet);
        OPCODE(kOV_Engine_AudioInput_Monitoring_Enable, No, Engine, &EngineManager::opAudioInputMonitoringEnable);
        OPCODE(kOV_Engine_AudioDevice_CoreAudioID_Get, No, Engine, &EngineManager::opCoreAudioIDGet);
        OPCODE(kOV_Engine_AudioDevice_CurrentSampleRate_Get, No, Engine, &EngineManager::opCurrentSampleRateGet);
        OPCODE(kOV_Engine_AudioDevice_ChangeSampleRate_Set, No, Engine, &EngineManager::opChangeSampleRateSet);
        OPCODE(kOV_Engine_AudioDevice_PreferredBufferSize_Get, No, Engine, &EngineManager::opPreferredBufferSizeGet);
        OPCODE(kOV_Engine_Audio_Start, Yes, Engine, &EngineManager::opAudioStart);
        OPCODE(kOV_Engine_Audio_Stop, Yes, Engine, &EngineManager::opAudioStop);
        OPCODE(kOV_Engine_Audio_IsPlaying, Yes, Engine, &EngineManager::opAudioIsPlaying);
        OPCODE(kOV_Engine_VST_SetFolder, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_VST_Scan, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_AU_Scan, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Plugins_Scan, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Plugins_List, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_VST_List, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_AU_List, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_VST_Support_Set, No, Any, nullptr);
        OPCODE(kOV_Engine_Instrument_Add, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Remove, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Info_Get, No, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_Show, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_Close, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_IsShown, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_NeedCompositing, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_NeedCocoa, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Send_Gain_Set, No, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Send_Gain_Get, No, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Latency_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_List, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Save, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Save_End, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Load, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Directory_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Name_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Parameter_List, No, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Parameter_Value_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Parameter_Value_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Chunk_Save, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Chunk_Save_End, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Chunk_Load, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Instrument_Vendor_Specific, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Add, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Remove, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Info_Get, No, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_InsertBus_Add, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_InsertBus_Remove, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_Show, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_Close, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_IsShown, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_NeedCompositing, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_NeedCocoa, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_List, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Save, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Save_End, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Load, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Directory_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Name_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Parameter_List, No, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Parameter_Value_Get, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Parameter_Value_Set, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Chunk_Save, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Chunk_Save_End, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Effect_Chunk_Load, Yes, Engine, nullptr);
        OPCODE(kOV_Engine_Bus_PreGain_Set, No, Engine, &EngineManager::opBusPreGainSet);
        OPCODE(kOV_Engine_Bus_PreGain_Get, No, Engine, &EngineManager::opBusPreGainGet);
        OPCODE(kOV_Engine_Bus_PostGain_Set, No, Engine, &EngineManager::opBusPostGainSet);
        OPCODE(kOV_Engine_Bus_PostGain_Get, No, Engine, &EngineManager::opBusPostGainGet);
        OPCODE(kOV_Engine_Bus_Pan_Set, No, Engine, &EngineManager::opBusPanSet);
        OPCODE(kOV_Engine_Bus_Pan_Get, No, Engine, &EngineManager::opBusPanGet);
        OPCODE(kOV_Engine_Bus_Bypass_Set, Yes, Engine, &EngineManager::opBusBypassSet);
        OPCODE(kOV_Engine_Bus_Bypass_Get, Yes, Engine, &EngineManager::opBusBypassGet);
        OPCODE(kOV_Engine_Channel_AudioStat_Get, No, Engine, &EngineManager::opChannelAudioStatGet);
        OPCODE(kOV_Engine_Bus_AudioStat_Get, No, Engine, &EngineManager::opBusAudioStatGet);
        OPCODE(kOV_Engine_AudioStat_Enable, No, Engine, &EngineManager::opAudioStatEnable);
        OPCODE(kOV_Engine_Recording_File_Set, Yes, Engine, &EngineManager::opRecordingFileSet);
        OPCODE(kOV_Engine_Recording_Start, Yes, Engine, &EngineManager::opRecordingStart);
        OPCODE(kOV_Engine_Recording_Stop, Yes, Engine, &EngineManager::opRecordingStop);
        OPCODE(kOV_Engine_CPUS_Number_Get, Yes, Engine, &EngineManager::opCPUsNumberGet);
        OPCODE(kOV_Engine_MP_WorkerThreads_Enable, Yes, Engine, &EngineManager::opMPWorkerThreadsEnable);
        OPCODE(kOV_Engine_MP_WorkerThreads_Number_Get, Yes, Engine, &EngineManager::opMPWorkerThreadsNumberGet);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set, No, Engine, &EngineManager::opMPRebalanceMinimumSet);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set, No, Engine, &EngineManager::opMPRebalanceRatioSet);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set, No, Engine, &EngineManager::opMPRebalancePanicSet);
        OPCODE(kOV_Engine_ReWire_Bus_Name_Set, Yes, Engine, &EngineManager::opReWireBusNameSet);
        OPCODE(kOV_Engine_ReWire_Channel_Enable, Yes, Engine, &EngineManager::opReWireChannelEnable);
        OPCODE(kOV_Engine_ReWire_Channel_Name_Set, Yes, Engine, &EngineManager::opReWireChannelNameSet);
        OPCODE(kOV_Engine_LastError_Get, No, Any, &EngineManager::opLastErrorGet);
#undef OPCODE
        return t;
    }();
    return table;
}

}  // namespace orvane
