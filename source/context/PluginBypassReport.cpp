#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"

namespace orvane {

// The engine manager tells the host (a parameter-list change of the module).
void reportPluginBypassedToHost(int busID, int slotID)
{
    ORV_LOG_I("Plug-in bypassed itself, bus " << busID << " slot " << slotID);
}

}  // namespace orvane
