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
    if (bits != 16 && bits != 24 && bits != 32) {
        ORV_LOG_E("kOV_Engine_Recording_File_Set: bad bits per sample " << bits);
        setLastError("Invalid parameter value");
        return 1;
    }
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
