// The hosted module's editor over a window system of the test's own, so the
// module's steps show without an X server: sizes, host reports, the order of
// the plug-in's calls and both ways of closing.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "GUI/VSTEditorWindow.h"
#include "support/LastError.h"
#include "support/ScopedEnv.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"
#include "support/VSTEditorFixture.h"

namespace orvane {
namespace {

using Report = test::WindowSizeRecorder::Report;

// Windows are numbers; each call is recorded.
class FakeWindows : public VSTWindowSystem {
public:
    // Window handles here are plain numbers cast to pointers and are not dereferenced, so a
    // made-up value passes, save null and kNotAWindow.
    bool isWindow(void* window) override { return window != nullptr && window != kNotAWindow; }
    // One past the window's own number: 4000 gives 4001. A test can then tell from the parent the
    // editor was given whether it opened in the content view or in the window itself.
    void* embeddingView(void* window) override { return static_cast<char*>(window) + 1; }
    VstIntPtr editorDisplay() override { return 0x5150; }
    void show(void* window) override { calls.push_back("show " + name(window)); }
    // The size goes both into the call log, where its place among the other calls can be checked,
    // and into the map that contentSize() reads back.
    void setContentSize(void* window, int width, int height) override
    {
        calls.push_back("size " + name(window) + " " + std::to_string(width) + "x" + std::to_string(height));
        sizes[window] = {width, height};
    }
    // ERect runs top, left, bottom, right, so the height comes before the width: a window sized
    // 320x200 gives {0, 0, 200, 320}. A window that was not sized yet gives an empty rectangle,
    // because the map adds a zero pair for it.
    ERect contentSize(void* window) override
    {
        auto [w, h] = sizes[window];
        return ERect{0, 0, static_cast<VstInt16>(h), static_cast<VstInt16>(w)};
    }
    // Asking is recorded and nothing more: the watch callback does not run from here, so whatever
    // closeUI() does to the plug-in's editor it does by itself.
    void askToClose(void* window) override { calls.push_back("close " + name(window)); }
    // Ids start at 1, because the counter is raised before it is used. The callback stays in the
    // map until unwatch() or closeByUser() takes it out.
    std::uint64_t watch(void* window, std::function<void()> closed) override
    {
        calls.push_back("watch " + name(window));
        watches[++lastWatch] = {window, std::move(closed)};
        return lastWatch;
    }
    void unwatch(std::uint64_t id) override
    {
        // An id that has already ended erases nothing and leaves no line in the log, so "unwatch"
        // stands for a watch that was really live.
        if (watches.erase(id))
            calls.push_back("unwatch");
    }
    void pumpEvents() override {}

    // The user closes the window: its watches end.
    void closeByUser(void* window)
    {
        for (auto it = watches.begin(); it != watches.end();) {
            if (it->second.first == window) {
                // The callback is moved out and its entry erased before it runs. The module then
                // finds its watch already gone, and an unwatch() of the same id from inside the
                // callback would record nothing.
                auto closed = std::move(it->second.second);
                it = watches.erase(it);
                closed();
            } else {
                ++it;
            }
        }
    }

    // The handle's value in decimal, which is why kWindow reads as "4000" in the expected calls.
    static std::string name(void* window) { return std::to_string(reinterpret_cast<std::uintptr_t>(window)); }
    static inline void* const kNotAWindow = reinterpret_cast<void*>(0xbad);

    // One list for the different kinds of call, so that comparing it also checks the order between
    // sizing, watching and showing.
    std::vector<std::string> calls;
    std::map<void*, std::pair<int, int>> sizes;
    std::map<std::uint64_t, std::pair<void*, std::function<void()>>> watches;
    std::uint64_t lastWatch = 0;
};

void* const kWindow = reinterpret_cast<void*>(4000);

class VSTEditor : public ::testing::Test {
protected:
    void SetUp() override { setVSTWindowSystem(&windows); }
    // gtest runs this after the test body's locals are gone and before the fixture's members are
    // destroyed: the hosted modules have ended by then, and the fake still exists.
    void TearDown() override { setVSTWindowSystem(nullptr); }
    std::string plugin(const std::string& stem) { return test::installTestVST(dir.path(), stem + ".so"); }

