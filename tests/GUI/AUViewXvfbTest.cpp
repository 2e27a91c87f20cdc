// Audio Unit views in real X11 windows under Xvfb: the engine's generic view
// of a unit without a view of its own (drawn, its sliders setting parameters
// through the parameter API), a test component's own view (its size changes
// reported once each), each way of closing, a second open, and the
// window-to-module map.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "GUI/AUGenericView.h"
#include "GUI/AUViewWindow.h"
#include "GUI/VSTEditorWindow.h"
#include "modules/AUModule.h"
#include "platform/audiounit/AUEventListener.h"
#include "platform/x11/X11Windows.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "support/TestContext.h"
#include "support/VSTEditorFixture.h"
#include "support/X11HostWindow.h"
#include "support/XvfbServer.h"
#include "ViewIdle.h"
#include "test_au/TestView.h"

namespace orvane {
namespace {

using test::HostWindow;
using Report = test::WindowSizeRecorder::Report;

constexpr uint32_t fourCC(const char (&text)[5]) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }
constexpr unsigned kGenericWidth = AUGenericView::kSliderLeft + AUGenericView::kSliderWidth + 12 + 90;
constexpr unsigned kGenericHeight = 2 * AUGenericView::kRowHeight + 2 * AUGenericView::kMargin;

class AUViewX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::sharedXvfbServer().ready()) << "Xvfb did not start";
        for (const char* name : {"PresetSynth", "ViewSynth"})
            components.install(name);
    }

    std::unique_ptr<AUModule> open(const char (&subtype)[5], int bus = -1)
    {
        auto module = std::make_unique<AUModule>("id", fourCC("aumu"), fourCC(subtype), fourCC("Orvn"), "unit", 0, 2);
        module->setContext(&context);
        module->setSlotID(3);
        if (bus >= 0)
            module->setBusID(bus);
        EXPECT_TRUE(module->init(&context, context.getDSPInfo())) << test::takeLastError();
        return module;
    }


    static testau::TestViewReport viewReport(AUModule& module)
    {
        testau::TestViewReport report{};
        uint32_t size = sizeof(report);
        platform::AudioUnitGetProperty(module.audioUnit(), testau::kTestProperty_ViewReport, kAudioUnitScope_Global,
                                       0, &report, &size);
        return report;
    }

    // A click at (x, y) of a window, sent as the server would deliver it.
    static void click(unsigned long window, int x, int y)
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xbutton.type = ButtonPress;
        event.xbutton.window = window;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent(display, window, False, ButtonPressMask, &event);
        XCloseDisplay(display);
    }

    test::ScopedLog log;
    test::ScopedComponentFolder components;
    test::TestContext context;
    test::ScratchDir dir;
    test::WindowSizeRecorder reports;
};

// A unit without a view of its own gets the generic view: sized to its rows,
// reported, drawn, and a click on a slider sets the parameter so that its
// listeners hear the value.
TEST_F(AUViewX11, TheGenericViewDrawsAndSetsParameters)
{
    auto module = open("PrSy");
    HostWindow host;
    ASSERT_TRUE(module->showUI(host.handle())) << test::takeLastError();
    EXPECT_TRUE(module->isUIShown());
    EXPECT_TRUE(module->isUICocoa());
    EXPECT_FALSE(module->isUIComposite());
    EXPECT_EQ(auModuleForWindow(host.handle()), module.get());
    EXPECT_EQ(host.geometry(), std::make_pair(kGenericWidth, kGenericHeight));
    const std::vector<unsigned long> children = host.children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(reports.take(), (std::vector<Report>{{9, -1, 3, int(kGenericWidth), int(kGenericHeight)}}));

    test::idleViews(10);
    const test::Screenshot shot = test::screenshot(host.window(), dir.path());
    ASSERT_TRUE(shot.taken());
    EXPECT_EQ(shot.width, kGenericWidth);
    EXPECT_GE(shot.colours(), 4u);
    // Two slider tracks, the filled parts with their knobs, and the names and values.
    EXPECT_GT(shot.count(0x9A9A9A), 100u);
    EXPECT_GT(shot.count(0x2F62C8), 100u);
    EXPECT_GT(shot.count(0x101010), 50u);

    float heard = -1.0f;
    platform::AUEventListenerRef listener = nullptr;
    ASSERT_EQ(platform::AUEventListenerCreate(
                  [](void* user, void*, const platform::AudioUnitEvent*, uint64_t, float value) {
                      *static_cast<float*>(user) = value;
                  },
                  &heard, 0.1, 0.01, &listener),
              noErr);
    platform::AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_ParameterValueChange;
    event.mArgument.mParameter = {module->audioUnit(), 1, kAudioUnitScope_Global, 0};  // the second row: pitch
    ASSERT_EQ(platform::AUEventListenerAddEventType(listener, nullptr, &event), noErr);
    click(children[0], AUGenericView::kSliderLeft + AUGenericView::kSliderWidth,
          AUGenericView::kMargin + AUGenericView::kRowHeight + 12);
    EXPECT_TRUE(test::idleViewsUntil([&] { return heard >= 0.0f; }));
    EXPECT_FLOAT_EQ(heard, 2000.0f);
    float pitch = 0.0f;
    platform::AudioUnitGetParameter(module->audioUnit(), 1, kAudioUnitScope_Global, 0, &pitch);
    EXPECT_FLOAT_EQ(pitch, 2000.0f);
    platform::AUListenerDispose(listener);
    ASSERT_TRUE(module->closeUI(true));
}

