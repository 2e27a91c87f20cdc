/*
 * Declares opcode handlers that share one signature, engine manager and arguments in and an int
 * result out, with 0 for success where a handler answers by itself.
 */
#pragma once

#include "OpcodeFamily.h"

// Handlers of the recording, processor (worker threads) and ReWire channel opcodes
// (ProcessorReWireOpcodes.cpp).
namespace orvane {

// Takes the file name as a C string in args.a and the bit depth in i2.
int opRecordingFileSet(EngineManager& engine, const OpcodeArgs& args);
int opRecordingStart(EngineManager& engine, const OpcodeArgs& args);
int opRecordingStop(EngineManager& engine, const OpcodeArgs& args);
int opCPUsNumberGet(EngineManager& engine, const OpcodeArgs& args);
// Answers 9 in ReWire mode, whatever the arguments are.
int opMPWorkerThreadsEnable(EngineManager& engine, const OpcodeArgs& args);
int opMPWorkerThreadsNumberGet(EngineManager& engine, const OpcodeArgs& args);
int opMPRebalanceMinimumSet(EngineManager& engine, const OpcodeArgs& args);
int opMPRebalanceRatioSet(EngineManager& engine, const OpcodeArgs& args);
int opMPRebalancePanicSet(EngineManager& engine, const OpcodeArgs& args);
int opReWireBusNameSet(EngineManager& engine, const OpcodeArgs& args);
int opReWireChannelEnable(EngineManager& engine, const OpcodeArgs& args);
int opReWireChannelNameSet(EngineManager& engine, const OpcodeArgs& args);

}  // namespace orvane
