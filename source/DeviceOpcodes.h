#pragma once

#include <cstdint>

#include "OpcodeFamily.h"

// Handlers of the audio device and playback opcodes (DeviceOpcodes.cpp).
namespace orvane {

int opAudioDeviceList(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceSet(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceGet(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceShowPanel(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceSampleRateList(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceBufferSizeList(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceSettings(EngineManager& engine, const OpcodeArgs& args);
int opAudioDeviceSettingsGet(EngineManager& engine, const OpcodeArgs& args);
int opOutputStereoPairSet(EngineManager& engine, const OpcodeArgs& args);
int opOutputStereoPairGet(EngineManager& engine, const OpcodeArgs& args);
int opNumOutputsGet(EngineManager& engine, const OpcodeArgs& args);
int opOutputLatencyGet(EngineManager& engine, const OpcodeArgs& args);
int opInputStereoPairSet(EngineManager& engine, const OpcodeArgs& args);
int opInputStereoPairGet(EngineManager& engine, const OpcodeArgs& args);
int opNumInputsGet(EngineManager& engine, const OpcodeArgs& args);
int opInputLatencyGet(EngineManager& engine, const OpcodeArgs& args);
int opAudioInputMonitoringEnable(EngineManager& engine, const OpcodeArgs& args);
int opCoreAudioIDGet(EngineManager& engine, const OpcodeArgs& args);
int opCurrentSampleRateGet(EngineManager& engine, const OpcodeArgs& args);
int opChangeSampleRateSet(EngineManager& engine, const OpcodeArgs& args);
int opPreferredBufferSizeGet(EngineManager& engine, const OpcodeArgs& args);
int opAudioStart(EngineManager& engine, const OpcodeArgs& args);
int opAudioStop(EngineManager& engine, const OpcodeArgs& args);
int opAudioIsPlaying(EngineManager& engine, const OpcodeArgs& args);

// The engine's sample rate (fraction dropped) into *a and its block size into *b.
int answerDSPSettings(EngineManager& engine, const OpcodeArgs& args);

// The answer of a change of the DSP information whose RenderHold was not taken (a block did not
// end): an error line naming the opcode, the last-error text, 1.
int refuseDSPChange(const char* opcode);

// True, with an error line naming the opcode and the last-error text, when the change would take
// the engine from its sample rate to rate while a recording runs: a file holds one rate.
bool refusesRateWhileRecording(EngineManager& engine, int32_t rate, const char* opcode);

}  // namespace orvane
