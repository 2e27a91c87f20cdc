#include "OrvaneEngineManager.h"
#include "context/Instance.h"
#include "graph/GraphManager.h"

namespace orvane {

int EngineManager::opIdle(const OpcodeArgs&)
{
    _context->fireGUIIdle();
    _context->fireNonGUIIdle();
    return 0;
}

int EngineManager::opDelayCompensationSet(const OpcodeArgs& args)
{
    graph().enableDelayCompensation(args.i1 == 1);
    return 0;
}

int EngineManager::opReWireModeGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = _reWireMode ? 1 : 0;
    return 0;
}

}  // namespace orvane
