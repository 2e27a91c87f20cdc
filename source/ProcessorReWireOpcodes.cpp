#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/Services.h"
#include "graph/GraphManager.h"

namespace orvane {

int EngineManager::opRecordingFileSet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    const int bits = args.i2;
    if (bits != 16 && bits != 24 && bits != 32)
        return invalidParameterValue("kOV_Engine_Recording_File_Set", bits);
    return resultOf(graph().setRecordingFile(static_cast<const char*>(args.a), static_cast<unsigned>(args.i1),
                                             static_cast<unsigned>(args.i3), static_cast<unsigned>(bits)));
}

int EngineManager::opRecordingStart(const OpcodeArgs&)
{
    return resultOf(graph().startRecording());
}

int EngineManager::opRecordingStop(const OpcodeArgs&)
{
    return resultOf(graph().stopRecording());
}

int EngineManager::opCPUsNumberGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = static_cast<int>(Services::physicalCores);
    return 0;
}

int EngineManager::opMPWorkerThreadsEnable(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    if (args.i1 != 0 && args.i1 != 1)
        return invalidParameterValue("kOV_Engine_MP_WorkerThreads_Enable", args.i1);
    return resultOf(graph().enableMPThreads(args.i1 == 1, static_cast<unsigned>(args.i2)));
}

int EngineManager::opMPWorkerThreadsNumberGet(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = static_cast<int>(graph().getMPThreadsCount());
    return 0;
}

// i1 0 sets the value for the audio thread, 1 the value for the worker threads.
int EngineManager::setRebalanceThreshold(const OpcodeArgs& args, const char* opcodeName,
                                         void (GraphManager::*set)(unsigned int, float))
{
    if (args.i1 != 0 && args.i1 != 1)
        return invalidParameterValue(opcodeName, args.i1);
    (graph().*set)(static_cast<unsigned>(args.i1), args.f);
    return 0;
}

int EngineManager::opMPRebalanceMinimumSet(const OpcodeArgs& args)
{
    return setRebalanceThreshold(args, "kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set",
                                 &GraphManager::setMinimumCPUUsageRebalance);
}

int EngineManager::opMPRebalanceRatioSet(const OpcodeArgs& args)
{
    return setRebalanceThreshold(args, "kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set",
                                 &GraphManager::setRatioCPUUsageRebalance);
}

int EngineManager::opMPRebalancePanicSet(const OpcodeArgs& args)
{
    return setRebalanceThreshold(args, "kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set",
                                 &GraphManager::setPanicCPUUsageRebalance);
}

// Bus and channel numbers travel as unsigned values: a negative one is out of range.
int EngineManager::opReWireBusNameSet(const OpcodeArgs& args)
{
    if (!_reWireMode)
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    return resultOf(graph().nameReWireBus(static_cast<unsigned>(args.i1), static_cast<const char*>(args.a)));
}

int EngineManager::opReWireChannelEnable(const OpcodeArgs& args)
{
    if (!_reWireMode)
        return 9;
    return resultOf(graph().enableReWireChannel(static_cast<unsigned>(args.i1), static_cast<unsigned>(args.i2),
                                                args.i3 == 1));
}

int EngineManager::opReWireChannelNameSet(const OpcodeArgs& args)
{
    if (!_reWireMode)
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    return resultOf(graph().nameReWireChannel(static_cast<unsigned>(args.i1), static_cast<unsigned>(args.i2),
                                              static_cast<const char*>(args.a)));
}

}  // namespace orvane
