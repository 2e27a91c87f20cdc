#include "EngineExport.h"

#include <string>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/DSPWorkerThreadPool.h"
#include "factories/Factory.h"

namespace orvane {

int reportOpcodeException(int opcode, const char* what) noexcept
{
    try {
        ORV_LOG_E("engineOpcode " << opcode << " failed with an exception: " << what);
        if (EngineManager* manager = EngineManager::peekInstance())
            manager->setLastError(std::string("Internal error: ") + what);
    } catch (...) {
        // Nothing more can be reported; the failure result still reaches the host.
    }
    return 1;
}

int runEngineOpcode(int opcode, void* a, void* b, int i1, int i2, int i3, float f) noexcept
{
    const int result = guardOpcode(opcode, [&] {
        EngineManager* manager = EngineManager::getInstance();
        // Numbers outside the table answer 3 before they are taken as an opcode of the enumeration.
        if (opcode < OV_ENGINE_OPCODE_FIRST || opcode > OV_ENGINE_OPCODE_LAST)
            return 3;
        return manager->opcode(static_cast<OV_ENGINE_OPCODE>(opcode), a, b, i1, i2, i3, f);
    });
    if (opcode == kOV_Engine_Shutdown) {
        guardOpcode(opcode, [result] {
            EngineManager* manager = EngineManager::peekInstance();
            // A shut-down refused while a block still runs leaves the engine as it is.
            if (manager != nullptr && manager->isInitialized())
                return 0;
            if (manager != nullptr && result == 1)
                manager->carryLastErrorOver();
            EngineManager::deleteInstance();
            return 0;
        });
    }
    return result;
}

void releaseEngineAtUnload() noexcept
{
    const EngineManager* manager = EngineManager::peekInstance();
    if (manager != nullptr && manager->isInitialized())
        return;  // never shut down: its threads may still run, so nothing is torn down here
    guardOpcode(kOV_Engine_Shutdown, [] {
        EngineManager::deleteInstance();
        Factory::deleteInstance();
        DSPWorkerThreadPool::deleteInstance();
        return 0;
    });
}

}  // namespace orvane
