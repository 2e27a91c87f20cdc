#include "factories/Factory.h"

#include "OrvaneEngineManager.h"
#include "factories/AUFactory.h"
#include "factories/AudioDeviceFactory.h"
#include "factories/VSTFactory.h"

namespace orvane {

// The module families the registry builds, in creation order: Audio Units,
// then VST plug-ins when VST support is on, then audio devices unless in ReWire
// mode. A family joins here with its factory.
std::vector<FactoryFamily> engineFactoryFamilies()
{
    std::vector<FactoryFamily> families;
    families.push_back(FactoryFamily{FactoryFamilyKind::AU, nullptr,
                                     [](bool rescan) -> BaseFactory* { return new AUFactory(rescan); }});
    families.push_back(FactoryFamily{FactoryFamilyKind::VST,
                                     [] {
                                         EngineManager* engine = EngineManager::peekInstance();
                                         return engine != nullptr && engine->supportsVST();
                                     },
                                     [](bool rescan) -> BaseFactory* { return new VSTFactory(rescan); }});
    families.push_back(FactoryFamily{FactoryFamilyKind::AudioDevice,
                                     [] {
                                         EngineManager* engine = EngineManager::peekInstance();
                                         return engine == nullptr || !engine->isReWireMode();
                                     },
                                     [](bool) -> BaseFactory* { return new AudioDeviceFactory(); }});
    return families;
}

}  // namespace orvane
