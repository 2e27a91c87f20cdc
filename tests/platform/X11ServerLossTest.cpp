#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "platform/x11/X11Windows.h"
#include "support/ScopedLog.h"
#include "support/XvfbServer.h"

using orvane::platform::x11::X11Windows;

namespace {

// The server going away ends the engine's use of it, and nothing else: the
// process goes on (a program of its own, since the connection stays lost).
TEST(X11ServerLoss, TheProcessOutlivesItsServer)
{
    orvane::test::ScopedLog log;
    orvane::test::XvfbServer server;
    ASSERT_TRUE(server.ready());
    X11Windows& windows = X11Windows::instance();
    auto* display = static_cast<Display*>(windows.display());
    ASSERT_NE(nullptr, display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    int closed = 0;
    windows.watch(window, [&] { ++closed; });

    server.kill();
    for (int i = 0; i < 50 && !windows.lost(); ++i) {
        windows.pumpEvents();
        windows.setSize(window, 20, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(windows.lost());
    windows.pumpEvents();
    windows.show(window);
    windows.askToClose(window);
    EXPECT_EQ(nullptr, windows.display());
    EXPECT_EQ(0u, windows.watch(window, [] {}));
    EXPECT_EQ(0, closed);
    EXPECT_TRUE(log.contains('E', "X11: the connection to the X server is lost"));
}

}  // namespace
