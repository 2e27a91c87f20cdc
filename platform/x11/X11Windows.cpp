#include "platform/x11/X11Windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include "base/ConsoleLoggerMacro.h"

namespace orvane::platform::x11 {
namespace {

constexpr int kMaxSide = 32767;  // X window sides are 16-bit

std::atomic<bool> g_lost{false};
std::atomic<unsigned> g_errors{0};

int logError(Display* display, XErrorEvent* error)
{
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text - 1);
    g_errors.fetch_add(1);
    ORV_LOG_E("X11 error: " << text << " (request " << static_cast<int>(error->request_code) << "."
                            << static_cast<int>(error->minor_code) << ", resource " << error->resourceid << ")");
    return 0;
}

std::atomic<Display*> g_ours{nullptr};
XIOErrorHandler g_previousIOHandler = nullptr;

// The connections the engine opened for views.
std::mutex g_viewConnectionsLock;
std::set<Display*> g_viewConnections;

bool isViewConnection(Display* display)
{
    std::lock_guard<std::mutex> guard(g_viewConnectionsLock);
    return g_viewConnections.count(display) != 0;
}

// Called instead of exit() once an I/O error was reported on our connection.
void giveUpConnection(Display*, void*)
{
    if (!g_lost.exchange(true))
        ORV_LOG_E("X11: the connection to the X server is lost; editor windows are no longer served");
}

// The same for a view's connection: only that view loses its server.
void giveUpViewConnection(Display*, void*)
{
    ORV_LOG_E("X11: a view's connection to the X server is lost");
}

// Xlib's default I/O error handler exits the process; for our connections this
// one logs and returns, so that the exit handler set on them runs. Other
// connections (the host's, a plug-in's) keep the handler they had.
int onIOError(Display* display)
{
    if (display == g_ours.load()) {
        giveUpConnection(display, nullptr);
        return 0;
    }
    if (isViewConnection(display))
        return 0;
    return g_previousIOHandler ? g_previousIOHandler(display) : 0;
}

Display* asDisplay(void* display)
{
    return static_cast<Display*>(display);
}

}  // namespace

X11Windows& X11Windows::instance()
{
    static X11Windows windows;
    return windows;
}

void* X11Windows::display()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (!_display && !g_lost.load()) {
        // A server that refuses a connection for a moment is asked again at the next use.
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            if (!_openFailed)
                ORV_LOG_E("X11: cannot open the display \"" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
                                                            << "\"");
            _openFailed = true;
            return nullptr;
        }
        g_ours = display;
        XSetErrorHandler(&logError);
        g_previousIOHandler = XSetIOErrorHandler(&onIOError);
        XSetIOErrorExitHandler(display, &giveUpConnection, nullptr);
        _protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
        _deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        _display = display;
        ORV_LOG_I("X11: display \"" << DisplayString(display) << "\" opened");
    }
    return g_lost.load() ? nullptr : _display;
}

void* X11Windows::connection()
{
    std::lock_guard<std::mutex> guard(_lock);
    return g_lost.load() ? nullptr : _display;
}

bool X11Windows::lost() const
{
    return g_lost.load();
}

unsigned X11Windows::errorCount() const
{
    return g_errors.load();
}

void* X11Windows::openConnection()
{
    // The engine's connection comes first: it installs the error handlers and names the server.
    Display* ours = asDisplay(display());
    if (!ours)
        return nullptr;
    Display* connection = XOpenDisplay(DisplayString(ours));
    if (!connection) {
        ORV_LOG_E("X11: cannot open a connection for a view");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_viewConnectionsLock);
        g_viewConnections.insert(connection);
    }
    XSetIOErrorExitHandler(connection, &giveUpViewConnection, nullptr);
    return connection;
}

void X11Windows::sync(void* connection)
{
    if (connection)
        XSync(asDisplay(connection), False);
}

void X11Windows::closeConnection(void* connection)
{
    if (!connection)
        return;
    XCloseDisplay(asDisplay(connection));
    std::lock_guard<std::mutex> guard(g_viewConnectionsLock);
    g_viewConnections.erase(asDisplay(connection));
}

