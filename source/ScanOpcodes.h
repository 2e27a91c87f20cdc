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

// After a scan (Initialize, the scan opcodes): when the plug-in factories left candidates
// unprobed for want of a crash guard, the last-error text says how many and why.
void reportPluginsNotScanned(EngineManager& engine);

}  // namespace orvane
