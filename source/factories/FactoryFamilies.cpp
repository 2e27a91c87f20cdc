#include "factories/Factory.h"

namespace orvane {

// The module families the registry builds, in creation order: Audio Units,
// then VST plug-ins when VST support is on, then audio devices unless in ReWire
// mode. A family joins here with its factory.
std::vector<FactoryFamily> engineFactoryFamilies() { return {}; }

}  // namespace orvane
