#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/x11/X11Windows.h"
#include "support/ScopedLog.h"
#include "support/XvfbServer.h"

using orvane::platform::x11::X11Windows;
using orvane::test::ScopedLog;
using orvane::test::XvfbServer;

namespace {

// The host's side: its own connection and a top-level window that takes part
// in WM_DELETE_WINDOW, as an application window does.
class HostWindow {
public:
    HostWindow()
    {
        _display = XOpenDisplay(nullptr);
        _protocols = XInternAtom(_display, "WM_PROTOCOLS", False);
        _delete = XInternAtom(_display, "WM_DELETE_WINDOW", False);
        _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 200, 100, 0, 0, 0);
        XSetWMProtocols(_display, _window, &_delete, 1);
        XMapWindow(_display, _window);
        XSync(_display, False);
    }
    ~HostWindow()
    {
        if (_window)
            XDestroyWindow(_display, _window);
        XCloseDisplay(_display);
    }
    Window window() const { return _window; }
    std::pair<unsigned, unsigned> geometry()
    {
        XSync(_display, False);
        XWindowAttributes attributes{};
        XGetWindowAttributes(_display, _window, &attributes);
        return {static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)};
    }
    void destroy()
    {
        XDestroyWindow(_display, _window);
        XSync(_display, False);
        _window = 0;
    }
    // Whether WM_DELETE_WINDOW reached the host within a few seconds.
    bool receivedClose()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(_display) > 0) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == _protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == _delete)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A window manager's close message sent to every client that watches the window.
    void broadcastClose()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = _window;
        event.xclient.message_type = _protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(_delete);
        XSendEvent(_display, _window, False, StructureNotifyMask, &event);
        XSync(_display, False);
    }

private:
    Display* _display;
    Atom _protocols, _delete;
    Window _window;
};

// Pumps until the condition holds or a few seconds went by.
template <typename F>
bool pumpUntil(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        X11Windows::instance().pumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class X11WindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { ASSERT_TRUE(server->ready()) << "Xvfb did not start"; }
    static std::unique_ptr<XvfbServer> server;
};
std::unique_ptr<XvfbServer> X11WindowsTest::server;

TEST_F(X11WindowsTest, SizesShowsAndAsksTheOwnerToClose)
{
    X11Windows& windows = X11Windows::instance();
    ASSERT_NE(nullptr, windows.display());
    HostWindow host;
    windows.setSize(host.window(), 400, 300);
    EXPECT_EQ(std::make_pair(400u, 300u), host.geometry());
    EXPECT_EQ(std::make_pair(400, 300), windows.size(host.window()));
    for (auto [w, h] : {std::pair{0, 300}, {400, 0}, {-5, 200}, {300, -1}}) {
        windows.setSize(host.window(), w, h);
        EXPECT_EQ(std::make_pair(400u, 300u), host.geometry()) << w << "x" << h;
    }
    windows.show(host.window());
    windows.askToClose(host.window());
    EXPECT_TRUE(host.receivedClose());
}

TEST_F(X11WindowsTest, AWatchEndsOnceWhenTheWindowGoesOrIsToldToClose)
{
    X11Windows& windows = X11Windows::instance();
    {
        HostWindow host;
        int closed = 0;
        ASSERT_NE(0u, windows.watch(host.window(), [&] { ++closed; }));
        host.destroy();
        EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
        windows.pumpEvents();
        EXPECT_EQ(1, closed);
    }
    {
        HostWindow host;
        int closed = 0;
        windows.watch(host.window(), [&] { ++closed; });
        host.broadcastClose();
        EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
        host.destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows.pumpEvents();
        EXPECT_EQ(1, closed);
    }
    {
        HostWindow host;
        int closed = 0;
        const auto id = windows.watch(host.window(), [&] { ++closed; });
        windows.unwatch(id);
        windows.unwatch(id);
        host.destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windows.pumpEvents();
        EXPECT_EQ(0, closed);
    }
}

TEST_F(X11WindowsTest, ACallbackMayWatchAgainInsideThePump)
{
    X11Windows& windows = X11Windows::instance();
    HostWindow first, second;
    int closed = 0;
    windows.watch(first.window(), [&] {
        ++closed;
        windows.watch(second.window(), [&] { ++closed; });
    });
    first.destroy();
    EXPECT_TRUE(pumpUntil([&] { return closed == 1; }));
    second.destroy();
    EXPECT_TRUE(pumpUntil([&] { return closed == 2; }));
}

TEST_F(X11WindowsTest, ABadWindowIsLoggedAndTheProcessGoesOn)
{
    ScopedLog log;
    X11Windows& windows = X11Windows::instance();
    const unsigned before = windows.errorCount();
    const unsigned long unknown = 0x7ffff01;
    EXPECT_EQ(std::make_pair(0, 0), windows.size(unknown));
    windows.setSize(unknown, 10, 10);
    windows.watch(unknown, [] {});
    windows.pumpEvents();
    EXPECT_GT(windows.errorCount(), before);
    EXPECT_TRUE(log.contains('E', "X11 error: BadWindow"));
    EXPECT_FALSE(windows.lost());
}

}  // namespace
