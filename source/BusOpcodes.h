/*
 * Declares the handlers for bus settings and level meters, all with one signature: operands and
 * the pointers for answers both travel in args, and the returned int is the result code. A
 * getter's answer therefore never comes back as the return value.
 */
#pragma once

#include "OpcodeFamily.h"

// Handlers of the bus opcodes: gains, pan, bypass and level meters (BusOpcodes.cpp).
namespace orvane {

int opBusPreGainSet(EngineManager& engine, const OpcodeArgs& args);
int opBusPreGainGet(EngineManager& engine, const OpcodeArgs& args);
int opBusPostGainSet(EngineManager& engine, const OpcodeArgs& args);
int opBusPostGainGet(EngineManager& engine, const OpcodeArgs& args);
int opBusPanSet(EngineManager& engine, const OpcodeArgs& args);
int opBusPanGet(EngineManager& engine, const OpcodeArgs& args);
int opBusBypassSet(EngineManager& engine, const OpcodeArgs& args);
int opBusBypassGet(EngineManager& engine, const OpcodeArgs& args);
int opChannelAudioStatGet(EngineManager& engine, const OpcodeArgs& args);
int opBusAudioStatGet(EngineManager& engine, const OpcodeArgs& args);
int opAudioStatEnable(EngineManager& engine, const OpcodeArgs& args);

}  // namespace orvane
