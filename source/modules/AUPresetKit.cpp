/*
 * Locates, lists, names and loads the preset files of an Audio Unit. A domain gives a data root
 * and the component's name gives two path components; joined, they lead to the unit's folder,
 * which is then walked recursively into a sorted tree. Restoring reads and checks a file against
 * the unit's own identity before the unit is given anything. The functions keep no state between
 * calls, so each listing reflects the disk at that moment.
 */
#include "modules/AUPresetKit.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/folders/Folders.h"

namespace orvane {

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPresetExtension = ".aupreset";
// Preset folders nest at most this deep below a unit's folder.
constexpr int kMaxFolderDepth = 16;

// An unset variable reads the same as an empty one, so callers need a single test.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> dataRoot(int16_t domain)
{
    if (domain == kUserDomain) {
        const std::string data = environment("XDG_DATA_HOME");
        // A relative path is passed over, as the XDG rules require, and the home folder is used
        // instead.
        if (!data.empty() && data[0] == '/')
            return data;
        const std::string home = homeFolder();
        if (home.empty())
            return std::nullopt;
        return home + "/.local/share";
    }
    if (domain == kLocalDomain)
        return std::string("/usr/local/share");
    return std::nullopt;
}

// A name as one path component; nullopt for the names that would leave the folder.
std::optional<std::string> component(std::string name)
{
    // Replacing comes before the checks: "a/.." turns into "a:..", an ordinary name that cannot
    // climb out of the folder.
    std::replace(name.begin(), name.end(), '/', ':');
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

// Splits the component's name at the first ": ", so "Maker: Synth: Two" gives "Maker" and "Synth:
// Two". The results are written only when both parts are usable.
OSStatus folderNames(AudioUnit unit, std::string& maker, std::string& plugIn)
{
    std::string name;
    if (AudioComponentCopyName(AudioComponentInstanceGetComponent(unit), name) != noErr)
        return kPresetFolderBadName;
    const size_t colon = name.find(": ");
    // A name without the separator yields an empty maker, which component() refuses, so the call
    // ends in kPresetFolderBadName.
    const std::optional<std::string> makerPart =
        component(colon == std::string::npos ? std::string() : name.substr(0, colon));
    const std::optional<std::string> plugInPart =
        component(colon == std::string::npos ? name : name.substr(colon + 2));
    if (!makerPart || !plugInPart)
        return kPresetFolderBadName;
    maker = *makerPart;
    plugIn = *plugInPart;
    return noErr;
}

bool isPresetFile(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    std::error_code error;
    // The length test excludes a file called just ".aupreset", which would give a preset without a
    // name. The file type is asked last because it may need the disk.
    return name.size() > std::char_traits<char>::length(kPresetExtension) &&
           name.ends_with(kPresetExtension) && entry.is_regular_file(error);
}

// Fills folder's children; every folder is walked once, by its real path, so links cannot loop.
void walk(AUPresetTree& folder, int depth, std::set<fs::path>& seen)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder.path, error);
    // The unit's folder has depth 0, so folders at depth 16 are still read and those at 17 are
    // not. A folder that is skipped here keeps no children.
    if (error || !seen.insert(real).second || depth > kMaxFolderDepth)
        return;
    std::vector<fs::directory_entry> entries;
    // An error while reading ends the loop but keeps the entries found so far.
    for (fs::directory_iterator it(folder.path, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    // Directory iteration has no defined order; sorting makes the tree the same from one call to
    // the next.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const fs::directory_entry& entry : entries) {
        std::error_code kind;
        // is_directory follows symbolic links, which is why the walk has to remember real paths.
        if (entry.is_directory(kind)) {
            AUPresetTree child{entry.path().string(), {}};
            walk(child, depth + 1, seen);
            // Drops folders without presets, and also those the walk refused; this matters because
            // a node without children stands for a file.
            if (!child.children.empty())
                folder.children.push_back(std::move(child));
        } else if (isPresetFile(entry)) {
            folder.children.push_back(AUPresetTree{entry.path().string(), {}});
        }
    }
}

}  // namespace

// The description starts zeroed, so a field the lookup does not fill reads as 0.
AUClassIdentity auClassIdentity(AudioUnit unit)
{
    AudioComponentDescription description{};
    AudioComponentGetDescription(AudioComponentInstanceGetComponent(unit), &description);
    return AUClassIdentity{description.componentType, description.componentSubType,
                           description.componentManufacturer};
}

// Builds the path one component at a time. folder is written only on success, and the status tells
// a missing folder, an unusable name and a failed creation apart.
OSStatus FindPresetsDirForAU(AudioUnit unit, int16_t domain, bool create, std::string& folder)
{
    const std::optional<std::string> root = dataRoot(domain);
    if (!root)
        return kPresetFolderNotFound;
    std::string maker, plugIn;
    if (const OSStatus named = folderNames(unit, maker, plugIn); named != noErr)
        return named;
    std::string path = *root;
    std::error_code error;
    // Makes the user's data root with its parents, since the loop below only adds the levels
    // beneath it. The local root is not made here.
    if (create && domain == kUserDomain)
        fs::create_directories(path, error);
    for (const std::string& name : {std::string("Audio"), std::string("Presets"), maker, plugIn}) {
        std::string next;
        if (create) {
            if (!findOrCreateFolder(path, name, next))
                return kPresetFolderNotMade;
        } else {
            next = path + "/" + name;
        }
        path = next;
    }
    // Without create this is the only look at the disk, as the loop has merely joined names.
    if (!fs::is_directory(path, error))
        return kPresetFolderNotFound;
    folder = path;
    return noErr;
}

// Every reason for having no presets, from an unknown domain to an empty folder, comes back as
// nullopt.
std::optional<AUPresetTree> CFTreeCreateFromAUPresetFilesInDomain(AudioUnit unit, int16_t domain)
{
    std::string folder;
    if (FindPresetsDirForAU(unit, domain, false, folder) != noErr)
        return std::nullopt;
    AUPresetTree tree{folder, {}};
    std::set<fs::path> seen;
    walk(tree, 0, seen);
    if (tree.children.empty())
        return std::nullopt;
    return tree;
}

// Works on the text alone, so the file need not exist: "Warm Pad.aupreset" has 17 characters,
// loses 9 and gives "Warm Pad".
std::optional<std::string> CopyAUPresetNameFromCFURL(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    if (!name.ends_with(kPresetExtension))
        return std::nullopt;
    name.resize(name.size() - std::char_traits<char>::length(kPresetExtension));
    if (name.empty())
        return std::nullopt;
    return name;
}

OSStatus RestoreAUStateFromPresetFile(AudioUnit unit, const std::string& path, std::string& error)
{
    const std::optional<AUStateDocument> document = readAUStateFile(path, auClassIdentity(unit), error);
    if (!document)
        return kAudioUnitErr_InvalidFile;
    // The property's value is the pointer to the text, so its address and the size of a pointer
    // are passed, not the text's length. document keeps the text alive during the call.
    const char* xml = document->xml.c_str();
    const OSStatus status =
        AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &xml, sizeof(xml));
    if (status != noErr)
        error = "kAudioUnitProperty_ClassInfo failed: " + std::to_string(status);
    return status;
}

}  // namespace orvane
