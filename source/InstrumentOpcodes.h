/*
 * Gives the instrument handlers one common signature, so that a single function pointer type can
 * hold any of them. The meaning of the generic fields in OpcodeArgs changes from handler to
 * handler, and the compiler cannot catch a mix-up. The handlers keep no state here: what they
 * change lives in the engine's graph.
 */
#pragma once

#include "OpcodeFamily.h"

// Handlers of the instrument opcodes: adding and removing a plug-in in a numbered slot (i1), its
// editor, presets, chunks, parameters, send gains and vendor-specific calls (InstrumentOpcodes.cpp).
namespace orvane {

// The only handler here that uses its engine argument, which it needs to build the module; the
// others ignore it.
int opInstrumentAdd(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentRemove(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentInfoGet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentGUIShow(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentGUIClose(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentGUIIsShown(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentGUINeedCompositing(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentGUINeedCocoa(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentSendGainSet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentSendGainGet(EngineManager& engine, const OpcodeArgs& args);
// Takes no notice of the slot and writes a double, where the gain and parameter getters write a
// float.
int opInstrumentLatencyGet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetList(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetSet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetGet(EngineManager& engine, const OpcodeArgs& args);
// Belongs with opInstrumentPresetSaveEnd(), called afterwards for the same slot; the chunk pair
// below works likewise.
int opInstrumentPresetSave(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetSaveEnd(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetLoad(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetDirectoryGet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentPresetNameSet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentParameterList(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentParameterValueGet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentParameterValueSet(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentChunkSave(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentChunkSaveEnd(EngineManager& engine, const OpcodeArgs& args);
int opInstrumentChunkLoad(EngineManager& engine, const OpcodeArgs& args);
// Needs b non-null, while a may be null as far as this handler is concerned.
int opInstrumentVendorSpecific(EngineManager& engine, const OpcodeArgs& args);

}  // namespace orvane
