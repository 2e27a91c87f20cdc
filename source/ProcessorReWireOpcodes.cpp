/*
 * Turns the host's opcodes for recording, worker threads and ReWire channels into calls on
 * engineGraph(). A handler that checks its arguments does so before it reaches the graph, so a
 * refused call changes nothing there. After that it passes the graph's answer through resultOf, or
 * writes a value to the host's memory at args.a and returns 0. The engine manager is asked only
 * for the ReWire mode, which shuts out some worker-thread opcodes and is required by the ReWire
 * ones.
 */
#include "ProcessorReWireOpcodes.h"
#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/Services.h"
#include "graph/GraphManager.h"

namespace orvane {

namespace {

// i1 0 sets the value for the audio thread, 1 the value for the worker threads.
int setRebalanceThreshold(const OpcodeArgs& args, const char* opcodeName,
                          void (GraphManager::*set)(unsigned int, float))
{
    // The test comes before the cast below, because an i1 of -1 would otherwise reach the graph as
    // 4294967295.
    if (args.i1 != 0 && args.i1 != 1)
        return invalidParameterValue(opcodeName, args.i1);
    (engineGraph().*set)(static_cast<unsigned>(args.i1), args.f);
    return 0;
}

}  // namespace

int opRecordingFileSet(EngineManager&, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    const int bits = args.i2;
    // These are the depths that the file writer can map to a sample format, so 8 or 20 is refused
    // here, before the graph hears of the file.
    if (bits != 16 && bits != 24 && bits != 32)
        return invalidParameterValue("kOV_Engine_Recording_File_Set", bits);
    return resultOf(engineGraph().setRecordingFile(static_cast<const char*>(args.a), static_cast<unsigned>(args.i1),
                                             static_cast<unsigned>(args.i3), static_cast<unsigned>(bits)));
}

int opRecordingStart(EngineManager&, const OpcodeArgs&)
{
    return resultOf(engineGraph().startRecording());
}

int opRecordingStop(EngineManager&, const OpcodeArgs&)
{
    return resultOf(engineGraph().stopRecording());
}

int opCPUsNumberGet(EngineManager&, const OpcodeArgs& args)
{
    // The result is written through args.a as an int, so the host has to pass the address of an
    // int.
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = static_cast<int>(Services::physicalCores);
    return 0;
}

int opMPWorkerThreadsEnable(EngineManager& engine, const OpcodeArgs& args)
{
    // The mode is tested before the arguments: in ReWire mode the answer is 9 even when i1 is
    // invalid too.
    if (engine.isReWireMode())
        return 9;
    // A value such as 2 is refused rather than read as on, so the comparison with 1 below has just
    // 0 and 1 to tell apart.
    if (args.i1 != 0 && args.i1 != 1)
        return invalidParameterValue("kOV_Engine_MP_WorkerThreads_Enable", args.i1);
    return resultOf(engineGraph().enableMPThreads(args.i1 == 1, static_cast<unsigned>(args.i2)));
}

int opMPWorkerThreadsNumberGet(EngineManager& engine, const OpcodeArgs& args)
{
    if (engine.isReWireMode())
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = static_cast<int>(engineGraph().getMPThreadsCount());
    return 0;
}

int opMPRebalanceMinimumSet(EngineManager&, const OpcodeArgs& args)
{
    return setRebalanceThreshold(args, "kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set",
                                 &GraphManager::setMinimumCPUUsageRebalance);
}

int opMPRebalanceRatioSet(EngineManager&, const OpcodeArgs& args)
{
    return setRebalanceThreshold(args, "kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set",
                                 &GraphManager::setRatioCPUUsageRebalance);
}

int opMPRebalancePanicSet(EngineManager&, const OpcodeArgs& args)
{
    return setRebalanceThreshold(args, "kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set",
                                 &GraphManager::setPanicCPUUsageRebalance);
}

// Bus and channel numbers travel as unsigned values: a negative one is out of range.
int opReWireBusNameSet(EngineManager& engine, const OpcodeArgs& args)
{
    // The reverse of the worker-thread handlers: here 9 means that the engine is not in ReWire
    // mode.
    if (!engine.isReWireMode())
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    return resultOf(engineGraph().nameReWireBus(static_cast<unsigned>(args.i1), static_cast<const char*>(args.a)));
}

int opReWireChannelEnable(EngineManager& engine, const OpcodeArgs& args)
{
    if (!engine.isReWireMode())
        return 9;
    // i3 is not validated: 1 enables the channel, and another value, 2 for instance, disables it
    // without an error.
    return resultOf(engineGraph().enableReWireChannel(static_cast<unsigned>(args.i1), static_cast<unsigned>(args.i2),
                                                args.i3 == 1));
}

int opReWireChannelNameSet(EngineManager& engine, const OpcodeArgs& args)
{
    if (!engine.isReWireMode())
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    return resultOf(engineGraph().nameReWireChannel(static_cast<unsigned>(args.i1), static_cast<unsigned>(args.i2),
                                              static_cast<const char*>(args.a)));
}

}  // namespace orvane