// However the view closes, the module has no view afterwards, the window no
// longer maps to it and a later close fails.
TEST_F(AUViewX11, EachWayOfClosingLeavesNoView)
{
    enum class Way { WindowManager, Host, ModuleDeleted };
    // Errors of requests made before this test (a close asked for a window
    // already gone) arrive first.
    platform::x11::X11Windows& windows = platform::x11::X11Windows::instance();
    windows.sync(windows.display());
    const unsigned errorsBefore = windows.errorCount();
    for (Way way : {Way::WindowManager, Way::Host, Way::ModuleDeleted}) {
        SCOPED_TRACE(static_cast<int>(way));
        for (const char* subtype : {"PrSy", "VwSy"}) {
            SCOPED_TRACE(subtype);
            auto module = open(subtype[0] == 'P' ? "PrSy" : "VwSy");
            HostWindow host;
            ASSERT_TRUE(module->showUI(host.handle())) << test::takeLastError();
            test::idleViews(3);
            switch (way) {
            case Way::WindowManager:
                host.sendWindowManagerClose();
                ASSERT_TRUE(host.receivedClose(true));
                EXPECT_TRUE(test::idleViewsUntil([&] { return !module->isUIShown(); }));
                break;
            case Way::Host:
                ASSERT_TRUE(module->closeUI(true));
                EXPECT_TRUE(host.receivedClose(true));
                test::idleViews(3);
                break;
            case Way::ModuleDeleted:
                module.reset();
                EXPECT_TRUE(host.receivedClose(true));
                test::idleViews(3);
                break;
            }
            EXPECT_EQ(auModuleForWindow(host.handle()), nullptr);
            if (module) {
                EXPECT_FALSE(module->isUIShown());
                EXPECT_EQ(module->windowWrapper(), nullptr);
                EXPECT_FALSE(module->closeUI(true));
                EXPECT_EQ(test::takeLastError(), "UI not opened");
                if (subtype[0] == 'V') {
                    EXPECT_EQ(viewReport(*module).disposed, 1u);
                }
            }
        }
    }
    // No view is freed twice or after its window went.
    windows.sync(windows.display());
    EXPECT_EQ(windows.errorCount(), errorsBefore);
}

// Deleting a module without a view closes nothing and leaves the host's last error alone.
TEST_F(AUViewX11, AModuleWithoutAViewIsDeletedQuietly)
{
    auto module = open("PrSy");
    test::takeLastError();
    module.reset();
    EXPECT_EQ(test::takeLastError(), "");
}

