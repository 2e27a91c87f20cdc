#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "OrvaneAudioUnit.h"

// The manifest of a component bundle: Contents/Info.plist with an
// "AudioComponents" array. Reading it loads no code.
//
// Threads: any; no shared state.
namespace orvane::platform {

// One entry of a manifest, as the bundle declares it.
struct ComponentEntry {
    AudioComponentDescription description{};
    bool hasName = false;
    std::string name;
    bool hasVersion = false;
    uint32_t version = 0;
    std::string factoryFunction;
    std::string bundlePath;
};

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxManifestComponents = 1000;

// A four-character code from a manifest value's text: exactly four bytes, the
// first the most significant. False for any other length.
bool fourCharCode(const std::string& text, uint32_t& code);

// Appends the entries of the bundle's manifest. False, with the reason in
// error, when the manifest is missing, larger than kMaxManifestBytes, no
// property list, without an AudioComponents array or with more than
// kMaxManifestComponents entries; nothing is appended then. An entry without
// its three codes is left out, with the reason in skipped.
bool readComponentManifest(const std::string& bundlePath, std::vector<ComponentEntry>& out, std::string& error,
                           std::vector<std::string>& skipped);

}  // namespace orvane::platform