    test::ScopedEnv noDisplay{"DISPLAY", nullptr};  // the test plug-in only records
    test::ScratchDir dir;
    FakeWindows windows;
    test::WindowSizeRecorder reports;
};

TEST_F(VSTEditor, AnEditorThatGivesItsRectangleFirstIsSizedBeforeItIsShown)
{
    test::HostedEditor hosted(plugin("Rect-editorrect-synth"));
    ASSERT_TRUE(hosted.loaded) << test::takeLastError();
    EXPECT_TRUE(hosted.module->isUICocoa());
    EXPECT_TRUE(hosted.module->isUIComposite());
    EXPECT_FALSE(hosted.module->isUIShown());
    ASSERT_TRUE(hosted.module->showUI(kWindow));
    EXPECT_TRUE(hosted.module->isUIShown());
    // Sized to the rectangle, then by the editor's own request while it opens,
    // then to the rectangle again once open; the host hears of both.
    EXPECT_EQ((std::vector<std::string>{"size 4000 320x200", "size 4000 320x200", "size 4000 320x200", "watch 4000",
                                        "show 4000"}),
              windows.calls);
    // The fields after the code are bus, slot, width and height; the next test sets bus 7 and slot
    // 2 and finds them there. The code is 9 for this synth and 10 for that effect. Three size
    // calls make two reports here.
    EXPECT_EQ((std::vector<Report>{{9, -1, 3, 320, 200}, {9, -1, 3, 320, 200}}), reports.take());
    // The record is read through this same pointer after the editor has closed, so its counters
    // show what happened over several opens and closes.
    const auto* editor = hosted.editor();
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(1, editor->opens);
    // A composite editor opens in the window's content view, beside the engine's display.
    EXPECT_EQ(reinterpret_cast<VstIntPtr>(kWindow) + 1, editor->parent);
    EXPECT_EQ(0x5150, editor->display);

    // A second show only brings the window to the front.
    windows.calls.clear();
    // The other window number is passed to show that it is ignored while an editor is open: the
    // call succeeds, yet 4000 comes to the front and 5000 appears nowhere.
    EXPECT_TRUE(hosted.module->showUI(reinterpret_cast<void*>(5000)));
    EXPECT_EQ((std::vector<std::string>{"show 4000"}), windows.calls);
    EXPECT_EQ(1, editor->opens);

    windows.calls.clear();
    ASSERT_TRUE(hosted.module->closeUI(true));
    // The watch ends before the window is asked to close. In the other order the close could come
    // back through the callback as if the user had closed the window.
    EXPECT_EQ((std::vector<std::string>{"unwatch", "close 4000"}), windows.calls);
    EXPECT_EQ(1, editor->closes);
    EXPECT_FALSE(hosted.module->isUIShown());
    EXPECT_FALSE(hosted.module->closeUI(true));
    EXPECT_EQ("No window", test::takeLastError());
    EXPECT_EQ(1, editor->closes);
}

TEST_F(VSTEditor, AnEditorThatAsksForItsSizeWhileOpeningGetsIt)
{
    test::ScopedLog log;
    test::HostedEditor hosted(plugin("Lsp-editor-vst23-effect"));
    ASSERT_TRUE(hosted.loaded);
    hosted.module->setBusID(7);
    hosted.module->setSlotID(2);
    EXPECT_FALSE(hosted.module->isUIComposite());
    ASSERT_TRUE(hosted.module->showUI(kWindow));
    const auto* editor = hosted.editor();
    // The answer the plug-in got to the size request it made while opening: the module already
    // accepts such a request before the open has returned.
    EXPECT_EQ(1, editor->sizeAnswer);
    // A non-composite editor opens in the window itself.
    EXPECT_EQ(reinterpret_cast<VstIntPtr>(kWindow), editor->parent);
    // Its request while opening, then the rectangle it answers once open.
    EXPECT_EQ((std::vector<std::string>{"size 4000 320x200", "size 4000 320x200", "size 4000 320x200", "watch 4000",
                                        "show 4000"}),
              windows.calls);
    EXPECT_EQ((std::vector<Report>{{10, 7, 2, 320, 200}, {10, 7, 2, 320, 200}}), reports.take());
    // The old rectangle is all zeros because this editor had given none before it opened; the new
    // one is the 320x200 it answers afterwards.
    EXPECT_TRUE(log.contains('I', "mysteriously resized from(l:0 r:0 t:0 b:0) to (l:0 r:320 t:0 b:200)"));

    // Later requests resize and report; sizes of zero or less change nothing.
    AEffect* effect = hosted.module->getEffect();
    windows.calls.clear();
    // Calls the host callback as the plug-in would, with the width as the index and the height as
    // the value.
    EXPECT_EQ(1, VSTModule::Master(effect, audioMasterSizeWindow, 500, 400, nullptr, 0.0f));
    // Each pair has one side that is zero or negative. The answer is still 1, so a plug-in can't
    // learn from it that nothing was resized; the calls and reports below show that.
    for (auto [w, h] : {std::pair{0, 400}, {500, 0}, {-1, 300}, {300, -20}})
        EXPECT_EQ(1, VSTModule::Master(effect, audioMasterSizeWindow, w, h, nullptr, 0.0f));
    EXPECT_EQ((std::vector<std::string>{"size 4000 500x400"}), windows.calls);
    EXPECT_EQ((std::vector<Report>{{10, 7, 2, 500, 400}}), reports.take());
}

TEST_F(VSTEditor, AnEditorThatGrowsOnceOpenIsFollowedAndNaggedOnce)
{
    test::ScopedLog log;
    test::HostedEditor hosted(plugin("Grow-editorgrow-synth"));
    ASSERT_TRUE(hosted.loaded);
    ASSERT_TRUE(hosted.module->showUI(kWindow));
    EXPECT_EQ((std::vector<std::string>{"size 4000 400x300", "size 4000 400x310", "size 4000 400x300",
                                        "size 4000 400x310", "size 4000 400x310", "watch 4000", "show 4000"}),
              windows.calls);
    EXPECT_EQ((std::vector<Report>{{9, -1, 3, 400, 310}, {9, -1, 3, 400, 300}, {9, -1, 3, 400, 310}}), reports.take());
    // The last size wins: the editor first gave 400x300 and grew by 10 once open, so the window
    // ends at 310 high.
    EXPECT_EQ(std::make_pair(400, 310), windows.sizes[kWindow]);
    const std::string nag = "mysteriously resized from(l:0 r:400 t:0 b:300) to (l:0 r:400 t:0 b:310) - could be due "
                            "to window byte alignment";
    EXPECT_TRUE(log.contains('I', nag));
    ASSERT_TRUE(hosted.module->closeUI(true));
    ASSERT_TRUE(hosted.module->showUI(kWindow));
    int nags = 0;
    // The log has been collecting since before the first show, so this counts over both openings.
    // One line in total means that the reopened editor grew again without a second message.
    for (const auto& line : log.messages('I'))
        nags += line.find("mysteriously resized") != std::string::npos;
    EXPECT_EQ(1, nags);
}

TEST_F(VSTEditor, ClosingTheWindowClosesTheEditorOnce)
{
    test::HostedEditor hosted(plugin("Closed-editor-synth"));
    ASSERT_TRUE(hosted.loaded);
    ASSERT_TRUE(hosted.module->showUI(kWindow));
    const auto* editor = hosted.editor();
    hosted.module->guiIdle(16.0);
    EXPECT_EQ(1, editor->idles);

    // Runs the module's watch callback, as a window system would when the user closes the window.
    // The editor is closed from there, without closeUI().
    windows.closeByUser(kWindow);
    EXPECT_EQ(1, editor->closes);
    EXPECT_FALSE(hosted.module->isUIShown());
    EXPECT_TRUE(windows.watches.empty());
    // With the editor closed, the idle no longer reaches it and the count stays at 1.
    hosted.module->guiIdle(16.0);
    EXPECT_EQ(1, editor->idles);
    EXPECT_FALSE(hosted.module->closeUI(true));
    EXPECT_EQ("No window", test::takeLastError());

    // A second open after the window went.
    ASSERT_TRUE(hosted.module->showUI(reinterpret_cast<void*>(4100)));
    EXPECT_EQ(2, editor->opens);
    // Destroying the module while its editor is open closes the editor, the second close here, and
    // ends the watch on window 4100.
    hosted.module.reset();
    EXPECT_EQ(2, editor->closes);
    EXPECT_TRUE(windows.watches.empty());
}

// A plug-in older than VST 2.4 in a .vst folder takes a composite editor from
// its Info.plist, when the key holds a boolean; a 2.4 one always has one.
TEST_F(VSTEditor, AnOlderPluginsInfoPlistChoosesACompositeEditor)
{
    // Left open after the key, so that a case can add its own value and the closing tags.
    const std::string plistHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<plist version=\"1.0\"><dict><key>VSTWindowCompositing</key>";
    struct Case {
        const char* stem;
        std::string plist;  // empty: none
        bool composite;
        const char* line;  // the I line that says why, or null
    };
    // Text that says "true", a missing key, an unreadable file and no file at all count as no. The
    // last case has a false key and is still composite, because its version decides first.
    const Case cases[] = {
        {"PlistTrue-editor-vst23", plistHead + "<true/></dict></plist>", true,
         "VST: using Composite Window through plist"},
        {"PlistFalse-editor-vst23", plistHead + "<false/></dict></plist>", false, nullptr},
        {"PlistText-editor-vst23", plistHead + "<string>true</string></dict></plist>", false, nullptr},
        {"PlistOther-editor-vst23", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", false, nullptr},
        {"PlistBroken-editor-vst23", "not a property list", false, nullptr},
        {"PlistNone-editor-vst23", "", false, nullptr},
        {"PlistNew-editor", plistHead + "<false/></dict></plist>", true, "VST: using Composite Window because >= 2400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        test::ScopedLog log;
        const std::string bundle = dir.path() + "/" + c.stem + ".vst";
        // The binary goes in first, which also makes the Contents folder that the property list is
        // written into; an output stream does not create folders.
        test::installTestVST(dir.path(), std::string(c.stem) + ".vst/Contents/x86_64-linux/" + c.stem + ".so");
        if (!c.plist.empty())
            std::ofstream(bundle + "/Contents/Info.plist") << c.plist;
        test::HostedEditor hosted(bundle);
        ASSERT_TRUE(hosted.loaded) << test::takeLastError();
        EXPECT_EQ(hosted.module->isUIComposite(), c.composite);
        // Both messages are looked for in each case, so the wrong reason fails as well as a
        // missing one. The null test must come before the string is built from c.line.
        for (const char* line : {"VST: using Composite Window through plist", "VST: using Composite Window because >= 2400"})
            EXPECT_EQ(log.contains('I', line), c.line != nullptr && std::string(c.line) == line) << line;
    }
}

TEST_F(VSTEditor, RefusedShows)
{
    test::HostedEditor plain(plugin("Plain-effect"));
    ASSERT_TRUE(plain.loaded);
    EXPECT_FALSE(plain.module->isUICocoa());
    EXPECT_FALSE(plain.module->isUIComposite());
    // The window is a good one, so the refusal comes from the plug-in having no editor.
    EXPECT_FALSE(plain.module->showUI(kWindow));
    EXPECT_EQ("VST has no built-in editor", test::takeLastError());
    EXPECT_FALSE(plain.module->closeUI(true));
    EXPECT_EQ("No window", test::takeLastError());

    test::HostedEditor hosted(plugin("Refused-editor-synth"));
    ASSERT_TRUE(hosted.loaded);
    // The two ways a handle can be bad: null, and a non-null value that the window system does not
    // know. The cast gives both list elements the same type.
    for (void* window : {static_cast<void*>(nullptr), FakeWindows::kNotAWindow}) {
        EXPECT_FALSE(hosted.module->showUI(window));
        EXPECT_EQ("The editor's window is not a window", test::takeLastError());
        EXPECT_FALSE(hosted.module->isUIShown());
    }
    EXPECT_EQ(0, hosted.editor()->opens);
    // isWindow() is not recorded, so an empty list means that nothing was sized, watched or shown.
    EXPECT_TRUE(windows.calls.empty());
}

}  // namespace
}  // namespace orvane
