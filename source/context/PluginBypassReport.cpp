#include "OrvaneEngineManager.h"
#include "context/Instance.h"

namespace orvane {

// The host hears of it as a parameter-list change of the module.
void reportPluginBypassedToHost(int busID, int slotID, bool inStrip)
{
    if (EngineManager* manager = EngineManager::peekInstance())
        manager->pluginBypassed(busID, slotID, inStrip);
}

}  // namespace orvane
