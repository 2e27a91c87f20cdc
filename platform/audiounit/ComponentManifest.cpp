/*
 * Turns a bundle's Info.plist into component entries for the registry. A manifest that cannot be
 * read, has no AudioComponents array or lists too many components fails as a whole, with error set
 * and out unchanged. A single component with a bad code is only noted in skipped, and the rest are
 * still read.
 */
#include "platform/audiounit/ComponentManifest.h"

#include <limits>

#include "platform/plist/PropertyList.h"

namespace orvane::platform {

namespace {

// A code given as a four-byte text or as an unsigned 32-bit integer. A code of 0 is refused: it
// matches every value in a search, so the component could not be found by its own description.
bool codeOf(const PlistNode& node, uint32_t& code)
{
    // A text value is decided here: one of the wrong length is refused and never tried as an
    // integer.
    if (auto text = node.asString())
        return fourCharCode(*text, code) && code != 0;
    if (auto number = node.asInteger()) {
        // The range is checked before the cast, which would otherwise wrap: 4294967296 would
        // become 0, and 4294967297 would pass as 1.
        if (*number <= 0 || *number > std::numeric_limits<uint32_t>::max())
            return false;
        code = static_cast<uint32_t>(*number);
        return true;
    }
    return false;
}

}  // namespace

bool fourCharCode(const std::string& text, uint32_t& code)
{
    // The length is counted in bytes, not characters, so a UTF-8 text with an accented letter may
    // fail at four characters. On failure code keeps its old value.
    if (text.size() != 4)
        return false;
    code = OV_FOUR_CC(text[0], text[1], text[2], text[3]);
    return true;
}

bool readComponentManifest(const std::string& bundlePath, std::vector<ComponentEntry>& out, std::string& error,
                           std::vector<std::string>& skipped)
{
    auto manifest = PropertyList::readFile(bundlePath + "/Contents/Info.plist", kMaxManifestBytes, error);
    if (!manifest)
        return false;
    PlistNode components = manifest->root().get("AudioComponents");
    if (components.type() != PlistType::Array) {
        error = bundlePath + ": no AudioComponents array in its Info.plist";
        return false;
    }
    if (components.size() > kMaxManifestComponents) {
        error = bundlePath + ": " + std::to_string(components.size()) + " components, more than " +
                std::to_string(kMaxManifestComponents);
        return false;
    }
    std::vector<ComponentEntry> entries;
    for (std::size_t i = 0; i < components.size(); ++i) {
        PlistNode item = components.at(i);
        ComponentEntry entry;
        entry.bundlePath = bundlePath;
        AudioComponentDescription& description = entry.description;
        if (!codeOf(item.get("type"), description.componentType) ||
            !codeOf(item.get("subtype"), description.componentSubType) ||
            !codeOf(item.get("manufacturer"), description.componentManufacturer)) {
            skipped.push_back(bundlePath + ": component " + std::to_string(i) +
                              " lacks a four-character type, subtype or manufacturer other than 0");
            continue;
        }
        if (auto name = item.get("name").asString()) {
            entry.hasName = true;
            entry.name = *name;
        }
        // Negative values down to the 32-bit minimum are accepted and keep their bit pattern, so
        // -1 is stored as 4294967295. A version outside the range leaves hasVersion unset but does
        // not drop the component.
        if (auto version = item.get("version").asInteger();
            version && *version >= std::numeric_limits<int32_t>::min() &&
            *version <= std::numeric_limits<uint32_t>::max()) {
            entry.hasVersion = true;
            entry.version = static_cast<uint32_t>(*version);
        }
        // A missing factory name does not drop the component either; it is listed, and
        // AudioComponentInstanceNew then fails for it.
        if (auto factory = item.get("factoryFunction").asString())
            entry.factoryFunction = *factory;
        entries.push_back(std::move(entry));
    }
    // Entries are appended, so what out already held stays. An empty array, or one whose
    // components were all skipped, adds nothing and still returns true.
    out.insert(out.end(), entries.begin(), entries.end());
    return true;
}

}  // namespace orvane::platform
