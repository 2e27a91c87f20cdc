/*
 * Checks how a path on disk becomes a Bundle and how its executable is loaded, searched for entry
 * points and unloaded. The tests build small file trees in a scratch folder, ask Bundle::forPath
 * for an object and compare its answers with the tree. Where real code is needed, installTestVST
 * provides a loadable library in place of the dummy text files. The load tests go from load to
 * lookup to unload, because a successful lookup changes what unloading does.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bundle/Bundle.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"

using orvane::platform::Bundle;
using orvane::test::installTestVST;
using orvane::test::ScratchDir;
using orvane::test::TestVSTEntry;

namespace {

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// Whether the process has the library mapped, without mapping it.
bool isMapped(const std::string& library)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the probe
    // itself would keep the library mapped and spoil the check after unloading.
    dlclose(handle);
    return true;
}

}  // namespace

TEST(Bundle, FormsAndTheirExecutables)
{
    ScratchDir dir;
    const std::string root = dir.path();
    writeFile(root + "/Plain.so", "x");
    writeFile(root + "/Flat.vst/Flat.so", "x");
    writeFile(root + "/Deep.vst/Contents/x86_64-linux/Deep.so", "x");
    // Both layouts exist in this bundle, and the table expects the flat Both.vst/Both.so to win
    // over the one under Contents.
    writeFile(root + "/Both.vst/Both.so", "x");
    writeFile(root + "/Both.vst/Contents/x86_64-linux/Both.so", "x");
    writeFile(root + "/Unit.component/Contents/x86_64-linux/Unit.so", "x");
    writeFile(root + "/Unit.component/Contents/Info.plist", "x");
    writeFile(root + "/Three.vst3/Contents/x86_64-linux/Three.so", "x");
    writeFile(root + "/Empty.vst/readme.txt", "x");
    writeFile(root + "/Folder/Folder.so", "x");
    writeFile(root + "/readme.txt", "x");
    // The table expects Link.so itself as the executable, so the path is not resolved to Plain.so.
    std::filesystem::create_symlink(root + "/Plain.so", root + "/Link.so");

    struct Case {
        std::string name;
        bool folder;
        std::string executable;  // relative to root; empty: none
    };
    // Three.vst3 and Folder do contain a .so, yet they are expected to be bundles without an
    // executable: finding a library inside a folder is not enough.
    const Case cases[] = {
        {"Plain.so", false, "Plain.so"},
        {"Link.so", false, "Link.so"},
        {"Flat.vst", true, "Flat.vst/Flat.so"},
        {"Deep.vst", true, "Deep.vst/Contents/x86_64-linux/Deep.so"},
        {"Both.vst", true, "Both.vst/Both.so"},
        {"Unit.component", true, "Unit.component/Contents/x86_64-linux/Unit.so"},
        {"Three.vst3", true, ""},
        {"Empty.vst", true, ""},
        {"Folder", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle* bundle = Bundle::forPath(root + "/" + c.name);
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->isFolder(), c.folder);
        EXPECT_EQ(bundle->executablePath(), c.executable.empty() ? "" : root + "/" + c.executable);
        // A folder's plist path is formed whether or not the file exists: Flat.vst has no
        // Info.plist, yet its path is expected.
        EXPECT_EQ(bundle->infoPlistPath(), c.folder ? root + "/" + c.name + "/Contents/Info.plist" : "");
        if (c.executable.empty()) {
            EXPECT_FALSE(bundle->loadExecutable());
            EXPECT_EQ(bundle->loadError(), "no executable in bundle " + root + "/" + c.name);
        }
    }
    EXPECT_EQ(Bundle::forPath(root + "/readme.txt"), nullptr);
    EXPECT_EQ(Bundle::forPath(root + "/Missing.so"), nullptr);
    EXPECT_EQ(Bundle::forPath(""), nullptr);
    // Two calls with one path give the same object, so load state set through one pointer is seen
    // through the other.
    EXPECT_EQ(Bundle::forPath(root + "/Plain.so"), Bundle::forPath(root + "/Plain.so"));
}

TEST(Bundle, FailedLoadCarriesTheLoadersText)
{
    ScratchDir dir;
    writeFile(dir.path() + "/Broken.so", "not a library");
    Bundle* bundle = Bundle::forPath(dir.path() + "/Broken.so");
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(bundle->loadExecutable());
    EXPECT_FALSE(bundle->isLoaded());
    EXPECT_NE(bundle->loadError().find(dir.path() + "/Broken.so"), std::string::npos) << bundle->loadError();
    EXPECT_EQ(bundle->findEntryPoint({"VSTPluginMain", "main"}), nullptr);
}

TEST(Bundle, EntryPointsInOrderAndALibraryWithOneStaysLoaded)
{
    ScratchDir dir;
    struct Case {
        TestVSTEntry entry;
        const char* found;  // null: none
    };
    const Case cases[] = {
        {TestVSTEntry::Both, "VSTPluginMain"},
        {TestVSTEntry::MainOnly, "main"},
        {TestVSTEntry::None, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case its own file, Entry0.so to Entry2.so. With one name, forPath
        // would hand back the object, and the load state, of the case before.
        const std::string path = installTestVST(dir.path(), "Entry" + std::to_string(n++) + ".so", c.entry);
        SCOPED_TRACE(path);
        Bundle* bundle = Bundle::forPath(path);
        ASSERT_NE(bundle, nullptr);
        ASSERT_TRUE(bundle->loadExecutable()) << bundle->loadError();
        EXPECT_TRUE(bundle->loadExecutable());  // a second load keeps the first
        EXPECT_TRUE(isMapped(path));
        const char* found = nullptr;
        void* entry = bundle->findEntryPoint({"VSTPluginMain", "main"}, &found);
        EXPECT_EQ(entry != nullptr, c.found != nullptr);
        EXPECT_EQ(bundle->hasEntryPoint(), c.found != nullptr);
        if (c.found != nullptr)
            EXPECT_STREQ(found, c.found);
        else
            EXPECT_EQ(found, nullptr);
        bundle->unloadExecutable();
        // One unload follows two loads, so the None library being unmapped also shows that loads
        // are not counted. Once an entry point was found, the same call leaves the library in
        // place.
        EXPECT_EQ(bundle->isLoaded(), c.found != nullptr);
        EXPECT_EQ(isMapped(path), c.found != nullptr);
    }
}

TEST(Bundle, EntryPointOfADependencyIsNotTheBundles)
{
    // dlsym on a library handle also searches the library's dependencies:
    // malloc is libc's, not the plug-in's.
    ScratchDir dir;
    const std::string path = installTestVST(dir.path(), "NoEntry.so", TestVSTEntry::None);
    Bundle* bundle = Bundle::forPath(path);
    ASSERT_TRUE(bundle->loadExecutable());
    EXPECT_EQ(bundle->findEntryPoint({"malloc", "main"}), nullptr);
    EXPECT_FALSE(bundle->hasEntryPoint());
    EXPECT_NE(bundle->findEntryPoint({"malloc", "orvaneTestVSTSweep"}), nullptr);
}