void X11Windows::setSize(WindowId window, int width, int height)
{
    Display* display = asDisplay(this->display());
    if (!display || !window || width <= 0 || height <= 0)
        return;
    XResizeWindow(display, window, static_cast<unsigned>(std::min(width, kMaxSide)),
                  static_cast<unsigned>(std::min(height, kMaxSide)));
    // Done before the host is told the size and asks the window for it.
    XSync(display, False);
}

std::pair<int, int> X11Windows::size(WindowId window)
{
    Display* display = asDisplay(this->display());
    XWindowAttributes attributes{};
    if (!display || !window || !XGetWindowAttributes(display, window, &attributes))
        return {0, 0};
    return {attributes.width, attributes.height};
}

void X11Windows::show(WindowId window)
{
    Display* display = asDisplay(this->display());
    if (!display || !window)
        return;
    XMapRaised(display, window);
    XFlush(display);
}

void X11Windows::askToClose(WindowId window)
{
    Display* display = asDisplay(this->display());
    if (!display || !window)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = _protocolsAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(_deleteAtom);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

WatchId X11Windows::watch(WindowId window, std::function<void()> closed)
{
    Display* display = asDisplay(this->display());
    if (!display || !window)
        return 0;
    // Events the server made before this request concern an earlier window
    // that had the same id (hosts reopen editor windows quickly): they end
    // only the watches that were made before them.
    const unsigned long since = NextRequest(display);
    XSelectInput(display, window, StructureNotifyMask);
    // Applied before the caller goes on, so no end of the window is missed.
    XSync(display, False);
    std::lock_guard<std::mutex> guard(_lock);
    const WatchId id = _nextWatch++;
    _watches.emplace(id, Watch{window, since, std::move(closed)});
    return id;
}

void X11Windows::unwatch(WatchId id)
{
    std::lock_guard<std::mutex> guard(_lock);
    _watches.erase(id);
}

ListenId X11Windows::listen(WindowId window, long eventMask, std::function<void(const void*)> handler)
{
    Display* display = asDisplay(this->display());
    if (!display || !window)
        return 0;
    XWindowAttributes attributes{};
    const long selected = XGetWindowAttributes(display, window, &attributes) ? attributes.your_event_mask : 0;
    XSelectInput(display, window, selected | eventMask);
    XSync(display, False);
    std::lock_guard<std::mutex> guard(_lock);
    const ListenId id = _nextListen++;
    _listeners.emplace(id, Listener{window, std::make_shared<std::function<void(const void*)>>(std::move(handler))});
    return id;
}

void X11Windows::unlisten(ListenId id)
{
    std::lock_guard<std::mutex> guard(_lock);
    _listeners.erase(id);
}

void X11Windows::deliver(const void* xevent)
{
    const auto* event = static_cast<const XEvent*>(xevent);
    std::vector<std::shared_ptr<std::function<void(const void*)>>> handlers;
    {
        std::lock_guard<std::mutex> guard(_lock);
        for (const auto& [id, listener] : _listeners)
            if (listener.window == event->xany.window)
                handlers.push_back(listener.handler);
    }
    // A handler held here outlives an unlisten it makes of itself.
    for (const auto& handler : handlers)
        (*handler)(xevent);
}

void X11Windows::pumpEvents()
{
    Display* display = asDisplay(connection());
    if (!display)
        return;
    while (!g_lost.load() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        deliver(&event);
        WindowId window = 0;
        if (event.type == DestroyNotify && event.xdestroywindow.event == event.xdestroywindow.window)
            window = event.xdestroywindow.window;
        else if (event.type == ClientMessage && event.xclient.message_type == _protocolsAtom &&
                 static_cast<unsigned long>(event.xclient.data.l[0]) == _deleteAtom)
            window = event.xclient.window;
        if (!window)
            continue;
        // Each watch of the window ends before its callback runs, so a
        // callback may watch or unwatch freely.
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard<std::mutex> guard(_lock);
            for (auto it = _watches.begin(); it != _watches.end();) {
                if (it->second.window == window && event.xany.serial >= it->second.since) {
                    callbacks.push_back(std::move(it->second.closed));
                    it = _watches.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& closed : callbacks)
            closed();
    }
}

}  // namespace orvane::platform::x11
