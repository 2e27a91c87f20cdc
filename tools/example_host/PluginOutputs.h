#pragma once

#include <cstdint>
#include <string>

namespace orvane::example {

// The number of audio outputs a VST plug-in declares, asked of the plug-in itself: its path comes
// from the engine's scan cache in engineFolder, and it must already be loaded (the engine loads a
// plug-in when it adds it), so no new code is mapped. A short-lived instance is made, opened and
// closed. -1 when the plug-in is not found, not loaded or makes no instance.
int vstOutputCount(const std::string& engineFolder, int32_t uniqueId);

}  // namespace orvane::example
