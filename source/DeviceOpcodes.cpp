#include "OrvaneEngineManager.h"
#include "graph/GraphManager.h"

namespace orvane {

int EngineManager::opAudioInputMonitoringEnable(const OpcodeArgs& args)
{
    graph().enableAudioInputMonitoring(args.i1 == 1);
    return 0;
}

}  // namespace orvane
