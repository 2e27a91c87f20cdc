/*
 * Turns a host's plug-in identity into a registry id and that id into a module ready for use.
 * Until newPluginModule() returns, a unique_ptr owns the module, so a failed step destroys it.
 */
#include "PluginOpcodeSteps.h"

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/ExceptionText.h"
#include "context/Instance.h"
#include "factories/Factory.h"
#include "modules/Module.h"

namespace orvane {

// An idA of 0 with idB -5 gives "-5"; kAUEffectType with idA 1 and idB 2 gives "1635083896_1_2".
// The casts keep codes with the top bit set from printing as negative.
std::string pluginRegistryId(const OVPluginUniqueID& id, uint32_t auType)
{
    if (id.idA == 0)
        return std::to_string(id.idB);
    return std::to_string(auType) + "_" + std::to_string(static_cast<uint32_t>(id.idA)) + "_" +
           std::to_string(static_cast<uint32_t>(id.idB));
}

std::unique_ptr<Module> newPluginModule(EngineManager& engine, const char* opcodeName, const std::string& id,
                                        const OVPluginUniqueID& identity)
{
    Instance* context = engine.context();
    std::unique_ptr<Module> module;
    try {
        module.reset(Factory::getInstance()->newInstance(context, id));
    } catch (...) {
        const std::string text = currentExceptionText();
        ORV_LOG_E(opcodeName << " failed for: " << id << ": " << text);
        failWith(text.c_str());
        return nullptr;
    }
    if (module == nullptr) {
        ORV_LOG_E(opcodeName << " failed for: " << id);
        failWith("No plug-in is known by that identity");
        return nullptr;
    }
    module->setUniqueID(identity);
    try {
        // Starting comes after a successful init, and just when audio already plays. A false init
        // adds no text here.
        if (!module->init(context, context->getDSPInfo()))
            return nullptr;
        if (engine.isPlaying())
            module->start();
    } catch (...) {
        const std::string text = currentExceptionText();
        ORV_LOG_E(opcodeName << " could not set up: " << id << ": " << text);
        failWith(text.c_str());
        return nullptr;
    }
    return module;
}

}  // namespace orvane
