#pragma once

#include <string>

#include "support/ScopedLog.h"

// The project's test components as the build leaves them: real NAME.component
// bundles (tools/test_au). Test programs that use them declare
// orvane_uses_test_components().
namespace orvane::test {

// The built bundle of a test component, e.g. "SineSynth".
std::string testComponentBundle(const std::string& name);

// A component folder of a test's own, named by AU_PATH for the life of the
// object (the old value comes back afterwards).
class ScopedComponentFolder {
public:
    ScopedComponentFolder();
    ~ScopedComponentFolder();
    ScopedComponentFolder(const ScopedComponentFolder&) = delete;
    ScopedComponentFolder& operator=(const ScopedComponentFolder&) = delete;

    const std::string& path() const { return _path; }

    // Copies the built bundle into the folder (under another folder name when
    // given, which must end in ".component"); returns the copy's path.
    std::string install(const std::string& name, const std::string& as = {});
    // Removes an installed bundle.
    void uninstall(const std::string& folderName);
    // Rewrites a field of one manifest entry of an installed bundle.
    void setManifestInteger(const std::string& folderName, std::size_t entry, const std::string& key, long long value);
    void setManifestText(const std::string& folderName, std::size_t entry, const std::string& key,
                         const std::string& value);

private:
    ScratchDir _dir;
    std::string _path;
    bool _hadPath = false;
    std::string _oldPath;
};

}  // namespace orvane::test
