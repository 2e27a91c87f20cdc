#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ipc/IpcTestSupport.h"
#include "ipc/ReWireParams.h"
#include "support/ScopedLog.h"

using namespace orvane::ipc;
using orvane::test::ScopedHome;

namespace {

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string makeCommonFolder(const ScopedHome& home)
{
    std::string common = home.dataHome() + "/Lumetra/Common";
    std::system(("mkdir -p '" + common + "'").c_str());
    return common;
}

}  // namespace

TEST(ReWireParams, CommonFolderOfTheUserDomain)
{
    ScopedHome home;
    std::string path;
    EXPECT_FALSE(getCommonPath(path, 0));
    EXPECT_EQ(paramsFilePath(), "scorra_x64.rewire");
    mkdir((home.dataHome() + "/Lumetra").c_str(), 0755);
    EXPECT_FALSE(getCommonPath(path, 0));  // "Common" is still missing
    EXPECT_TRUE(setCommonPath());
    ASSERT_TRUE(getCommonPath(path, 0));
    EXPECT_EQ(path, home.dataHome() + "/Lumetra/Common");
    EXPECT_TRUE(getCommonPath(path, 7));  // any domain but 1 is the user's
    EXPECT_EQ(paramsFilePath(), home.dataHome() + "/Lumetra/Common/scorra_x64.rewire");
}

TEST(ReWireParams, FileTable)
{
    ScopedHome home;
    orvane::test::ScopedLog log;
    std::string path = makeCommonFolder(home) + "/scorra_x64.rewire";
    struct Case {
        const char* text;
        int rate, size;
        bool fallback;
    } cases[] = {
        {"48000\n256\n", 48000, 256, false},
        {"96000\n1024", 96000, 1024, false},      // last line without its newline
        {"  44100abc\n 64 \n", 44100, 64, false},  // blanks before, letters after
        {"48000\n", 44100, 512, true},             // one line only
        {"", 44100, 512, true},
        {"fast\n256\n", 44100, 512, true},
        {"48000\nsmall\n", 44100, 512, true},
        {"12345\n256\n", 44100, 512, true},   // a rate the engine does not accept
        {"48000\n0\n", 44100, 512, true},     // a size that cannot carry audio
        {"48000\n-5\n", 44100, 512, true},
        {"48000\n100000\n", 44100, 512, true},  // more than the block holds
    };
    for (const Case& c : cases) {
        writeText(path, c.text);
        int rate = 1, size = 2;
        EXPECT_TRUE(readParamsFile(path, rate, size)) << c.text;
        EXPECT_EQ(rate, c.rate) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
    }
    EXPECT_TRUE(log.contains('E', "readParamsFile, " + path));

    int rate = 1, size = 2;
    unlink(path.c_str());
    EXPECT_FALSE(readParamsFile(path, rate, size));
    EXPECT_EQ(rate, 1);
    EXPECT_EQ(size, 2);
}

TEST(ReWireParams, UnreadableFileFallsBack)
{
    ScopedHome home;
    std::string path = makeCommonFolder(home) + "/scorra_x64.rewire";
    mkdir(path.c_str(), 0755);  // there, but no file to read (root reads any file)
    int rate = 0, size = 0;
    EXPECT_TRUE(readParamsFile(path, rate, size));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(size, 512);
}

TEST(ReWireParams, WriteExistsAndDelete)
{
    ScopedHome home;
    std::string path = makeCommonFolder(home) + "/scorra_x64.rewire";
    long modified = -1;
    EXPECT_FALSE(paramFileExists(path, modified));
    EXPECT_FALSE(deleteParamsFile(path));
    ASSERT_TRUE(writeParamsFile(path, 88200, 128));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "88200\n128\n");
    ASSERT_TRUE(paramFileExists(path, modified));
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(modified, st.st_mtim.tv_sec);

    // The same values written again a second later change the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(writeParamsFile(path, 88200, 128));
    long later = -1;
    ASSERT_TRUE(paramFileExists(path, later));
    EXPECT_GT(later, modified);

    EXPECT_TRUE(deleteParamsFile(path));
    EXPECT_FALSE(paramFileExists(path, modified));
    EXPECT_FALSE(writeParamsFile(home.root() + "/missing/folder/file", 1, 2));
}

TEST(ReWireParams, LaunchRunsOnlyAPrivateExecutableAndNoShell)
{
    ScopedHome home;
    orvane::test::ScopedLog log;
    std::string dir = home.root() + "/panel dir";
    mkdir(dir.c_str(), 0700);
    std::string marker = dir + "/started";
    std::string program = dir + "/panel;touch injected";
    writeText(program, "#!/bin/sh\ntouch '" + marker + "'\n");
    std::string launchFile = dir + "/RewireLaunch";
    writeText(launchFile, program + "\nsecond line\n");
    auto exists = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    };
    auto waitFor = [&](const std::string& p) {
        for (int i = 0; i < 500 && !exists(p); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return exists(p);
    };

    chmod(program.c_str(), 0644);  // not executable
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    chmod(program.c_str(), 0775);  // others of the group could change it
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    chmod(program.c_str(), 0757);
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    EXPECT_TRUE(log.contains('E', "lauchPanelApplication, not a regular executable"));
    EXPECT_FALSE(exists(marker));

    chmod(program.c_str(), 0755);
    EXPECT_TRUE(launchProgramNamedIn(launchFile));
    EXPECT_TRUE(waitFor(marker));
    EXPECT_FALSE(exists(dir + "/injected"));
    EXPECT_FALSE(exists("injected"));

    writeText(launchFile, dir + "\n");  // a folder
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    writeText(launchFile, "relative/panel\n");
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    writeText(launchFile, "");
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    EXPECT_TRUE(log.contains('E', "lauchPanelApplication, RewireLaunch file cannot parse line"));
    EXPECT_FALSE(launchProgramNamedIn(dir + "/none"));
    EXPECT_TRUE(log.contains('E', "lauchPanelApplication, no RewireLaunch file at location"));
}