// A second open while the view is open brings the same window forward; after
// a close the next open makes a new view.
TEST_F(AUViewX11, ASecondOpenKeepsTheOpenView)
{
    auto module = open("VwSy");
    HostWindow first, second;
    ASSERT_TRUE(module->showUI(first.handle()));
    EXPECT_TRUE(module->showUI(second.handle()));
    EXPECT_EQ(auModuleForWindow(first.handle()), module.get());
    EXPECT_EQ(auModuleForWindow(second.handle()), nullptr);
    EXPECT_TRUE(second.children().empty());
    EXPECT_EQ(viewReport(*module).made, 1u);

    ASSERT_TRUE(module->closeUI(true));
    ASSERT_TRUE(module->showUI(second.handle()));
    EXPECT_EQ(auModuleForWindow(second.handle()), module.get());
    EXPECT_EQ(viewReport(*module).made, 2u);
    EXPECT_EQ(viewReport(*module).disposed, 1u);
    EXPECT_EQ(second.children(), (std::vector<unsigned long>{viewReport(*module).window}));
}

// A component's own view sizes the window; a view that resizes itself is
// reported once per new size; an effect reports with code 10. A host that
// answers a report by fitting its window to the view (with a toolbar above
// it, so the view moves) gets no report again, also when it pumps the
// engine's window events inside its answer; nor does a size the host gives the
// view itself while it answers.
TEST_F(AUViewX11, AnOwnViewsSizesAreReported)
{
    struct Host {
        const char* label;
        int toolbar;  // -1: the host leaves its window as it is
        bool pumpsInside;
        unsigned maxWidth, maxHeight;  // the largest view the host gives room
    };
    const Host kinds[] = {
        {"a host that leaves its window", -1, false, 10000, 10000},
        {"a host that fits its window", 30, false, 10000, 10000},
        {"a host that fits its window and pumps events", 30, true, 10000, 10000},
        {"a host that limits the view and pumps events", 30, true, 600, 400},
    };
    for (const Host& kind : kinds) {
        SCOPED_TRACE(kind.label);
        auto module = open("VwSy", 2);
        HostWindow host;
        int answers = 0;
        if (kind.toolbar >= 0)
            reports.answer = [&](const Report& report) {
                ++answers;
                const unsigned width = std::min(static_cast<unsigned>(report.width), kind.maxWidth);
                const unsigned height = std::min(static_cast<unsigned>(report.height), kind.maxHeight);
                Display* display = XOpenDisplay(nullptr);
                ASSERT_NE(display, nullptr);
                XResizeWindow(display, host.window(), width, height + static_cast<unsigned>(kind.toolbar));
                for (unsigned long child : host.children())
                    XMoveResizeWindow(display, child, 0, kind.toolbar, width, height);
                XSync(display, False);
                XCloseDisplay(display);
                if (kind.pumpsInside)
                    test::idleViews(3);
            };
        ASSERT_TRUE(module->showUI(host.handle())) << test::takeLastError();
        EXPECT_EQ(host.children(), (std::vector<unsigned long>{viewReport(*module).window}));
        test::idleViews(10);
        EXPECT_EQ(reports.take(), (std::vector<Report>{{10, 2, 3, 320, 200}}));

        const testau::TestViewSize size{640, 480};
        ASSERT_EQ(platform::AudioUnitSetProperty(module->audioUnit(), testau::kTestProperty_ResizeView,
                                                 kAudioUnitScope_Global, 0, &size, sizeof(size)),
                  noErr);
        std::vector<Report> seen;
        EXPECT_TRUE(test::idleViewsUntil([&] {
            for (const Report& report : reports.take())
                seen.push_back(report);
            return !seen.empty();
        }));
        test::idleViews(10);
        for (const Report& report : reports.take())
            seen.push_back(report);
        EXPECT_EQ(seen, (std::vector<Report>{{10, 2, 3, 640, 480}}));
        EXPECT_GT(viewReport(*module).idles, 0u);
        if (kind.toolbar >= 0) {
            EXPECT_EQ(host.geometry(), std::make_pair(std::min(640u, kind.maxWidth),
                                                      std::min(480u, kind.maxHeight) + kind.toolbar));
        } else {
            EXPECT_EQ(host.geometry(), std::make_pair(testau::kTestViewWidth, testau::kTestViewHeight));
        }
        EXPECT_EQ(answers, kind.toolbar >= 0 ? 2 : 0);
        reports.answer = nullptr;
    }
}

}  // namespace
}  // namespace orvane
