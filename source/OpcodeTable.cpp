#include "OrvaneEngineManager.h"

namespace orvane {

// Every opcode by number. An entry without a handler answers 3; Yes writes the opcode's name as
// an information line on entry. kOV_Engine_ProcessFunction_Set logs in its handler, after its
// pointer check.
const EngineManager::OpcodeTable& EngineManager::opcodeTable()
{
    static const OpcodeTable table = [] {
        OpcodeTable t{};
        auto set = [&t](int opcode, const char* name, EntryLog log, OpcodeHandler handler) {
            t[static_cast<std::size_t>(opcode - OV_ENGINE_OPCODE_FIRST)] = OpcodeEntry{handler, name, log};
        };
#define OPCODE(opcode, log, handler) set(opcode, #opcode, EntryLog::log, handler)
        OPCODE(kOV_Engine_UserFolder_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Version, Yes, &EngineManager::opVersion);
        OPCODE(kOV_Engine_Initialize, Yes, nullptr);
        OPCODE(kOV_Engine_ProcessFunction_Set, No, nullptr);
        OPCODE(kOV_Engine_Shutdown, Yes, nullptr);
        OPCODE(kOV_Engine_Idle, No, nullptr);
        OPCODE(kOV_Engine_VST_Debug_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Offline_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Delay_Compensation_Set, Yes, nullptr);
        OPCODE(kOV_Engine_ReWire_Mode_Get, No, nullptr);
        OPCODE(kOV_Engine_ReWire_LockFile_Delete, No, nullptr);
        OPCODE(kOV_Engine_ReWire_Settings_Get, No, nullptr);
        OPCODE(kOV_Engine_AudioDevice_List, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_Set, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_ShowPanel, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_SampleRate_List, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_BufferSize_List, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_Settings, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_Settings_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_OutputStereoPair_Set, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_OutputStereoPair_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_NumOutputs_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_Output_Latency_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_InputStereoPair_Set, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_InputStereoPair_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_NumInputs_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioDevice_Input_Latency_Get, Yes, nullptr);
        OPCODE(kOV_Engine_AudioInput_Monitoring_Enable, No, nullptr);
        OPCODE(kOV_Engine_AudioDevice_CoreAudioID_Get, No, nullptr);
        OPCODE(kOV_Engine_AudioDevice_CurrentSampleRate_Get, No, nullptr);
        OPCODE(kOV_Engine_AudioDevice_ChangeSampleRate_Set, No, nullptr);
        OPCODE(kOV_Engine_AudioDevice_PreferredBufferSize_Get, No, nullptr);
        OPCODE(kOV_Engine_Audio_Start, Yes, nullptr);
        OPCODE(kOV_Engine_Audio_Stop, Yes, nullptr);
        OPCODE(kOV_Engine_Audio_IsPlaying, Yes, nullptr);
        OPCODE(kOV_Engine_VST_SetFolder, Yes, nullptr);
        OPCODE(kOV_Engine_VST_Scan, Yes, nullptr);
        OPCODE(kOV_Engine_AU_Scan, Yes, nullptr);
        OPCODE(kOV_Engine_Plugins_Scan, Yes, nullptr);
        OPCODE(kOV_Engine_Plugins_List, Yes, nullptr);
        OPCODE(kOV_Engine_VST_List, Yes, nullptr);
        OPCODE(kOV_Engine_AU_List, Yes, nullptr);
        OPCODE(kOV_Engine_VST_Support_Set, No, nullptr);
        OPCODE(kOV_Engine_Instrument_Add, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Remove, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Info_Get, No, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_Show, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_Close, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_IsShown, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_NeedCompositing, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_GUI_NeedCocoa, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Send_Gain_Set, No, nullptr);
        OPCODE(kOV_Engine_Instrument_Send_Gain_Get, No, nullptr);
        OPCODE(kOV_Engine_Instrument_Latency_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_List, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Save, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Save_End, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Load, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Directory_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Preset_Name_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Parameter_List, No, nullptr);
        OPCODE(kOV_Engine_Instrument_Parameter_Value_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Parameter_Value_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Chunk_Save, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Chunk_Save_End, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Chunk_Load, Yes, nullptr);
        OPCODE(kOV_Engine_Instrument_Vendor_Specific, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Add, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Remove, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Info_Get, No, nullptr);
        OPCODE(kOV_Engine_Effect_InsertBus_Add, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_InsertBus_Remove, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_Show, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_Close, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_IsShown, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_NeedCompositing, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_GUI_NeedCocoa, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_List, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Save, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Save_End, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Load, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Directory_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Preset_Name_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Parameter_List, No, nullptr);
        OPCODE(kOV_Engine_Effect_Parameter_Value_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Parameter_Value_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Chunk_Save, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Chunk_Save_End, Yes, nullptr);
        OPCODE(kOV_Engine_Effect_Chunk_Load, Yes, nullptr);
        OPCODE(kOV_Engine_Bus_PreGain_Set, No, nullptr);
        OPCODE(kOV_Engine_Bus_PreGain_Get, No, nullptr);
        OPCODE(kOV_Engine_Bus_PostGain_Set, No, nullptr);
        OPCODE(kOV_Engine_Bus_PostGain_Get, No, nullptr);
        OPCODE(kOV_Engine_Bus_Pan_Set, No, nullptr);
        OPCODE(kOV_Engine_Bus_Pan_Get, No, nullptr);
        OPCODE(kOV_Engine_Bus_Bypass_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Bus_Bypass_Get, Yes, nullptr);
        OPCODE(kOV_Engine_Channel_AudioStat_Get, No, nullptr);
        OPCODE(kOV_Engine_Bus_AudioStat_Get, No, nullptr);
        OPCODE(kOV_Engine_AudioStat_Enable, No, nullptr);
        OPCODE(kOV_Engine_Recording_File_Set, Yes, nullptr);
        OPCODE(kOV_Engine_Recording_Start, Yes, nullptr);
        OPCODE(kOV_Engine_Recording_Stop, Yes, nullptr);
        OPCODE(kOV_Engine_CPUS_Number_Get, Yes, nullptr);
        OPCODE(kOV_Engine_MP_WorkerThreads_Enable, Yes, nullptr);
        OPCODE(kOV_Engine_MP_WorkerThreads_Number_Get, Yes, nullptr);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set, No, nullptr);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set, No, nullptr);
        OPCODE(kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set, No, nullptr);
        OPCODE(kOV_Engine_ReWire_Bus_Name_Set, Yes, nullptr);
        OPCODE(kOV_Engine_ReWire_Channel_Enable, Yes, nullptr);
        OPCODE(kOV_Engine_ReWire_Channel_Name_Set, Yes, nullptr);
        OPCODE(kOV_Engine_LastError_Get, No, &EngineManager::opLastErrorGet);
#undef OPCODE
        return t;
    }();
    return table;
}

}  // namespace orvane
