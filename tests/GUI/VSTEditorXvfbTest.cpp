// Plug-in editors in real X11 windows under Xvfb: the project's test plug-in
// (it sizes its window through audioMasterSizeWindow while it opens) and a
// Debian DPF plug-in (it answers its rectangle before it opens and draws with
// OpenGL). Each way of closing, a close while the plug-in processes, a second
// open, and a screenshot of the open editor.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "GUI/VSTEditorWindow.h"
#include "platform/x11/X11Windows.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"
#include "support/VSTEditorFixture.h"
#include "support/X11HostWindow.h"
#include "support/XvfbServer.h"

namespace orvane {
namespace {

using test::HostWindow;
using Report = test::WindowSizeRecorder::Report;

constexpr unsigned long kEditorBlue = 0x3366cc;

class VSTEditorX11 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::sharedXvfbServer().ready()) << "Xvfb did not start"; }

    std::string plugin(const std::string& stem) { return test::installTestVST(dir.path(), stem + ".so"); }
    // The idle opcode's work for one module: window events, then the editor's idle.
    static void idle(test::HostedEditor& hosted, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            pumpVSTWindowEvents();
            hosted.module->guiIdle(16.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    template <typename F>
    static bool idleUntil(test::HostedEditor& hosted, F done)
    {
        for (int i = 0; i < 400 && !done(); ++i)
            idle(hosted);
        return done();
    }

    test::ScratchDir dir;
    test::WindowSizeRecorder reports;
};

TEST_F(VSTEditorX11, TheTestEditorSizesItsWindowAndDrawsInIt)
{
    test::HostedEditor hosted(plugin("Xed-editor-synth"));
    ASSERT_TRUE(hosted.loaded) << test::takeLastError();
    HostWindow host;
    ASSERT_TRUE(hosted.module->showUI(host.handle())) << test::takeLastError();
    const auto* editor = hosted.editor();
    EXPECT_EQ(1, editor->opens);
    EXPECT_EQ(static_cast<VstIntPtr>(host.window()), editor->parent);
    EXPECT_EQ(reinterpret_cast<VstIntPtr>(platform::x11::X11Windows::instance().display()), editor->display);
    EXPECT_NE(0, editor->display);
    EXPECT_EQ(std::make_pair(320u, 200u), host.geometry());
    EXPECT_EQ((std::vector<unsigned long>{editor->window}), host.children());
    const auto sizes = reports.take();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ((Report{9, -1, 3, 320, 200}), sizes.back());

    idle(hosted, 5);
    const test::Screenshot shot = test::screenshot(host.window(), dir.path());
    ASSERT_TRUE(shot.taken());
    EXPECT_EQ(320u, shot.width);
    EXPECT_EQ(200u, shot.height);
    EXPECT_GT(shot.count(kEditorBlue), 320u * 200u / 2);
    EXPECT_GT(shot.count(0xffffff), 320u * 200u / 20);

    ASSERT_TRUE(hosted.module->closeUI(true));
    EXPECT_EQ(1, editor->closes);
    // The host is asked to close its window, as its close button would.
    EXPECT_TRUE(host.receivedClose(true));
    idle(hosted, 3);
    EXPECT_EQ(1, editor->closes);
    EXPECT_FALSE(hosted.module->isUIShown());
}

TEST_F(VSTEditorX11, TheWindowManagersCloseEndsTheEditorThenASecondOpenWorks)
{
    test::ScopedLog log;
    test::HostedEditor hosted(plugin("Wm-editor-synth"));
    ASSERT_TRUE(hosted.loaded);
    const auto* editor = hosted.editor();
    {
        HostWindow host;
        ASSERT_TRUE(hosted.module->showUI(host.handle()));
        idle(hosted, 3);
        const int idles = editor->idles;
        EXPECT_GT(idles, 0);
        host.sendWindowManagerClose();
        ASSERT_TRUE(host.receivedClose(true));
        EXPECT_TRUE(idleUntil(hosted, [&] { return editor->closes == 1; }));
        EXPECT_FALSE(hosted.module->isUIShown());
        idle(hosted, 3);
        EXPECT_EQ(idles, editor->idles);  // no idle to a closed editor
        EXPECT_FALSE(hosted.module->closeUI(true));
        EXPECT_EQ("No window", test::takeLastError());
    }
    HostWindow second;
    ASSERT_TRUE(hosted.module->showUI(second.handle()));
    EXPECT_EQ(2, editor->opens);
    EXPECT_EQ((std::vector<unsigned long>{editor->window}), second.children());
    // A close message that reaches the engine closes the editor too.
    second.broadcastClose();
    EXPECT_TRUE(idleUntil(hosted, [&] { return editor->closes == 2; }));
    EXPECT_FALSE(hosted.module->isUIShown());
    EXPECT_FALSE(platform::x11::X11Windows::instance().lost());
}

TEST_F(VSTEditorX11, EditorsOpenAndCloseWhileThePluginProcesses)
{
    test::HostedEditor hosted(plugin("Busy-editor-effect"));
    ASSERT_TRUE(hosted.loaded);
    hosted.module->start();
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(512, 0.25f), r(512, 0.25f);
        float* io[2] = {l.data(), r.data()};
        while (running) {
            hosted.module->processStereo(io, io, 512, false);
            ++blocks;
        }
    });
    struct Join {
        std::atomic<bool>& running;
        std::thread& thread;
        ~Join()
        {
            running = false;
            if (thread.joinable())
                thread.join();
        }
    } join{running, audio};
    const auto* editor = hosted.editor();
    for (int round = 0; round < 3; ++round) {
        HostWindow host;
        ASSERT_TRUE(hosted.module->showUI(host.handle()));
        idle(hosted, 2);
        if (round == 1) {
            host.sendWindowManagerClose();
            ASSERT_TRUE(host.receivedClose(true));
            EXPECT_TRUE(idleUntil(hosted, [&] { return !hosted.module->isUIShown(); }));
        } else {
            ASSERT_TRUE(hosted.module->closeUI(true)) << test::takeLastError();
        }
    }
    const int before = blocks.load();
    while (blocks.load() < before + 10)
        std::this_thread::yield();
    running = false;
    audio.join();
    hosted.module->stop();
    EXPECT_EQ(3, editor->opens);
    EXPECT_EQ(3, editor->closes);
}

