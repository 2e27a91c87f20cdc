/*
 * Maps bundle paths to shared objects that find, load and search a plug-in's library. A caller
 * gets the object from forPath, calls loadExecutable, then asks findEntryPoint for a symbol.
 * Finding one pins the library, after which unloadExecutable does nothing. A table lock covers the
 * lookup of objects, and each object's own lock covers its load state.
 */
#include "platform/bundle/Bundle.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <map>
#include <memory>

namespace orvane::platform {

namespace {

// Strictly longer, so a name that is only ".so" or ".vst" does not match and the stem has at least
// one character.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Trailing slashes are dropped first: "/a/Echo.vst/" gives "Echo.vst".
std::string lastComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dlopen searches the library path for a name without "/"; a bundle names a file.
std::string asFilePath(const std::string& path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// The executables a bundle's form names, in search order.
std::vector<std::string> executableCandidates(const std::string& path, bool isFolder)
{
    const std::string name = lastComponent(path);
    if (!isFolder)
        return {asFilePath(path)};
    const std::string folder = asFilePath(path);
    const std::string linuxFolder = folder + "/Contents/x86_64-linux/";
    if (endsWith(name, ".vst")) {
        // Four characters are ".vst": "Echo.vst" has the stem "Echo", and Echo.vst/Echo.so is
        // tried first.
        const std::string stem = name.substr(0, name.size() - 4);
        return {folder + "/" + stem + ".so", linuxFolder + stem + ".so"};
    }
    if (endsWith(name, ".component"))
        return {linuxFolder + name.substr(0, name.size() - 10) + ".so"};
    // With no candidates, loadExecutable fails with its own text and dlopen is not called.
    return {};
}

// The process-wide bundle objects. Never destroyed: plug-in code and its
// threads may outlive every static destructor.
struct BundleTable {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Bundle>> bundles;
};

BundleTable& bundleTable()
{
    static BundleTable* table = new BundleTable;
    return *table;
}

}  // namespace

Bundle::Bundle(std::string path, bool isFolder, std::vector<std::string> candidates)
    : _path(std::move(path)), _isFolder(isFolder), _candidates(std::move(candidates))
{
}

// Objects are keyed by the path text as given, so two spellings of one folder yield two objects. A
// failed lookup is not remembered, and a bundle installed later is found by a later call.
Bundle* Bundle::forPath(const std::string& path)
{
    if (path.empty())
        return nullptr;
    BundleTable& table = bundleTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.bundles.find(path);
    if (found != table.bundles.end())
        return found->second.get();

    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return nullptr;
    const bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !(S_ISREG(st.st_mode) && endsWith(lastComponent(path), ".so")))
        return nullptr;
    std::unique_ptr<Bundle> bundle(new Bundle(path, isFolder, executableCandidates(path, isFolder)));
    // Taken before the move below empties the unique_ptr.
    Bundle* result = bundle.get();
    table.bundles.emplace(path, std::move(bundle));
    return result;
}

std::string Bundle::infoPlistPath() const
{
    return _isFolder ? _path + "/Contents/Info.plist" : std::string();
}

// Looks at the disk on each call. It reads only const members, so it needs no lock of its own.
std::string Bundle::existingCandidate() const
{
    for (const std::string& candidate : _candidates)
        if (isRegularFile(candidate))
            return candidate;
    return std::string();
}

std::string Bundle::executablePath() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _handle != nullptr ? _loaded : existingCandidate();
}

bool Bundle::loadExecutable()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_handle != nullptr)
        return true;
    const std::string executable = existingCandidate();
    if (executable.empty()) {
        _loadError = "no executable in bundle " + _path;
        return false;
    }
    // Clears any older error, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps one plug-in's symbols from resolving another's.
    void* handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        _loadError = error != nullptr ? error : "dlopen failed for " + executable;
        return false;
    }
    _handle = handle;
    _loaded = executable;
    _loadError.clear();
    return true;
}

bool Bundle::isLoaded() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _handle != nullptr;
}

std::string Bundle::loadError() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _loadError;
}

// Tries the names in order and needs a loaded library. dlsym also searches dependencies, so each
// hit is accepted only if its owner is this very library.
void* Bundle::findEntryPoint(std::initializer_list<const char*> names, const char** foundName)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_handle == nullptr)
        return nullptr;
    link_map* library = nullptr;
    if (dlinfo(_handle, RTLD_DI_LINKMAP, &library) != 0)
        return nullptr;
    for (const char* name : names) {
        void* symbol = dlsym(_handle, name);
        if (symbol == nullptr)
            continue;
        // A symbol found in one of the library's dependencies is not its entry point.
        Dl_info info {};
        link_map* owner = nullptr;
        if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != library)
            continue;
        // Set under the same lock that unloadExecutable takes, so the library cannot be closed
        // between finding the symbol and pinning it.
        _pinned = true;
        if (foundName != nullptr)
            *foundName = name;
        return symbol;
    }
    return nullptr;
}

// Afterwards the bundle can be loaded again, and executablePath goes back to searching the disk.
void Bundle::unloadExecutable()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_handle == nullptr || _pinned)
        return;
    dlclose(_handle);
    _handle = nullptr;
    _loaded.clear();
}

// Reports an earlier success of findEntryPoint; it does not search itself.
bool Bundle::hasEntryPoint() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _pinned;
}

}  // namespace orvane::platform
