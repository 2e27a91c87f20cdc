/*
 * Gives a test a component folder of its own, points AU_PATH at it and fills it with copies of the
 * built bundles. A bundle has to be installed before its manifest can be edited, since the edits
 * work on the copy in this folder. AU_PATH belongs to the whole process, so scopes that overlap
 * must end in reverse order for the old value to come back.
 */
#include "support/TestComponents.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/plist/PropertyList.h"

namespace orvane::test {

namespace {

// Loads the bundle's manifest, runs edit on one entry of its AudioComponents list and writes the
// file back. Throws when the file cannot be read, the entry does not exist or the write fails;
// edit runs only on an entry that was found.
void editManifest(const std::string& bundle, std::size_t entry,
                  const std::function<void(platform::PlistNode&)>& edit)
{
    const std::string path = bundle + "/Contents/Info.plist";
    std::string error;
    auto manifest = platform::PropertyList::readFile(path, 1 << 20, error);
    if (!manifest)
        throw std::runtime_error(error);
    platform::PlistNode item = manifest->root().get("AudioComponents").at(entry);
    if (!item)
        throw std::runtime_error("no manifest entry " + std::to_string(entry) + " in " + path);
    edit(item);
    if (!manifest->writeXMLFile(path))
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string testComponentBundle(const std::string& name) { return std::string(ORVANE_TEST_AU_DIR) + "/" + name + ".component"; }

ScopedComponentFolder::ScopedComponentFolder() : _path(_dir.path() + "/components")
{
    std::filesystem::create_directories(_path);
    // The text is copied before setenv, which may invalidate the pointer from getenv. _hadPath
    // tells a variable that was unset from one that was empty, so the destructor can restore
    // either.
    if (const char* old = std::getenv("AU_PATH")) {
        _hadPath = true;
        _oldPath = old;
    }
    setenv("AU_PATH", _path.c_str(), 1);
}

ScopedComponentFolder::~ScopedComponentFolder()
{
    if (_hadPath)
        setenv("AU_PATH", _oldPath.c_str(), 1);
    else
        unsetenv("AU_PATH");
}

std::string ScopedComponentFolder::install(const std::string& name, const std::string& as)
{
    const std::string target = _path + "/" + (as.empty() ? name + ".component" : as);
    // No overwrite option is given, so installing over files that are already there throws.
    std::filesystem::copy(testComponentBundle(name), target, std::filesystem::copy_options::recursive);
    // The library keeps the bundle's stem, as the bundle form wants.
    if (!as.empty()) {
        // For "Other.component" the stem is "Other", and the copied library becomes Other.so.
        const std::string stem = as.substr(0, as.size() - std::string(".component").size());
        std::filesystem::rename(target + "/Contents/x86_64-linux/" + name + ".so",
                                target + "/Contents/x86_64-linux/" + stem + ".so");
    }
    return target;
}

void ScopedComponentFolder::uninstall(const std::string& folderName)
{
    // remove_all does not treat a missing folder as an error.
    std::filesystem::remove_all(_path + "/" + folderName);
}

void ScopedComponentFolder::setManifestInteger(const std::string& folderName, std::size_t entry,
                                               const std::string& key, long long value)
{
    editManifest(_path + "/" + folderName, entry,
                 [&](platform::PlistNode& item) { item.set(key, static_cast<int64_t>(value)); });
}

void ScopedComponentFolder::setManifestText(const std::string& folderName, std::size_t entry, const std::string& key,
                                            const std::string& value)
{
    editManifest(_path + "/" + folderName, entry, [&](platform::PlistNode& item) { item.set(key, value); });
}

}  // namespace orvane::test