// A module destroyed with its editor open closes the editor and asks the host
// to close the window.
TEST_F(VSTEditorX11, AModuleGoneWithItsEditorOpenClosesIt)
{
    auto hosted = std::make_unique<test::HostedEditor>(plugin("Gone-editorrect-synth"));
    ASSERT_TRUE(hosted->loaded);
    const auto* editor = hosted->editor();
    HostWindow host;
    ASSERT_TRUE(hosted->module->showUI(host.handle()));
    hosted.reset();
    EXPECT_EQ(1, editor->closes);
    EXPECT_TRUE(host.receivedClose(true));
    pumpVSTWindowEvents();
}

TEST_F(VSTEditorX11, ADPFEditorOpensAtItsSizeAndDraws)
{
    // Mesa loads its software driver for the editor's GL context and unloads
    // it with the context, after which what the driver still holds in its own
    // globals looks leaked to LeakSanitizer. Kept loaded, it does not.
    void* driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL);
    (void)driver;
    test::HostedEditor hosted("/usr/lib/vst/3BandEQ-vst.so");
    ASSERT_TRUE(hosted.loaded) << test::takeLastError();
    ASSERT_TRUE(hosted.module->isUICocoa());
    AEffect* effect = hosted.module->getEffect();
    ERect* rect = nullptr;
    effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0.0f);
    ASSERT_NE(nullptr, rect);
    const unsigned width = static_cast<unsigned>(rect->right - rect->left);
    const unsigned height = static_cast<unsigned>(rect->bottom - rect->top);

    HostWindow host;
    ASSERT_TRUE(hosted.module->showUI(host.handle())) << test::takeLastError();
    EXPECT_EQ(std::make_pair(width, height), host.geometry());
    EXPECT_FALSE(host.children().empty());
    EXPECT_EQ((Report{9, -1, 3, static_cast<int>(width), static_cast<int>(height)}), reports.take().back());
    test::Screenshot shot;
    for (int i = 0; i < 40 && !(shot.taken() && shot.colours() > 16); ++i) {
        idle(hosted, 5);
        shot = test::screenshot(host.window(), dir.path());
    }
    ASSERT_TRUE(shot.taken());
    EXPECT_EQ(width, shot.width);
    EXPECT_GT(shot.colours(), 16u) << "the editor drew nothing";

    ASSERT_TRUE(hosted.module->closeUI(true));
    EXPECT_TRUE(host.receivedClose(true));
    EXPECT_TRUE(host.children().empty());

    // Opened again, then closed by the window manager's message.
    HostWindow second;
    ASSERT_TRUE(hosted.module->showUI(second.handle()));
    idle(hosted, 5);
    second.sendWindowManagerClose();
    ASSERT_TRUE(second.receivedClose(true));
    EXPECT_TRUE(idleUntil(hosted, [&] { return !hosted.module->isUIShown(); }));
    EXPECT_FALSE(platform::x11::X11Windows::instance().lost());
}

}  // namespace
}  // namespace orvane
