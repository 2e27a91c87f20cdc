// Plug-in editors through the export under Xvfb: the instrument and effect
// editor opcodes with the host's X11 windows, the host told each size, and
// the idle opcode noticing a window the window manager closed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ExportPlaying.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"
#include "support/X11HostWindow.h"
#include "support/XvfbServer.h"

using orvane::test::HostWindow;
using orvane::test::TestHost;

namespace {

// Opens plug-in editors inside real X11 windows and checks the engine's answers against what the
// windows show. The fixture puts two test plug-ins in a folder, loads the engine, turns VST
// support on and initialises it; each test then looks up a plug-in's id, adds it, shows its editor
// and closes it. Recorded callbacks are cleared just before a show, so the sizes read afterwards
// belong to that call. Changes that the engine makes at idle are awaited by running the idle
// opcode in a bounded loop.
const std::string kInstrument = "ExEditor-editor-synth-id5001";
const std::string kEffect = "ExFx-editorrect-effect-id5002";

class VSTEditorOpcodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no window is opened without a
        // display.
        ASSERT_TRUE(orvane::test::sharedXvfbServer().ready()) << "Xvfb did not start";
        // The file is the name plus ".so"; the bare name is what idOf later looks for, so both
        // must come from one constant.
        orvane::test::installTestVST(plugins.root(), kInstrument + ".so");
        orvane::test::installTestVST(plugins.root(), kEffect + ".so");
        host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
        ASSERT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
        ASSERT_EQ(host->initialize(), 0);
    }
    OVPluginUniqueID idOf(const std::string& name)
    {
        return orvane::test::scannedPluginId(*host, kOV_Engine_VST_List, name);
    }
    // A failed call is reported by the EXPECT and yields the initial false, so a test expecting
    // false still fails.
    bool flag(int opcode, int i1, int i2 = 0)
    {
        bool value = false;
        EXPECT_EQ(host->call(opcode, &value, nullptr, i1, i2), 0);
        return value;
    }
    // Idle opcodes 20 ms apart until done or a few seconds went by.
    template <typename F>
    bool idleUntil(F done)
    {
        // 250 rounds of 20 ms make about five seconds. The condition is tested before each idle,
        // so one that already holds costs none.
        for (int i = 0; i < 250 && !done(); ++i) {
            host->call(kOV_Engine_Idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Asked once more because the loop ends after the last idle without testing its effect;
        // done must therefore bear repeated calls.
        return done();
    }

    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
    // Declared last, so it is destroyed first, while the home and plug-in folder objects still
    // exist.
    std::unique_ptr<TestHost> host;
};

TEST_F(VSTEditorOpcodes, AnInstrumentEditorOpensDrawsAndEndsWithItsWindow)
{
    OVPluginUniqueID id = idOf(kInstrument);
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &id, nullptr, 2), 0) << host->lastError();
    EXPECT_TRUE(flag(kOV_Engine_Instrument_GUI_NeedCocoa, 2));
    EXPECT_TRUE(flag(kOV_Engine_Instrument_GUI_NeedCompositing, 2));
    EXPECT_FALSE(flag(kOV_Engine_Instrument_GUI_IsShown, 2));

    {
        HostWindow window;
        host->clearCallbacks();
        ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_Show, window.handle(), nullptr, 2), 0) << host->lastError();
        EXPECT_TRUE(flag(kOV_Engine_Instrument_GUI_IsShown, 2));
        // Only the last report is compared, so earlier sizes during the show are allowed. The
        // empty check must come before back().
        const auto sizes = host->callbacksWithCode(kOV_Host_InstrumentWindowSizeChanged);
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(2, sizes.back().i1);
        EXPECT_EQ(320, sizes.back().i2);
        EXPECT_EQ(200, sizes.back().i3);
        EXPECT_EQ(std::make_pair(320u, 200u), window.geometry());
        ASSERT_EQ(1u, window.children().size());

        // The editor draws at its idle, which the idle opcode runs.
        orvane::test::Screenshot shot;
        // Up to 50 rounds, about a second. taken() is tested before count(), and the loop ends
        // once over 32000 of the 64000 pixels have the fill colour.
        for (int i = 0; i < 50 && !(shot.taken() && shot.count(0x3366cc) > 320u * 200u / 2); ++i) {
            host->call(kOV_Engine_Idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shot = orvane::test::screenshot(window.window(), home.root());
        }
        EXPECT_GT(shot.count(0x3366cc), 320u * 200u / 2);
        // More than 3200 white pixels, so a plain filled rectangle is not enough.
        EXPECT_GT(shot.count(0xffffff), 320u * 200u / 20);

        // The user closes the window; the host closes it; the engine notices at idle.
        window.sendWindowManagerClose();
        ASSERT_TRUE(window.receivedClose(true));
        EXPECT_TRUE(idleUntil([&] { return !flag(kOV_Engine_Instrument_GUI_IsShown, 2); }));
        // The engine has already let go of the window, so there is nothing left to close and the
        // call fails with a text.
        EXPECT_EQ(host->call(kOV_Engine_Instrument_GUI_Close, nullptr, nullptr, 2), 1);
        EXPECT_EQ(host->lastError(), "No window");
    }

    // The first window object is gone by now; showing again proves the slot can take a new window
    // after the old one was closed from outside.
    HostWindow second;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_Show, second.handle(), nullptr, 2), 0) << host->lastError();
    EXPECT_EQ(1u, second.children().size());
    ASSERT_EQ(host->call(kOV_Engine_Instrument_GUI_Close, nullptr, nullptr, 2), 0) << host->lastError();
    // Here the engine starts the close, and the host window is told of it.
    EXPECT_TRUE(second.receivedClose(true));
    EXPECT_FALSE(flag(kOV_Engine_Instrument_GUI_IsShown, 2));
}

TEST_F(VSTEditorOpcodes, AnEffectEditorReportsItsSizeWithItsStripPosition)
{
    OVPluginUniqueID id = idOf(kEffect);
    ASSERT_EQ(host->call(kOV_Engine_Effect_Add, &id, nullptr, -1, 1), 0) << host->lastError();
    HostWindow window;
    host->clearCallbacks();
    ASSERT_EQ(host->call(kOV_Engine_Effect_GUI_Show, window.handle(), nullptr, -1, 1), 0) << host->lastError();
    EXPECT_TRUE(flag(kOV_Engine_Effect_GUI_IsShown, -1, 1));
    const auto sizes = host->callbacksWithCode(kOV_Host_EffectWindowSizeChanged);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(-1, sizes.back().i1);
    EXPECT_EQ(1, sizes.back().i2);
    // The strip and position take up i1 and i2, so the size comes in width and height, unlike the
    // instrument callback's i2 and i3.
    EXPECT_EQ(320, sizes.back().width);
    EXPECT_EQ(200, sizes.back().height);
    EXPECT_EQ(std::make_pair(320u, 200u), window.geometry());

    EXPECT_EQ(host->call(kOV_Engine_Effect_GUI_Close, nullptr, nullptr, -1, 1), 0);
    EXPECT_TRUE(window.receivedClose(true));

    // A window that is not one is refused before the plug-in sees it.
    EXPECT_EQ(host->call(kOV_Engine_Effect_GUI_Show, reinterpret_cast<void*>(0x7ffff01), nullptr, -1, 1), 1);
    EXPECT_EQ(host->lastError(), "The editor's window is not a window");
    // A refused show must not leave the editor marked as shown.
    EXPECT_FALSE(flag(kOV_Engine_Effect_GUI_IsShown, -1, 1));
}

}  // namespace
