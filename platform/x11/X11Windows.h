#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The engine's own connection to the X server and what it does with the
// windows hosts hand it: size, show, ask to close (WM_DELETE_WINDOW, as a
// window manager would) and watch for their end (DestroyNotify, or a
// WM_DELETE_WINDOW that reaches the engine). The connection opens on first use
// from $DISPLAY (tried again at later uses while it cannot) and stays open for
// the life of the process, since plug-in editors are handed it. A component's
// view gets a connection of its own instead (openConnection). An X error
// handler logs and never exits; an I/O error (the server gone) logs, and the
// connection is then given up without taking the process down.
//
// Threads:
// - the host's thread opens the connection, watches windows and pumps events
//   (inside the idle opcode); watch callbacks run there, inside pumpEvents;
// - a window may be sized from a plug-in's own thread (its size request);
//   Xlib 1.8 locks each connection, and the watch list has a lock of its own.
namespace orvane::platform::x11 {

using WindowId = unsigned long;  // an X11 Window
using WatchId = std::uint64_t;
using ListenId = std::uint64_t;

class X11Windows {
public:
    static X11Windows& instance();

    // The connection (an Xlib Display*), opening it when needed; null without
    // a server or after the server went away.
    void* display();

    // Each does nothing without a connection or for window 0.
    void setSize(WindowId window, int width, int height);
    // {width, height} of the window, {0, 0} when it cannot be read.
    std::pair<int, int> size(WindowId window);
    void show(WindowId window);
    // Sends the window WM_DELETE_WINDOW, as a window manager does when the
    // user closes it; its owner closes it.
    void askToClose(WindowId window);

    // Calls closed once, on the host's thread inside pumpEvents, when the
    // window is destroyed or the engine is sent WM_DELETE_WINDOW for it; the
    // watch ends then. 0 when there is no connection.
    WatchId watch(WindowId window, std::function<void()> closed);
    // Ends a watch; nothing for one that already ended.
    void unwatch(WatchId id);
    // Calls handler with each event (an XEvent*) of the window inside
    // pumpEvents, for windows the engine draws or follows; the event mask is
    // added to what this connection already selects on the window. 0 when
    // there is no connection.
    ListenId listen(WindowId window, long eventMask, std::function<void(const void*)> handler);
    // Ends a listen; a handler may end its own.
    void unlisten(ListenId id);

    // A connection of its own for a component's view, to the server of the engine's connection;
    // null without a server. Its errors are logged like those of the engine's connection, and the
    // loss of the server never ends the process. The engine never reads its events.
    void* openConnection();
    // Returns once the server has handled every request made on the connection.
    void sync(void* connection);
    // Closes it; the windows still made on it go with it.
    void closeConnection(void* connection);

    // Delivers the events waiting on the connection; never blocks.
    void pumpEvents();

    // Whether the I/O error handler ran: the connection is then unusable.
    bool lost() const;
    // Errors the handler saw (for tests).
    unsigned errorCount() const;

private:
    X11Windows() = default;
    void* connection();  // the display without opening it; null when lost
    void deliver(const void* xevent);

    mutable std::mutex _lock;
    void* _display = nullptr;
    bool _openFailed = false;  // logged once
    unsigned long _deleteAtom = 0;
    unsigned long _protocolsAtom = 0;
    struct Watch {
        WindowId window;
        unsigned long since;  // the request serial the watch began with
        std::function<void()> closed;
    };
    std::map<WatchId, Watch> _watches;
    WatchId _nextWatch = 1;
    struct Listener {
        WindowId window;
        std::shared_ptr<std::function<void(const void*)>> handler;
    };
    std::map<ListenId, Listener> _listeners;
    ListenId _nextListen = 1;
};

}  // namespace orvane::platform::x11
