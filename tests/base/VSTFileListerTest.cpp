/*
 * Builds plug-in folders in a scratch directory, points VST_PATH or HOME at them and compares the
 * resulting list with the exact expected order. The environment and the log capture are scoped
 * objects, so a setting ends with its block. The last test works on path text and covers how a
 * plug-in's subfolder is derived from the configured roots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/VSTFileLister.h"
#include "support/ScopedEnv.h"
#include "support/ScopedLog.h"

using namespace orvane;
using orvane::test::ScopedEnv;
using orvane::test::ScopedLog;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

void touch(const std::string& path)
{
    // An ofstream doesn't create folders, so the parents have to exist before the file is opened.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

std::vector<std::string> listed()
{
    std::vector<std::string> paths;
    VSTFileLister(paths);
    return paths;
}

}  // namespace

TEST(VSTFileLister, WalksLevelByLevelInBytewiseOrderFollowingLinksOnce)
{
    ScratchDir dir;
    const std::string a = dir.path() + "/vst";
    const std::string shared = dir.path() + "/shared";
    // A folder ending in .vst is a plug-in by itself: it is listed and its content isn't. The
    // match is case-sensitive, so Synth.VST is an ordinary folder whose two files are listed.
    touch(a + "/Synth.vst/Synth.so");
    fs::create_directories(a + "/Synth.vst3");
    touch(a + "/Synth.VST/Info.plist");
    touch(a + "/Synth.VST/Synth.so");
    fs::create_directories(a + "/a.vst b");
    fs::create_directories(a + "/x.vstfoo");
    touch(a + "/readme.txt");
    touch(a + "/name: with;semi space.so");
    touch(a + "/Brand/B.vst/B.so");
    touch(a + "/Brand/Deep/C.so");
    touch(shared + "/Shared.so");
    fs::create_directory_symlink(shared, a + "/link1");
    // Both links lead to the same folder, which is walked once, under the name that sorts first.
    // The loop link leads back to the root and adds nothing, and the dangling link isn't listed.
    fs::create_directory_symlink(shared, a + "/link2");
    fs::create_directory_symlink(a, a + "/loop");
    fs::create_symlink(dir.path() + "/nowhere.so", a + "/dangling.so");
    fs::create_directory_symlink(a, dir.path() + "/alias");

    // A second root that is the first one again, a trailing "/" and a missing root.
    ScopedEnv vstPath("VST_PATH", a + "/:" + dir.path() + "/alias:" + dir.path() + "/missing");
    ScopedLog log;
    // All entries of one level come before those of the next, even across folders: Brand/B.vst,
    // the Synth.VST files and link1 share the second level, and Brand/Deep/C.so comes last. In
    // byte order capitals sort before small letters, so Synth.vst precedes a.vst b.
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            a + "/Synth.vst",
                            a + "/Synth.vst3",
                            a + "/a.vst b",
                            a + "/name: with;semi space.so",
                            a + "/readme.txt",
                            a + "/x.vstfoo",
                            a + "/Brand/B.vst",
                            a + "/Synth.VST/Info.plist",
                            a + "/Synth.VST/Synth.so",
                            a + "/link1/Shared.so",
                            a + "/Brand/Deep/C.so",
                        }));
    // One root is missing, but others of the same domain exist, so no error is logged.
    EXPECT_TRUE(log.messages('E').empty());
}

TEST(VSTFileLister, MissingFoldersOfADomain)
{
    ScratchDir dir;
    ScopedLog log;
    {
        // Only user-domain folders, none of them there: one line, with the domain's code.
        ScopedEnv vstPath("VST_PATH", dir.path() + "/none:" + dir.path() + "/neither");
        EXPECT_TRUE(listed().empty());
        EXPECT_EQ(log.messages('E'), (std::vector<std::string>{"VSTRefOK failed for domain -32763"}));
    }
    {
        // Without VST_PATH the user folders are ~/.vst and ~/.lxvst; the network
        // domain (/usr/lib/vst, /usr/lib/lxvst) holds the Debian plug-ins.
        ScopedEnv vstPath("VST_PATH", nullptr);
        // Points the home directory at the empty scratch folder, so the real user's plug-ins can't
        // influence the result.
        ScopedEnv home("HOME", dir.path());
        const std::vector<std::string> paths = listed();
        const std::vector<std::string> errors = log.messages('E');
        // The log spans both blocks: one line is left from the first and one is new. The two
        // missing home folders again share a single line.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "VSTRefOK failed for domain -32763"), 2);
        // These checks depend on plug-ins installed on the machine and are skipped where they are
        // absent.
        if (fs::exists("/usr/lib/vst/Kars-vst.so")) {
            EXPECT_NE(std::find(paths.begin(), paths.end(), "/usr/lib/vst/Kars-vst.so"), paths.end());
            EXPECT_NE(std::find(paths.begin(), paths.end(), "/usr/lib/vst/ProM.vst"), paths.end());
            EXPECT_EQ(std::find(paths.begin(), paths.end(), "/usr/lib/vst/ProM.vst/ProM.so"), paths.end());
        }
        for (const std::string& message : errors)
            EXPECT_EQ(message.find("-32764"), std::string::npos) << message;
    }
}

TEST(VSTFileLister, SubFolderBelowTheRootAPathWasFoundUnder)
{
    ScopedEnv vstPath("VST_PATH", "/plugins/a:/plugins/a/inner:/other/");
    struct Case {
        std::string path, subFolder;
    };
    // The result is the part between the root and the plug-in's own name. The first matching root
    // wins, so inner/x.so gives "inner" and not an empty string. A root matches whole folder names
    // only: /plugins/ab isn't below /plugins/a. A path under no root gives an empty string.
    const Case cases[] = {
        {"/plugins/a/Synth.vst", ""},
        {"/plugins/a/Brand/Fx/Delay.vst", "Brand/Fx"},
        {"/plugins/a/inner/x.so", "inner"},  // walked as part of the earlier root
        {"/other/Brand/y.so", "Brand"},
        {"/elsewhere/Brand/z.so", ""},
        {"/plugins/ab/z.so", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vstSubFolder(c.path), c.subFolder) << c.path;
    // Roots keep the order of the variable, lose a trailing slash and stay listed even when nested
    // in another.
    EXPECT_EQ(vstPluginRoots(), (std::vector<std::string>{"/plugins/a", "/plugins/a/inner", "/other"}));
}
