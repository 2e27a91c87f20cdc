#pragma once

#include "OpcodeFamily.h"

// Handlers of the plug-in scan and list opcodes and the VST support switch (ScanOpcodes.cpp).
namespace orvane {

int opVSTSetFolder(EngineManager& engine, const OpcodeArgs& args);
int opVSTScan(EngineManager& engine, const OpcodeArgs& args);
int opAUScan(EngineManager& engine, const OpcodeArgs& args);
int opPluginsScan(EngineManager& engine, const OpcodeArgs& args);
int opPluginsList(EngineManager& engine, const OpcodeArgs& args);
int opVSTList(EngineManager& engine, const OpcodeArgs& args);
int opAUList(EngineManager& engine, const OpcodeArgs& args);
int opVSTSupportSet(EngineManager& engine, const OpcodeArgs& args);

}  // namespace orvane
