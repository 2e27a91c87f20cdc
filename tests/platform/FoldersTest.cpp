/*
 * Checks how environment variables and free-form names become folder paths. Lookups return a
 * success flag and write their answer to an out parameter, while the VST lists come back by value.
 * ScopedEnv sets or unsets a variable for one block, and each ScratchDir gives a test its own
 * directory, so expected paths are built from dir.path().
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/folders/Folders.h"
#include "support/ScopedEnv.h"
#include "support/ScopedLog.h"

using namespace orvane::platform;
using orvane::test::ScopedEnv;
using orvane::test::ScratchDir;

TEST(Folders, DomainCodes)
{
    EXPECT_EQ(kUserDomain, -32763);
    EXPECT_EQ(kNetworkDomain, -32764);
    EXPECT_EQ(kLocalDomain, -32765);
}

TEST(Folders, UserApplicationSupportFollowsXdgDataHomeThenHome)
{
    ScratchDir dir;
    const std::string data = dir.path() + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ScopedEnv home("HOME", dir.path().c_str());
    std::string path;
    {
        ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
        ASSERT_TRUE(findApplicationSupportFolder(kUserDomain, path));
        EXPECT_EQ(path, data);
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        // A preset value shows that a failed lookup leaves the out parameter as it was.
        path = "unchanged";
        EXPECT_FALSE(findApplicationSupportFolder(kUserDomain, path));  // not created
        EXPECT_EQ(path, "unchanged");
        ASSERT_EQ(system(("mkdir -p '" + dir.path() + "/.local/share'").c_str()), 0);
        ASSERT_TRUE(findApplicationSupportFolder(kUserDomain, path));
        EXPECT_EQ(path, dir.path() + "/.local/share");
    }
    {
        // A relative XDG_DATA_HOME counts as unset. The answer is the folder under HOME made in
        // the block above, so these blocks must stay in this order.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ASSERT_TRUE(findApplicationSupportFolder(kUserDomain, path));
        EXPECT_EQ(path, dir.path() + "/.local/share");
    }
    EXPECT_FALSE(findApplicationSupportFolder(kNetworkDomain, path));
}

TEST(Folders, HostNamesBecomeOnePathComponent)
{
    struct Case {
        const char* name;
        const char* component;
    };
    // A slash becomes a colon, so "a/b" stays one component, "a:b". Empty text, "." and ".." name
    // no folder of their own and take the fallback.
    const Case cases[] = {
        {"Lumetra", "Lumetra"}, {"Scorra 2013", "Scorra 2013"}, {"a/b", "a:b"}, {"/", ":"},
        {"../..", "..:.."},     {"", "Default"},                {".", "Default"}, {"..", "Default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folderComponent(c.name, "Default"), c.component) << c.name;
}

TEST(Folders, FindOrCreateFolder)
{
    ScratchDir dir;
    std::string path;
    ASSERT_TRUE(findOrCreateFolder(dir.path(), "Lumetra", path));
    EXPECT_EQ(path, dir.path() + "/Lumetra");
    ASSERT_TRUE(findOrCreateFolder(dir.path(), "Lumetra", path));  // exists already
    FILE* f = fopen((dir.path() + "/file").c_str(), "w");
    fclose(f);
    // A regular file under the wanted name is a failure, not a match.
    EXPECT_FALSE(findOrCreateFolder(dir.path(), "file", path));
    // Just the last component is created; a missing parent fails.
    EXPECT_FALSE(findOrCreateFolder(dir.path() + "/missing", "x", path));
}

TEST(Folders, VstFoldersOfEachDomainAndVstPath)
{
    ScopedEnv home("HOME", "/home/tester");
    {
        ScopedEnv vst("VST_PATH", nullptr);
        EXPECT_EQ(vstPluginFolders(kUserDomain), (std::vector<std::string>{"/home/tester/.vst", "/home/tester/.lxvst"}));
        EXPECT_EQ(vstPluginFolders(kLocalDomain), (std::vector<std::string>{"/usr/local/lib/vst", "/usr/local/lib/lxvst"}));
        EXPECT_EQ(vstPluginFolders(kNetworkDomain), (std::vector<std::string>{"/usr/lib/vst", "/usr/lib/lxvst"}));
    }
    {
        // The empty entry between the two colons is dropped. With VST_PATH set, its folders belong
        // to the user domain and the other two domains are empty.
        ScopedEnv vst("VST_PATH", "/opt/a::/opt/b");
        EXPECT_EQ(vstPluginFolders(kUserDomain), (std::vector<std::string>{"/opt/a", "/opt/b"}));
        EXPECT_TRUE(vstPluginFolders(kLocalDomain).empty());
        EXPECT_TRUE(vstPluginFolders(kNetworkDomain).empty());
    }
}
