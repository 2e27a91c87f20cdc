#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

// Plug-in bundles on disk and the code in them, for every plug-in format the
// engine hosts. A bundle is one of:
//   - a plain file ending in ".so": its own executable;
//   - a folder ending in ".vst": <folder>/<stem>.so, else
//     <folder>/Contents/x86_64-linux/<stem>.so;
//   - a folder ending in ".component": <folder>/Contents/x86_64-linux/<stem>.so;
//   - any other folder (".vst3" among them): a bundle without an executable.
// Folder bundles may hold Contents/Info.plist. Code is loaded with
// dlopen(RTLD_NOW | RTLD_LOCAL). A library in which an entry point was found
// is never closed again, so plug-in code stays mapped for the life of the
// process once a plug-in could have been created from it.
namespace orvane::platform {

// One bundle path. Objects are shared process-wide, one per path, and live
// until the process ends, so callers may keep the pointer for good.
//
// Threads: any thread; each operation takes the bundle's own lock.
class Bundle {
public:
    // The bundle at path, or null when the path is none (missing, or a plain
    // file whose name does not end in ".so"). The form is read on the first
    // request for a path; later requests return the same object.
    static Bundle* forPath(const std::string& path);

    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& path() const { return _path; }
    bool isFolder() const { return _isFolder; }
    // The library file of the bundle: the loaded one, else the first of its
    // form's candidates that exists; empty when there is none.
    std::string executablePath() const;
    // <folder>/Contents/Info.plist for a folder bundle, else empty; the file
    // may be missing.
    std::string infoPlistPath() const;

    // Loads the executable unless it is loaded already; false when there is
    // none or dlopen refuses it, with the reason in loadError().
    bool loadExecutable();
    bool isLoaded() const;
    // Why the last load failed: dlerror()'s text, or a text of our own when the
    // bundle has no executable.
    std::string loadError() const;

    // The first of names the loaded library exports, its name in *foundName;
    // null (and foundName untouched) when it exports none or is not loaded.
    // A found entry point keeps the library loaded for good.
    void* findEntryPoint(std::initializer_list<const char*> names, const char** foundName = nullptr);
    // Closes the library, unless an entry point was found in it.
    void unloadExecutable();
    bool hasEntryPoint() const;

private:
    Bundle(std::string path, bool isFolder, std::vector<std::string> candidates);
    std::string existingCandidate() const;

    const std::string _path;
    const bool _isFolder;
    const std::vector<std::string> _candidates;  // executables the form names, in search order

    mutable std::mutex _lock;
    void* _handle = nullptr;
    std::string _loaded;  // the executable that is loaded
    bool _pinned = false;
    std::string _loadError;
};

}  // namespace orvane::platform
