#pragma once

#include <string>
#include <vector>

#include "OrvaneEngine.h"

namespace orvane::example {

struct Options;

// The VST plug-ins the engine scanned.
std::vector<OVPluginRecord> scannedPlugins();

// Prints the plug-ins, one a line, in columns as wide as their longest entry.
void listPlugins(const std::vector<OVPluginRecord>& records);

// Puts the instrument into its slot and the effects into its insert strip, after checking that
// each is found and of its kind, and says which of them is heard on the left only. False with the
// reason on stderr when one is refused.
bool addPluginChain(const Options& options, int slot, const std::string& engineFolder);

}  // namespace orvane::example
