/*
 * Checks the small text file that carries a sample rate and a buffer size, and the launching of a
 * program named in another text file. The tests build real files, folders and modes under a
 * ScopedHome, call the function and look at its return value, the caller's variables and the log.
 * For reading, the return value tells whether something exists at the path, and not whether its
 * content was usable; unusable content shows in variables that keep their values and in logged
 * errors.
 */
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
    // The quotes keep a path with blanks in one piece for the shell, and -p creates the parent
    // folders as well.
    std::system(("mkdir -p '" + common + "'").c_str());
    return common;
}

}  // namespace

TEST(ReWireParams, CommonFolderOfTheUserDomain)
{
    ScopedHome home;
    std::string path;
    EXPECT_FALSE(getCommonPath(path, 0));
    // While the common folder is missing, the result is the bare file name without a folder.
    EXPECT_EQ(paramsFilePath(), "scorra_x64.rewire");
    mkdir((home.dataHome() + "/Lumetra").c_str(), 0755);
    EXPECT_FALSE(getCommonPath(path, 0));  // "Common" is still missing
    // Creates the missing last folder, after which the same lookup succeeds.
    EXPECT_TRUE(setCommonPath());
    ASSERT_TRUE(getCommonPath(path, 0));
    EXPECT_EQ(path, home.dataHome() + "/Lumetra/Common");
    EXPECT_TRUE(getCommonPath(path, 7));  // any domain but 1 is the user's
    EXPECT_EQ(paramsFilePath(), home.dataHome() + "/Lumetra/Common/scorra_x64.rewire");
}

// Each value is taken on its own; what a line cannot give keeps the caller's value.
TEST(ReWireParams, FileTable)
{
    ScopedHome home;
    orvane::test::ScopedLog log;
    std::string path = makeCommonFolder(home) + "/scorra_x64.rewire";
    // An expected rate of 1 or size of 2 means "kept", as these are the values the loop starts
    // with. "fast\n256\n" gives 1 and 256: the bad first line does not stop the second from being
    // used.
    struct Case {
        std::string text;
        int rate, size;
    } cases[] = {
        {"48000\n256\n", 48000, 256},
        {"96000\n1024", 96000, 1024},      // last line without its newline
        {"  44100abc\n 64 \n", 44100, 64},  // blanks before, letters after
        {"48000\n", 48000, 2},             // one line only
        {"", 1, 2},
        {"fast\n256\n", 1, 256},
        {"48000\nsmall\n", 48000, 2},
        {"12345\n256\n", 1, 256},          // a rate the engine does not accept
        {"48000\n0\n", 48000, 2},          // a size that cannot carry audio
        {"48000\n-5\n", 48000, 2},
        {"48000\n100000\n", 48000, 2},     // more than the block holds
        {"99999999999\n256\n", 1, 256},    // beyond an int
        {"48000\n256\n" + std::string(1 << 20, '7'), 48000, 256},  // only the start is read
    };
    for (const Case& c : cases) {
        writeText(path, c.text);
        // Set afresh for each case, so a value read from one text cannot pass for a kept one in
        // the next.
        int rate = 1, size = 2;
        EXPECT_TRUE(readParamsFile(path, rate, size)) << c.text.substr(0, 20);
        EXPECT_EQ(rate, c.rate) << c.text.substr(0, 20);
        EXPECT_EQ(size, c.size) << c.text.substr(0, 20);
    }
    EXPECT_TRUE(log.contains('E', "readParamsFile, " + path + " has no buffer size line, keeping 2"));
    EXPECT_TRUE(log.contains('E', "readParamsFile, " + path + " holds the sample rate 12345"));

    int rate = 1, size = 2;
    unlink(path.c_str());
    // Only the missing file gives false; the unusable texts above gave true.
    EXPECT_FALSE(readParamsFile(path, rate, size));
    EXPECT_EQ(rate, 1);
    EXPECT_EQ(size, 2);
}

