#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/AUState.h"
#include "platform/audiounit/AudioComponent.h"

// The engine's kit for an Audio Unit's preset files (.aupreset): where a
// domain keeps a unit's presets, which files it holds, the name a file gives a
// preset and the restoring of a unit's state from one. A unit's preset folder
// in a domain is <data root>/Audio/Presets/<maker>/<plug-in>, the names taken
// from the component's "Maker: Plug-in"; data roots: user
// ${XDG_DATA_HOME:-$HOME/.local/share}, local /usr/local/share, network none.
// In each name "/" becomes ":", and "", "." and ".." are refused, so a folder
// never leaves its root.
//
// Threads: the host's thread; nothing is shared.
namespace orvane {

// Statuses of the kit besides noErr.
constexpr OSStatus kPresetFolderNotFound = -43;
constexpr OSStatus kPresetFolderBadName = -50;
constexpr OSStatus kPresetFolderNotMade = -36;

// A folder of preset files (children) or one preset file (a leaf, no children).
struct AUPresetTree {
    std::string path;
    std::vector<AUPresetTree> children;
};

// The unit's identity as its state carries it.
AUClassIdentity auClassIdentity(platform::AudioUnit unit);

// The tree of the unit's preset files in the domain: folders and files in
// bytewise order, folders without preset files left out; nullopt when the
// domain holds none.
std::optional<AUPresetTree> CFTreeCreateFromAUPresetFilesInDomain(platform::AudioUnit unit, int16_t domain);

// The preset's name as the kit derives it: the file name without ".aupreset".
std::optional<std::string> CopyAUPresetNameFromCFURL(const std::string& path);

// Replaces the unit's state by the file's; anything but noErr leaves the unit
// as it was, with the reason in error.
OSStatus RestoreAUStateFromPresetFile(platform::AudioUnit unit, const std::string& path, std::string& error);

// The unit's preset folder in the domain, made (with the folders above it)
// when create is set.
OSStatus FindPresetsDirForAU(platform::AudioUnit unit, int16_t domain, bool create, std::string& folder);

}  // namespace orvane
