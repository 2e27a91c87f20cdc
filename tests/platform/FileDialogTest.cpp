/*
 * Checks that a FileDialogRequest becomes the right zenity command line, and that the program's
 * output and exit status become paths or a cancel. FakeZenity takes the place of the real program:
 * answer sets what it prints and returns, and lastArguments tells how it was started. Confirmed
 * paths are appended to the caller's vector; a cancel, an error or an unusable answer makes run
 * return false. The last test uses one dialog from two threads, run in one and cancel in the
 * other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/dialog/FileDialog.h"
#include "support/FakeZenity.h"
#include "support/ScopedLog.h"

using orvane::platform::FileDialog;
using orvane::platform::FileDialogRequest;
using orvane::platform::FileDialogStyle;
using orvane::test::FakeZenity;
using orvane::test::ScopedLog;
using Args = std::vector<std::string>;

namespace {

TEST(FileDialog, EachStyleStartsTheProgramWithItsArguments)
{
    struct Case {
        const char* what;
        FileDialogRequest request;
        Args expected;
    };
    // A folder gets a trailing slash if it lacks one, and a proposed name is appended: "/home/u/"
    // and "bank.fxb" give "/home/u/bank.fxb". The folder style drops the wish for several paths.
    // In the last case the empty extension and the two containing a star are left out, while the
    // dot in "tar.gz" is accepted.
    const std::vector<Case> cases = {
        {"open limited to two extensions",
         {FileDialogStyle::open, "Load bank", "/tmp/banks", "", false, {"fxp", "fxb"}},
         {"--file-selection", "--title=Load bank", "--filename=/tmp/banks/", "--file-filter=fxp fxb | *.fxp *.fxb"}},
        {"open several",
         {FileDialogStyle::open, "", "", "", true, {}},
         {"--file-selection", "--multiple", "--separator=\n"}},
        {"save with a proposed name",
         {FileDialogStyle::save, "Save", "/home/u/", "bank.fxb", false, {"fxb"}},
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save", "--filename=/home/u/bank.fxb",
          "--file-filter=fxb | *.fxb"}},
        {"folder", {FileDialogStyle::folder, "Samples", "", "", true, {}},
         {"--file-selection", "--directory", "--title=Samples"}},
        {"extensions that could reshape the filter are left out",
         {FileDialogStyle::open, "", "", "", false, {"wav", "x | * --y", "", "a*b", "tar.gz"}},
         {"--file-selection", "--file-filter=wav tar.gz | *.wav *.tar.gz"}},
    };
    FakeZenity zenity;
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, FileDialog::arguments(c.request)) << c.what;
        // Forgets the case before, so that the assertion on lastArguments proves a start made by
        // this one.
        zenity.forgetStarts();
        std::vector<std::string> paths;
        FileDialog().run(c.request, paths);
        ASSERT_TRUE(zenity.lastArguments()) << c.what;
        EXPECT_EQ(c.expected, *zenity.lastArguments()) << c.what;
    }
}

TEST(FileDialog, TextsReachTheProgramAsOneArgumentEachAndRunNothing)
{
    FakeZenity zenity;
    const std::string marker = zenity.folder() + "/ran";
    FileDialogRequest request;
    // If a shell read this text, a touch command would create the marker file. The quotes and
    // --save check that the title is not split: with --file-selection, title and folder there are
    // exactly three arguments.
    request.title = "$(touch " + marker + "); `touch " + marker + "` ' \" --save";
    request.folder = "/tmp/a folder; touch " + marker;
    std::vector<std::string> paths;
    FileDialog().run(request, paths);
    const auto args = zenity.lastArguments();
    ASSERT_TRUE(args);
    ASSERT_EQ(3u, args->size());
    EXPECT_EQ("--title=" + request.title, (*args)[1]);
    EXPECT_EQ("--filename=" + request.folder + "/", (*args)[2]);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(FileDialog, AnswersBecomePathsOrACancel)
{
    struct Case {
        const char* what;
        bool multiple;
        std::string output;
        int status;
        bool confirmed;
        Args paths;
        const char* logged;  // a text of the E line, or null for none
    };
    // Status 1 is the user's cancel and logs no error, even with output. Status 0 promises a path,
    // so an answer without a usable one is logged as an error. One bad line refuses the whole
    // answer: "/a", "" and "/b" give no paths. The garbage text needs its explicit length of 6,
    // since its zero byte would otherwise end it.
    const std::vector<Case> cases = {
        {"one path", false, "/tmp/x/bank.fxb\n", 0, true, {"/tmp/x/bank.fxb"}, nullptr},
        {"a path with blanks and no newline", false, "/tmp/my banks/a b.fxp", 0, true, {"/tmp/my banks/a b.fxp"},
         nullptr},
        {"several paths", true, "/a/1.wav\n/a/2 two.wav\n", 0, true, {"/a/1.wav", "/a/2 two.wav"}, nullptr},
        {"cancel", false, "", 1, false, {}, nullptr},
        {"cancel with output", false, "/tmp/x\n", 1, false, {}, nullptr},
        {"relative path", false, "bank.fxb\n", 0, false, {}, "no usable path"},
        {"empty answer", false, "", 0, false, {}, "no usable path"},
        {"two paths for one", false, "/a\n/b\n", 0, false, {}, "no usable path"},
        {"an empty line among several", true, "/a\n\n/b\n", 0, false, {}, "no usable path"},
        {"binary garbage", false, std::string("/a\0b\xff\n", 6), 0, false, {}, "no usable path"},
        {"program error", false, "", 5, false, {}, "failed with status 5"},
    };
    FakeZenity zenity;
    for (const auto& c : cases) {
        ScopedLog log;
        zenity.answer(c.output, c.status);
        FileDialogRequest request;
        request.multiple = c.multiple;
        // The entry already there shows that run appends: a good answer leaves "/kept" in front, a
        // refused one leaves it alone.
        std::vector<std::string> paths = {"/kept"};
        EXPECT_EQ(c.confirmed, FileDialog().run(request, paths)) << c.what;
        Args expected = {"/kept"};
        expected.insert(expected.end(), c.paths.begin(), c.paths.end());
        EXPECT_EQ(expected, paths) << c.what;
        if (c.logged)
            EXPECT_TRUE(log.contains('E', c.logged)) << c.what;
        else
            EXPECT_TRUE(log.messages('E').empty()) << c.what;
    }
}

TEST(FileDialog, AnAnswerPastTheBoundIsACancel)
{
    FakeZenity zenity;
    ScopedLog log;
    // With slash and newline this is an absolute path of kMaxAnswer + 12 bytes, well formed apart
    // from its length.
    zenity.answer("/" + std::string(FileDialog::kMaxAnswer + 10, 'a') + "\n", 0);
    std::vector<std::string> paths;
    EXPECT_FALSE(FileDialog().run({}, paths));
    EXPECT_TRUE(paths.empty());
}

TEST(FileDialog, NoDisplayOrNoProgramIsACancelWithALogLine)
{
    {
        FakeZenity zenity;
        zenity.answer("/tmp/x\n", 0);
        // A good answer is waiting, so a run that went ahead would confirm. The empty
        // lastArguments shows that the display is checked before the program is started.
        zenity.setEnv("DISPLAY", std::nullopt);
        zenity.setEnv("WAYLAND_DISPLAY", std::nullopt);
        ScopedLog log;
        std::vector<std::string> paths;
        EXPECT_FALSE(FileDialog().run({}, paths));
        EXPECT_FALSE(zenity.lastArguments());
        EXPECT_TRUE(log.contains('I', "File dialog: no display"));
    }
    FakeZenity zenity;
    zenity.setEnv("PATH", zenity.folder() + "/none");
    ScopedLog log;
    std::vector<std::string> paths;
    EXPECT_FALSE(FileDialog().run({}, paths));
    EXPECT_TRUE(log.contains('I', "File dialog: cannot start zenity"));
}

// The script uses exec so that sleep takes over the shell's process; ending that process ends the
// wait itself and leaves no child behind.
TEST(FileDialog, CancelEndsARunningDialog)
{
    FakeZenity zenity;
    // A dialog that waits for the user until it is ended.
    std::ofstream(zenity.folder() + "/zenity") << "#!/bin/sh\nexec sleep 30\n";
    FileDialog dialog;
    std::vector<std::string> paths;
    bool confirmed = true;
    // The flag is atomic because both threads use it while they run. The plain confirmed and paths
    // are read after join, which makes the runner's writes visible here.
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        confirmed = dialog.run({}, paths);
        finished = true;
    });
    // Cancels until the run has ended: the first cancel may come before the start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        dialog.cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.join();
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(paths.empty());
}

}  // namespace