// There, but no regular file to read: a folder, a FIFO, a device. Nothing changes.
TEST(ReWireParams, WhatIsNoRegularFileIsNotRead)
{
    ScopedHome home;
    orvane::test::ScopedLog log;
    std::string path = makeCommonFolder(home) + "/scorra_x64.rewire";
    // True when the call reports the path as present and both values are still the 7 and 9 they
    // began with.
    auto unchanged = [&] {
        int rate = 7, size = 9;
        return readParamsFile(path, rate, size) && rate == 7 && size == 9;
    };
    mkdir(path.c_str(), 0755);
    EXPECT_TRUE(unchanged());
    rmdir(path.c_str());
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a plain open would hang the test.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(unchanged());
    unlink(path.c_str());
    // /dev/zero has no end, so reading it to the end would not finish.
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(log.contains('E', "readParamsFile, " + path + " is not a regular file"));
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
    // The times are whole seconds. The pause of 1100 ms is longer than one second, so the second
    // write falls into a later one even if the first came at the start of its second.
    EXPECT_GT(later, modified);

    EXPECT_TRUE(deleteParamsFile(path));
    EXPECT_FALSE(paramFileExists(path, modified));
    // Missing parent folders are not created; the write fails.
    EXPECT_FALSE(writeParamsFile(home.root() + "/missing/folder/file", 1, 2));
}

TEST(ReWireParams, LaunchRunsOnlyAPrivateExecutableAndNoShell)
{
    ScopedHome home;
    orvane::test::ScopedLog log;
    std::string dir = home.root() + "/panel dir";
    mkdir(dir.c_str(), 0700);
    std::string marker = dir + "/started";
    // A shell would split this name at the semicolon and run "touch injected" as a second command.
    // The blank in the folder's name would break an unquoted path as well.
    std::string program = dir + "/panel;touch injected";
    writeText(program, "#!/bin/sh\ntouch '" + marker + "'\n");
    std::string launchFile = dir + "/RewireLaunch";
    // The program is taken from the first line; the second is there to show that it does not
    // disturb the launch.
    writeText(launchFile, program + "\nsecond line\n");
    auto exists = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    };
    // The launched program runs on its own, so its marker file may appear later. The wait ends
    // after 500 times 10 ms, about 5 s.
    auto waitFor = [&](const std::string& p) {
        for (int i = 0; i < 500 && !exists(p); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return exists(p);
    };

    chmod(program.c_str(), 0644);  // not executable
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    chmod(program.c_str(), 0775);  // others of the group could change it
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    // The last digit 7 includes write permission for others, as the middle digit of 0775 does for
    // the group. Either one is enough for a refusal, while 0755 below lets only the owner write.
    chmod(program.c_str(), 0757);
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    EXPECT_TRUE(log.contains('E', "lauchPanelApplication, not a regular executable"));
    EXPECT_FALSE(exists(marker));

    chmod(program.c_str(), 0755);
    EXPECT_TRUE(launchProgramNamedIn(launchFile));
    EXPECT_TRUE(waitFor(marker));
    EXPECT_FALSE(exists(dir + "/injected"));
    // An injected touch would create its file in the working directory, which need not be the
    // program's folder, so both places are checked.
    EXPECT_FALSE(exists("injected"));

    // The folder has mode 0700 and so has its execute bit set; it has to be refused for its type
    // and not for its mode.
    writeText(launchFile, dir + "\n");  // a folder
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    // A relative path would depend on the working directory of the calling process.
    writeText(launchFile, "relative/panel\n");
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    writeText(launchFile, "");
    EXPECT_FALSE(launchProgramNamedIn(launchFile));
    EXPECT_TRUE(log.contains('E', "lauchPanelApplication, RewireLaunch file cannot parse line"));
    // A missing launch file is logged with a different message from one whose line cannot be used,
    // so the log tells the two apart.
    EXPECT_FALSE(launchProgramNamedIn(dir + "/none"));
    EXPECT_TRUE(log.contains('E', "lauchPanelApplication, no RewireLaunch file at location"));
}
