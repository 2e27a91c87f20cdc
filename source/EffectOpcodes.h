/*
 * Declares the effect handlers with one common signature, so a dispatcher can call them all in the
 * same way. An effect is added first and then addressed by the same strip and position in the
 * later calls. Values for the host are written through the pointer arguments, while the int
 * returned tells only how the call went.
 */
#pragma once

#include "OpcodeFamily.h"

// Handlers of the effect opcodes: a plug-in at position i2 of the strip with bus id i1, its
// editor, presets, chunks and parameters, and the insert strips of instrument slots
// (EffectOpcodes.cpp).
namespace orvane {

// Returns 0 once the strip owns the new plug-in, and 1 when the module could not be made or the
// graph refused it.
int opEffectAdd(EngineManager& engine, const OpcodeArgs& args);
int opEffectRemove(EngineManager& engine, const OpcodeArgs& args);
int opEffectInfoGet(EngineManager& engine, const OpcodeArgs& args);
// Here i1 is an instrument slot number, and i2 is not read.
int opEffectInsertBusAdd(EngineManager& engine, const OpcodeArgs& args);
int opEffectInsertBusRemove(EngineManager& engine, const OpcodeArgs& args);
int opEffectGUIShow(EngineManager& engine, const OpcodeArgs& args);
int opEffectGUIClose(EngineManager& engine, const OpcodeArgs& args);
int opEffectGUIIsShown(EngineManager& engine, const OpcodeArgs& args);
int opEffectGUINeedCompositing(EngineManager& engine, const OpcodeArgs& args);
int opEffectGUINeedCocoa(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetList(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetSet(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetGet(EngineManager& engine, const OpcodeArgs& args);
// Follow a save with opEffectPresetSaveEnd for the same effect.
int opEffectPresetSave(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetSaveEnd(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetLoad(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetDirectoryGet(EngineManager& engine, const OpcodeArgs& args);
int opEffectPresetNameSet(EngineManager& engine, const OpcodeArgs& args);
int opEffectParameterList(EngineManager& engine, const OpcodeArgs& args);
int opEffectParameterValueGet(EngineManager& engine, const OpcodeArgs& args);
// Takes the parameter id in i3 and the value in f.
int opEffectParameterValueSet(EngineManager& engine, const OpcodeArgs& args);
int opEffectChunkSave(EngineManager& engine, const OpcodeArgs& args);
int opEffectChunkSaveEnd(EngineManager& engine, const OpcodeArgs& args);
int opEffectChunkLoad(EngineManager& engine, const OpcodeArgs& args);

}  // namespace orvane
