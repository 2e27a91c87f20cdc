#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "context/Instance.h"
#include "graph/GraphManager.h"
#include "modules/DSPInfo.h"

namespace orvane {

int EngineManager::opAudioDeviceSettingsGet(const OpcodeArgs& args)
{
    return _reWireMode ? 9 : answerDSPSettings(args);
}

int EngineManager::answerDSPSettings(const OpcodeArgs& args)
{
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    const DSPInfo* dsp = _context->getDSPInfo();
    *static_cast<int*>(args.a) = static_cast<int>(dsp->_sampleRate);
    *static_cast<int*>(args.b) = static_cast<int>(dsp->_bufferSize);
    return 0;
}

int EngineManager::opAudioInputMonitoringEnable(const OpcodeArgs& args)
{
    graph().enableAudioInputMonitoring(args.i1 == 1);
    return 0;
}

}  // namespace orvane
