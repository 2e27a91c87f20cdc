/*
 * Finds the audio components installed in the search folders by reading bundle manifests, and
 * answers queries about them. A search from null rescans the folders under one mutex and rebuilds
 * an ordered list; a search from a handle walks that list as it stands. Manifests whose file stamp
 * is unchanged keep their component objects, so handles compare equal across scans. The getters
 * read straight from the handle without the lock, which works because a stored component is
 * neither altered nor freed.
 */
#include "platform/audiounit/ComponentRegistry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/ConsoleLoggerMacro.h"
#include "platform/folders/Folders.h"

namespace orvane::platform {

namespace {

// The size test comes first, since compare throws when its start lies past the end. A text equal
// to the tail counts too, which is why componentBundles rejects a bare ".component" itself.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a manifest looked like when it was read; a change means reading it again.
struct ManifestStamp {
    dev_t device = 0;
    // With the device, this catches a manifest replaced by renaming another file over it, even
    // when size and time agree.
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    bool operator==(const ManifestStamp&) const = default;
};

// Follows symbolic links, so a linked manifest is judged by its target. On failure the caller's
// stamp stays untouched.
bool stampOf(const std::string& path, ManifestStamp& stamp)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    stamp = ManifestStamp{info.st_dev, info.st_ino, info.st_size,
                          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
    return true;
}

// The bundles NAME.component of the folders, folder by folder, entries in bytewise order;
// each bundle once, by its real path.
std::vector<std::string> componentBundles()
{
    std::vector<std::string> bundles;
    std::set<std::string> seen;
    for (const std::string& folder : componentFolders()) {
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened is passed over, so the default folders need not exist.
        if (dir == nullptr)
            continue;
        std::vector<std::string> names;
        while (dirent* item = ::readdir(dir)) {
            std::string name = item->d_name;
            if (name != ".component" && endsWith(name, ".component"))
                names.push_back(std::move(name));
        }
        ::closedir(dir);
        // readdir promises no order; sorting makes the search order, and so the winner among
        // duplicates, repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat info {};
            // stat follows links, so a link to a bundle folder counts as one.
            if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            char* real = ::realpath(path.c_str(), nullptr);
            if (real == nullptr)
                continue;
            // Two links to one folder resolve to the same real path and only the first is kept,
            // listed under the path it was found by.
            const bool fresh = seen.insert(real).second;
            // realpath allocated the buffer with malloc; the set holds its own copy by now.
            std::free(real);
            if (fresh)
                bundles.push_back(path);
        }
    }
    return bundles;
}

class Registry {
public:
    // Never destroyed: the components it hands out stay valid while a host
    // that did not shut down exits and the engine closes its instances.
    static Registry& instance()
    {
        static Registry& registry = *new Registry;
        return registry;
    }

    // Resumes one past the given handle: a handle at index 2 continues at 3. A handle that a later
    // scan dropped from the list ends the search with null instead of starting over.
    AudioComponent findNext(AudioComponent after, const AudioComponentDescription& wanted)
    {
        std::lock_guard<std::mutex> hold(_lock);
        std::size_t position = 0;
        if (after == nullptr) {
            // Scanning only at the start keeps the order steady during a walk, unless another
            // search starts meanwhile.
            refresh();
        } else {
            auto found = std::find(_current.begin(), _current.end(), after);
            if (found == _current.end())
                return nullptr;
            position = static_cast<std::size_t>(found - _current.begin()) + 1;
        }
        for (; position < _current.size(); ++position)
            if (matches(_current[position]->entry.description, wanted))
                return _current[position];
        return nullptr;
    }

private:
    // One bundle's manifest as last read; a zero stamp for a bundle without one.
    struct BundleManifest {
        ManifestStamp stamp;
        std::vector<const OpaqueAudioComponent*> components;
    };

    // A zero field in wanted matches any value, so three zeros list every component. A zero in
    // have is no wildcard.
    static bool matches(const AudioComponentDescription& have, const AudioComponentDescription& wanted)
    {
        return (wanted.componentType == 0 || wanted.componentType == have.componentType) &&
               (wanted.componentSubType == 0 || wanted.componentSubType == have.componentSubType) &&
               (wanted.componentManufacturer == 0 || wanted.componentManufacturer == have.componentManufacturer);
    }

    // Must run with _lock held, as findNext does. Bundles gone from disk drop out because a new
    // map replaces the old one; their components stay in _arena for callers still holding handles.
    void refresh()
    {
        std::map<std::string, BundleManifest> bundles;
        _current.clear();
        for (const std::string& path : componentBundles()) {
            ManifestStamp stamp;
            auto known = _bundles.find(path);
            if (!stampOf(path + "/Contents/Info.plist", stamp)) {
                // Told once, not at every search.
                if (known == _bundles.end() || !(known->second.stamp == ManifestStamp{}))
                    ORV_LOG_E("AU component without Contents/Info.plist: " << path);
                // Kept with the zero stamp, so the next scan knows the message was given, and a
                // manifest that turns up later differs and is read.
                bundles[path] = BundleManifest{};
                continue;
            }
            // The same stamp reuses the same pointers. A refused manifest is remembered as well,
            // without components, and is neither read nor reported again until its stamp changes.
            if (known != _bundles.end() && known->second.stamp == stamp)
                bundles[path] = known->second;
            else
                bundles[path] = readBundle(path, stamp);
            for (const OpaqueAudioComponent* component : bundles[path].components)
                if (!isShadowed(component))
                    _current.push_back(component);
        }
        // Swapped in after the loop, which still looks up the previous scan's entries.
        _bundles = std::move(bundles);
    }

