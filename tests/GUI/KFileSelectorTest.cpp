/*
 * Checks extension matching, the file selector object, the blocking request functions and a
 * plug-in's request through the host callback. FakeZenity stands in for the system's dialog
 * program: answer() sets the output and exit status of the run that follows, and lastArguments()
 * gives the command line that run received. Exit status 1 with no output plays a cancelled dialog.
 * An answer therefore has to be set before the call that is meant to receive it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GUI/KFileIO.h"
#include "GUI/KFileSelectorCocoa.h"
#include "modules/VSTModule.h"
#include "support/FakeZenity.h"
#include "support/ScopedLog.h"

using namespace orvane;
using orvane::test::FakeZenity;
using Args = std::vector<std::string>;

namespace {

// Two non-empty extensions decide alone: wav against wave is unequal although the MIME types
// match. If either extension is empty the MIME types decide, and if either of those is empty too,
// the Mac type does. The description does not count, so entries that have nothing else are unequal
// even when identical.
TEST(KFileExtension, EqualityFollowsExtensionThenMimeThenMacType)
{
    struct Case {
        KFileExtension a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {{"Banks", "fxb", "", 0}, {"Other words", "fxb", "", 0}, true},
        {{"", "fxb", "", 0}, {"", "FXB", "", 0}, false},
        {{"", "wav", "audio/x-wav", 0}, {"", "wave", "audio/x-wav", 0}, false},
        {{"", "", "audio/x-wav", 0}, {"", "wav", "audio/x-wav", 0}, true},
        {{"", "", "audio/x-wav", 0}, {"", "", "audio/wav", 0}, false},
        {{"", "", "", 0x57415645}, {"", "", "", 0x57415645}, true},
        {{"", "", "a/b", 0x57415645}, {"", "", "", 0x57415645}, true},
        {{"All Files", "", "", 0}, {"All Files", "", "", 0}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].equal, cases[i].a == cases[i].b) << i;
        // The swapped comparison checks symmetry, which matters in the rows where just one side
        // lacks a field.
        EXPECT_EQ(cases[i].equal, cases[i].b == cases[i].a) << i;
    }
    const KFileExtension& all = KFileSelectorCocoa::getAllFilesExtension();
    EXPECT_EQ("All Files", all.description());
    // With no extension, MIME type or Mac type there is nothing to match on, so this entry differs
    // even from itself. Its address, the same on each call, can identify it.
    EXPECT_FALSE(all == all);
    EXPECT_EQ(&all, &KFileSelectorCocoa::getAllFilesExtension());
}

TEST(KFileSelectorCocoa, TheDefaultExtensionIsChosenOnceAndSurvivesAGrowingList)
{
    KFileSelectorCocoa* selector = KFileSelectorCocoa::create(nullptr, KFileSelectorCocoa::kOpenFile);
    selector->addFileExtension({"Programs", "fxp", "", 0});
    selector->addFileExtension({"Banks", "fxb", "", 0});
    EXPECT_EQ(nullptr, selector->getDefaultExtension());
    // This default equals the listed fxb entry, so the listed one is chosen and its description
    // Banks is what comes back. The second call changes nothing because a default is already set.
    selector->setDefaultExtension({"Any bank", "fxb", "", 0});
    selector->setDefaultExtension({"Programs", "fxp", "", 0});
    // Enough additions to make a contiguous list reallocate; a default held as a bare pointer into
    // such storage would dangle afterwards.
    for (int i = 0; i < 200; ++i)
        selector->addFileExtension({"More", "x" + std::to_string(i), "", 0});
    ASSERT_NE(nullptr, selector->getDefaultExtension());
    EXPECT_EQ("Banks", selector->getDefaultExtension()->description());
    selector->forget();

    selector = KFileSelectorCocoa::create(nullptr, KFileSelectorCocoa::kOpenFile);
    // A default that matches no listed entry is kept as given, and an entry added later does not
    // displace it.
    selector->setDefaultExtension({"Wave", "wav", "", 0});
    selector->addFileExtension({"Aiff", "aif", "", 0});
    ASSERT_NE(nullptr, selector->getDefaultExtension());
    EXPECT_EQ("Wave", selector->getDefaultExtension()->description());
    selector->forget();
}

struct Listener : KBaseObject {
    int notices = 0;
    // Keeps the pointer as received, so a test can compare the address as well as the text.
    const char* message = nullptr;
    KBaseObject* sender = nullptr;
    // Points at a flag outside the object, because the flag is read after the listener is gone.
    bool* destroyed = nullptr;
    ~Listener() override
    {
        if (destroyed)
            *destroyed = true;
    }
    int notify(KBaseObject* from, char const* text) override
    {
        ++notices;
        sender = from;
        message = text;
        return 0;
    }
};

TEST(KFileSelectorCocoa, RunsTellTheListenerAndAddToTheSelection)
{
    FakeZenity zenity;
    KFileSelectorCocoa* selector = KFileSelectorCocoa::create(nullptr, KFileSelectorCocoa::kOpenFile);
    // Without a listener the run is refused before the dialog program starts, hence no recorded
    // arguments.
    EXPECT_FALSE(selector->run(nullptr));
    EXPECT_FALSE(zenity.lastArguments());

    bool destroyed = false;
    auto* listener = new Listener;
    listener->destroyed = &destroyed;
    zenity.answer("/a/first.fxp\n", 0);
    EXPECT_TRUE(selector->run(listener));
    EXPECT_EQ(1, listener->notices);
    EXPECT_EQ(selector, listener->sender);
    EXPECT_STREQ("KFileSelectorCocoa Select End Message", listener->message);
    EXPECT_EQ(KFileSelectorCocoa::kSelectEndMessage, listener->message);
    // One reference is the test's, the other the selector's, which keeps the listener alive for
    // later runs.
    EXPECT_EQ(2, listener->referenceCount());
    EXPECT_EQ(1, selector->referenceCount());

    // A cancelled run still returns true and notifies, but adds no file. With runModal, which
    // reuses the listener of the earlier run, that makes three notices for two files.
    zenity.answer("", 1);
    EXPECT_TRUE(selector->run(listener));
    zenity.answer("/a/second.fxp\n", 0);
    EXPECT_TRUE(selector->runModal());
    EXPECT_EQ(3, listener->notices);
    EXPECT_EQ(2, selector->getNumSelectedFiles());
    EXPECT_EQ("/a/first.fxp", selector->getSelectedFile(0));
    EXPECT_EQ("/a/second.fxp", selector->getSelectedFile(1));
    EXPECT_EQ("", selector->getSelectedFile(2));
    EXPECT_EQ("", selector->getSelectedFile(-1));

    // Drops the selector's reference, taking the listener from 2 to 1, so the test's own forget is
    // the one that destroys it.
    selector->forget();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(1, listener->referenceCount());
    listener->forget();
    EXPECT_TRUE(destroyed);
}

TEST(KFileSelectorCocoa, FiltersGiveTheDialogTheirExtension)
{
    EXPECT_EQ("wav", KCocoaFileSelector::dialogType({"Wave", "wav", "audio/x-wav", 0}));
    EXPECT_FALSE(KCocoaFileSelector::dialogType({"Wave", "", "audio/x-wav", 0x57415645}));

    FakeZenity zenity;
    KFileSelectorCocoa* selector = KFileSelectorCocoa::create(nullptr, KFileSelectorCocoa::kSaveFile);
    selector->addFileExtension({"Wave", "wav", "audio/x-wav", 0});
    // Has no extension to build a pattern from, so the expected arguments hold just the wav
    // filter.
    selector->addFileExtension({"Mime only", "", "audio/aiff", 0});
    selector->setDefaultSaveName("take 1.wav");
    selector->setInitialDirectory("/rec");
    selector->runModal();
    EXPECT_EQ((Args{"--file-selection", "--save", "--confirm-overwrite", "--filename=/rec/take 1.wav",
                    "--file-filter=wav | *.wav"}),
              zenity.lastArguments());
    selector->forget();
}

TEST(KFileIOFunc, OpenSaveAndFolderRequests)
{
    FakeZenity zenity;
    std::vector<std::string> paths = {"/earlier"};

    zenity.answer("", 1);
    EXPECT_FALSE(KFileIOFunc("Load", {"fxp", "fxb"}, "/banks", paths, true, false, nullptr));
    // The folder gains a trailing slash, and both extensions share one filter.
    EXPECT_EQ((Args{"--file-selection", "--title=Load", "--filename=/banks/", "--file-filter=fxp fxb | *.fxp *.fxb"}),
              zenity.lastArguments());
    EXPECT_EQ(Args{"/earlier"}, paths);

    zenity.answer("/banks/a.fxb\n/banks/b.fxb\n", 0);
    // Chosen paths are appended: the entry already in the list stays first.
    EXPECT_TRUE(KFileIOFunc("Load", {}, "", paths, true, true, nullptr));
    EXPECT_EQ((Args{"/earlier", "/banks/a.fxb", "/banks/b.fxb"}), paths);

    zenity.answer("/banks/new.fxb\n", 0);
    std::vector<std::string> saved;
    EXPECT_TRUE(KFileIOFunc("Save", {"fxb"}, "", saved, false, true, nullptr));
    EXPECT_EQ(Args{"/banks/new.fxb"}, saved);
    EXPECT_EQ((Args{"--file-selection", "--save", "--confirm-overwrite", "--title=Save", "--file-filter=fxb | *.fxb"}),
              zenity.lastArguments());

    std::string folder = "/untouched";
    zenity.answer("", 1);
    EXPECT_FALSE(KFolderSelect("Samples", folder, nullptr));
    EXPECT_EQ("/untouched", folder);
    zenity.answer("/home/u/samples\n", 0);
    EXPECT_TRUE(KFolderSelect("Samples", folder, nullptr));
    EXPECT_EQ("/home/u/samples", folder);
    EXPECT_EQ((Args{"--file-selection", "--directory", "--title=Samples"}), zenity.lastArguments());
}

// A plug-in's file request through the host callback reaches the system's
// dialog program, and its answer comes back in the request.
TEST(PluginFileRequest, AnswersOfTheDialogProgramReachThePlugin)
{
    FakeZenity zenity;
    orvane::test::ScopedLog log;
    VstFileType types[1]{};
    std::strcpy(types[0].dosType, "fxb");
    auto ask = [&](VstFileSelect& request) {
        return VSTModule::Master(nullptr, audioMasterOpenFileSelector, 0, 0, &request, 0.0f);
    };
    auto done = [&](VstFileSelect& request) {
        return VSTModule::Master(nullptr, audioMasterCloseFileSelector, 0, 0, &request, 0.0f);
    };

    // Zeroed, so returnPath starts null and the host has to supply the storage for the path. The
    // close call below comes after the last read of that path.
    VstFileSelect load{};
    load.command = kVstFileLoad;
    load.fileTypes = types;
    load.nbFileTypes = 1;
    std::strcpy(load.title, "Open bank");
    zenity.answer("/banks/strings.fxb\n", 0);
    ASSERT_EQ(1, ask(load));
    EXPECT_EQ((Args{"--file-selection", "--title=Open bank", "--file-filter=fxb | *.fxb"}), zenity.lastArguments());
    ASSERT_NE(nullptr, load.returnPath);
    EXPECT_STREQ("/banks/strings.fxb", load.returnPath);
    EXPECT_EQ(1, load.nbReturnPath);
    EXPECT_EQ(1, done(load));

    for (const char* answer : {"", "not/absolute\n"}) {
        VstFileSelect request{};
        request.command = kVstDirectorySelect;
        // An empty answer is a cancel with status 1; the relative path arrives with status 0 and
        // must be refused for its content.
        zenity.answer(answer, answer[0] ? 0 : 1);
        EXPECT_EQ(0, ask(request)) << answer;
        EXPECT_EQ(nullptr, request.returnPath) << answer;
        EXPECT_EQ(0, request.nbReturnPath) << answer;
    }
    EXPECT_TRUE(log.contains('E', "no usable path"));

    char buffer[8];
    // The fill shows which bytes get written. The path needs 24 bytes with its terminator and the
    // buffer has 8, so the request fails and only the first byte changes, to an empty string, with
    // no truncated path.
    std::memset(buffer, 'x', sizeof buffer);
    VstFileSelect save{};
    save.command = kVstFileSave;
    save.returnPath = buffer;
    save.sizeReturnPath = sizeof buffer;
    zenity.answer("/a/much/longer/path.fxb\n", 0);
    EXPECT_EQ(0, ask(save));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('x', buffer[1]);
    EXPECT_EQ('x', buffer[7]);
    EXPECT_EQ(0, save.nbReturnPath);
}

}  // namespace
