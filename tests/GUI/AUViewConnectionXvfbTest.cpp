// A component's own view made from the component header alone (the
// header-only test unit) under Xvfb: it draws on the connection the engine
// gives it, reads its own Expose and button events there at its idle, and the
// engine still follows its size from its own connection.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "GUI/AUViewWindow.h"
#include "GUI/VSTEditorWindow.h"
#include "modules/AUModule.h"
#include "platform/audiounit/AUEventListener.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "support/TestContext.h"
#include "support/VSTEditorFixture.h"
#include "support/X11HostWindow.h"
#include "support/XvfbServer.h"
#include "ViewIdle.h"
#include "test_au/HeaderOnlyUnit.h"

namespace orvane {
namespace {

using Report = test::WindowSizeRecorder::Report;

constexpr int kBus = 2;
constexpr int kPosition = 1;

class AUViewConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::sharedXvfbServer().ready()) << "Xvfb did not start";
        components.install("HeaderOnlyUnit");
        module = std::make_unique<AUModule>("id", OV_FOUR_CC('a', 'u', 'f', 'x'), OV_FOUR_CC('H', 'd', 'r', '1'),
                                            OV_FOUR_CC('O', 'r', 'v', 'n'), "header only", 2, 2);
        module->setContext(&context);
        module->setBusID(kBus);
        module->setSlotID(kPosition);
        ASSERT_TRUE(module->init(&context, context.getDSPInfo())) << test::takeLastError();
    }


    HeaderOnlyReport report()
    {
        HeaderOnlyReport answer{};
        uint32_t size = sizeof(answer);
        EXPECT_EQ(platform::AudioUnitGetProperty(module->audioUnit(), kHeaderOnlyProperty_Report,
                                                 kAudioUnitScope_Global, 0, &answer, &size),
                  noErr);
        return answer;
    }

    test::ScopedLog log;
    test::ScopedComponentFolder components;
    test::TestContext context;
    test::WindowSizeRecorder reports;
    std::unique_ptr<AUModule> module;
};

TEST_F(AUViewConnection, TheViewReadsItsOwnEventsOnItsOwnConnection)
{
    test::HostWindow host;
    ASSERT_TRUE(module->showUI(host.handle())) << test::takeLastError();
    const unsigned long view = report().window;
    ASSERT_NE(view, 0u);
    EXPECT_EQ(report().viewsMade, 1u);
    EXPECT_EQ(host.geometry(), std::make_pair(kHeaderOnlyViewWidth, kHeaderOnlyViewHeight));
    EXPECT_EQ(reports.take(), (std::vector<Report>{{10, kBus, kPosition, int(kHeaderOnlyViewWidth),
                                                    int(kHeaderOnlyViewHeight)}}));
    // The first map exposes the view.
    ASSERT_TRUE(test::idleViewsUntil([&] { return report().exposes >= 1; }));

    // Exposures the server makes and a click sent as a server delivers it, from a client of its own.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const uint32_t exposed = report().exposes;
    XClearArea(other, view, 0, 0, 0, 0, True);
    XClearArea(other, view, 10, 10, 20, 20, True);
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = view;
        event.xbutton.x = 12;
        event.xbutton.y = 8;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent(other, view, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XFlush(other);
    EXPECT_TRUE(test::idleViewsUntil([&] { return report().buttons == 2 && report().exposes == exposed + 2; }))
        << report().buttons << " buttons, " << report().exposes - exposed << " exposures";

    // The engine follows the view's size from its own connection.
    XResizeWindow(other, view, 300, 150);
    XFlush(other);
    std::vector<Report> resized;
    EXPECT_TRUE(test::idleViewsUntil([&] {
        for (const Report& told : reports.take())
            resized.push_back(told);
        return !resized.empty();
    }));
    EXPECT_EQ(resized, (std::vector<Report>{{10, kBus, kPosition, 300, 150}}));
    XCloseDisplay(other);

    ASSERT_TRUE(module->closeUI(true));
    EXPECT_EQ(report().viewsDisposed, 1u);
    EXPECT_EQ(report().window, 0u);
}

}  // namespace
}  // namespace orvane
