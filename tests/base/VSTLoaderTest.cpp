/*
 * Covers the way from a plug-in path to a usable effect. The cache hands out a bundle and counts
 * references per path, openVSTBundle takes such a reference and looks for an entry point, and
 * createVSTEffect calls that entry point and checks what it returns. The test libraries are
 * installed into a scratch folder for each test, and the cache singleton is deleted after each one
 * so that no counts carry over.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/VSTDLLCache.h"
#include "base/VSTLoader.h"
#include "platform/bundle/Bundle.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"

using namespace orvane;
using orvane::test::installTestVST;
using orvane::test::ScratchDir;
using orvane::test::TestVSTEntry;

namespace {

// Answers the version query, which a plug-in may make while it is being created, and returns 0 for
// any other opcode.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

bool isMapped(const std::string& library)
{
    // RTLD_NOLOAD finds a library only if it is already in the process. A successful probe still
    // adds a reference, so it has to be closed again, or the check itself would keep the library
    // mapped.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

class VSTLoaderTest : public ::testing::Test {
protected:
    void TearDown() override { VSTDLLCache::deleteInstance(); }
    ScratchDir _dir;
};

}  // namespace

TEST_F(VSTLoaderTest, CacheCountsReferencesPerPathAndForgetsThemWhenDestroyed)
{
    const std::string path = installTestVST(_dir.path(), "Counted.so");
    VSTDLLCache* cache = VSTDLLCache::getInstance();
    platform::Bundle* first = cache->getDLLRefForFile(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache->getDLLRefForFile(path), first);
    EXPECT_EQ(cache->referenceCount(path), 2);
    cache->releaseDLLRef(path);
    EXPECT_EQ(cache->referenceCount(path), 1);
    cache->releaseDLLRef(path);
    EXPECT_EQ(cache->referenceCount(path), 0);
    cache->releaseDLLRef(path);  // nothing held: nothing changes
    EXPECT_EQ(cache->referenceCount(path), 0);

    // A failed request returns null and leaves no count behind, so there is nothing to release.
    EXPECT_EQ(cache->getDLLRefForFile(_dir.path() + "/Missing.so"), nullptr);
    EXPECT_EQ(cache->referenceCount(_dir.path() + "/Missing.so"), 0);

    cache->getDLLRefForFile(path);
    // Deleted while one reference is still held: the new cache starts at 0 for the path instead of
    // inheriting the 1.
    VSTDLLCache::deleteInstance();
    cache = VSTDLLCache::getInstance();
    EXPECT_EQ(cache->referenceCount(path), 0);
    EXPECT_EQ(cache->getDLLRefForFile(path), first);  // the bundle object outlives the cache
    EXPECT_EQ(cache->referenceCount(path), 1);
}

TEST_F(VSTLoaderTest, OpeningStepsAndWhatEachFailureLeaves)
{
    std::ofstream(_dir.path() + "/Broken.so") << "not a library";
    std::ofstream(_dir.path() + "/readme.txt") << "text";
    installTestVST(_dir.path(), "Bundle.vst/Contents/x86_64-linux/Bundle.so");
    struct Case {
        std::string path;
        VSTOpenFailure failure;
        bool hasVSTPluginMain;
    };
    // The cases cover the failures in the order of the steps: no bundle for the path, an
    // executable that can't be loaded, and a loaded one without an entry point. A library with
    // just the old main entry opens too, with hasVSTPluginMain false. The bundle case is opened by
    // its folder, not by the library inside.
    const Case cases[] = {
        {installTestVST(_dir.path(), "Both.so"), VSTOpenFailure::None, true},
        {installTestVST(_dir.path(), "Legacy.so", TestVSTEntry::MainOnly), VSTOpenFailure::None, false},
        {_dir.path() + "/Bundle.vst", VSTOpenFailure::None, true},
        {installTestVST(_dir.path(), "NoEntry.so", TestVSTEntry::None), VSTOpenFailure::NoEntryPoint, false},
        {_dir.path() + "/Broken.so", VSTOpenFailure::ExecutableNotLoaded, false},
        {_dir.path() + "/readme.txt", VSTOpenFailure::NoBundle, false},
        {_dir.path() + "/Missing.so", VSTOpenFailure::NoBundle, false},
    };
    VSTDLLCache* cache = VSTDLLCache::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const VSTBundleOpening opening = openVSTBundle(c.path);
        EXPECT_EQ(opening.failure, c.failure);
        EXPECT_EQ(opening.hasVSTPluginMain, c.hasVSTPluginMain);
        const bool opened = c.failure == VSTOpenFailure::None;
        EXPECT_EQ(opening.bundle != nullptr, opened);
        EXPECT_EQ(opening.entryPoint != nullptr, opened);
        // A successful opening keeps its reference, while a failed one gives it back. The paths
        // differ, so no count stems from an earlier case.
        EXPECT_EQ(cache->referenceCount(c.path), opened ? 1 : 0);
        if (c.failure == VSTOpenFailure::ExecutableNotLoaded) {
            // The loader's message has to name the file, so that a user can tell which plug-in is
            // broken.
            EXPECT_NE(opening.loadError.find("Broken.so"), std::string::npos) << opening.loadError;
        }
        if (c.failure == VSTOpenFailure::NoEntryPoint) {
            EXPECT_FALSE(isMapped(c.path));  // closed again
        }
    }
}

TEST_F(VSTLoaderTest, EffectChecks)
{
    struct Case {
        const char* name;
        VSTEffectCheck check;
    };
    // Only the file name differs between the cases, so the name is what selects how the test
    // plug-in misbehaves.
    const Case cases[] = {
        {"Good-synth.so", VSTEffectCheck::Valid},
        {"Null-nulleffect.so", VSTEffectCheck::NoEffect},
        {"Magic-badmagic.so", VSTEffectCheck::WrongMagic},
        {"Bare-nodispatcher.so", VSTEffectCheck::NoDispatcher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VSTBundleOpening opening = openVSTBundle(installTestVST(_dir.path(), c.name));
        ASSERT_EQ(opening.failure, VSTOpenFailure::None);
        AEffect* effect = nullptr;
        EXPECT_EQ(createVSTEffect(opening, &host, effect), c.check);
        // A rejected effect is still handed back when the plug-in returned one, so a non-null
        // pointer doesn't mean it is usable; the check result decides.
        EXPECT_EQ(effect != nullptr, c.check != VSTEffectCheck::NoEffect);
        // Closing goes through the dispatcher, which may be called only on an effect that passed
        // the checks.
        if (c.check == VSTEffectCheck::Valid)
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        EXPECT_TRUE(isMapped(opening.path));  // an entry point was found: never closed
    }
}