    // A component whose description an earlier one in search order has already taken: the
    // first one found is the one the registry knows. Told once per component read.
    bool isShadowed(const OpaqueAudioComponent* component)
    {
        const AudioComponentDescription& have = component->entry.description;
        // _current already holds the accepted entries of this same bundle, so a duplicate within
        // one manifest is left out too.
        for (const OpaqueAudioComponent* earlier : _current) {
            const AudioComponentDescription& known = earlier->entry.description;
            if (known.componentType != have.componentType || known.componentSubType != have.componentSubType ||
                known.componentManufacturer != have.componentManufacturer)
                continue;
            // The set is keyed by object, so a manifest that changed and was read again is
            // reported anew.
            if (_toldShadowed.insert(component).second)
                ORV_LOG_I("AU component in " << component->entry.bundlePath << " left out: "
                                             << earlier->entry.bundlePath << " has the same type, subtype and "
                                             << "manufacturer");
            return true;
        }
        return false;
    }

    // The stamp was taken before reading. If the manifest changes in between, the older stamp no
    // longer matches and the next scan reads it again.
    BundleManifest readBundle(const std::string& path, const ManifestStamp& stamp)
    {
        BundleManifest bundle{stamp, {}};
        std::vector<ComponentEntry> entries;
        std::vector<std::string> skipped;
        std::string error;
        // A refusal leaves entries empty, and the bundle still returns with its stamp.
        if (!readComponentManifest(path, entries, error, skipped))
            ORV_LOG_E("AU component manifest refused: " << error);
        for (const std::string& reason : skipped)
            ORV_LOG_E("AU component entry skipped: " << reason);
        for (ComponentEntry& entry : entries) {
            // The handle is the object's own heap address, which stays put as the container grows.
            _arena.push_back(std::make_unique<OpaqueAudioComponent>(OpaqueAudioComponent{std::move(entry)}));
            bundle.components.push_back(_arena.back().get());
        }
        return bundle;
    }

    // Guards the containers below.
    std::mutex _lock;
    std::deque<std::unique_ptr<OpaqueAudioComponent>> _arena;  // every component ever read
    std::map<std::string, BundleManifest> _bundles;             // by bundle path, as last read
    std::vector<const OpaqueAudioComponent*> _current;          // the registry's order
    std::set<const OpaqueAudioComponent*> _toldShadowed;        // left out, and logged so
};

}  // namespace

// AU_PATH, when set, replaces the built-in folders altogether; set but empty, it leaves nothing to
// search. Empty parts are dropped: "/a::/b" gives "/a" and "/b".
std::vector<std::string> componentFolders()
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("AU_PATH")) {
        std::string rest = list;
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find(':', start);
            if (end == std::string::npos)
                end = rest.size();
            if (end > start)
                folders.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        return folders;
    }
    // The user's folder comes first, so its component wins over a system-wide one with the same
    // codes.
    folders.push_back(homeFolder() + "/.au");
    folders.push_back("/usr/local/lib/au");
    folders.push_back("/usr/lib/au");
    return folders;
}

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* description)
{
    if (description == nullptr)
        return nullptr;
    return Registry::instance().findNext(inComponent, *description);
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDescription)
{
    if (component == nullptr || outDescription == nullptr)
        return kAudio_ParamError;
    *outDescription = component->entry.description;
    return noErr;
}

// A component whose manifest gave no name reports the same error as a null handle, and outName
// keeps its value.
OSStatus AudioComponentCopyName(AudioComponent component, std::string& outName)
{
    if (component == nullptr || !component->entry.hasName)
        return kAudio_ParamError;
    outName = component->entry.name;
    return noErr;
}

// hasVersion separates a declared version 0, which is returned, from none at all, which is an
// error.
OSStatus AudioComponentGetVersion(AudioComponent component, uint32_t* outVersion)
{
    if (component == nullptr || outVersion == nullptr || !component->entry.hasVersion)
        return kAudio_ParamError;
    *outVersion = component->entry.version;
    return noErr;
}

std::string AudioComponentBundlePath(AudioComponent component)
{
    return component != nullptr ? component->entry.bundlePath : std::string();
}

// Writes the code as UTF-8, most significant byte first: 0x61756678 becomes "aufx". Zero bytes are
// dropped, so the text can be shorter than four characters, or empty for code 0.
std::string UTCreateStringForOSType(OSType code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char byte = static_cast<unsigned char>(code >> shift);
        if (byte == 0)
            continue;
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            // Bytes from 0x80 up are taken as Latin-1 and need two UTF-8 bytes: 0xA9 becomes 0xC2
            // 0xA9.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

}  // namespace orvane::platform
