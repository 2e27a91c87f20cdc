/*
 * Plays the application's side of an X11 editor window: it maps a top-level window, asks the
 * server for its size and children, sends it close messages and takes pictures of it. Close
 * messages travel through the server even when the window's own connection sends them, and
 * receivedClose polls that connection's queue for them. Pictures come from two external programs
 * run one after the other, with their output kept in a scratch folder; a picture that fails comes
 * back with zero size.
 */
#include "support/X11HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvane::test {

namespace {

Display* asDisplay(void* display)
{
    return static_cast<Display*>(display);
}

// A busy server may refuse a connection for a moment (EAGAIN).
Display* connect(const std::string& who)
{
    Display* display = XOpenDisplay(nullptr);
    // Up to 100 more tries, 20 ms apart, give the server about two seconds before this throws.
    for (int i = 0; !display && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display = XOpenDisplay(nullptr);
    }
    if (!display)
        throw std::runtime_error(who + " cannot connect to the X server");
    return display;
}

XEvent deleteMessage(Window window, Atom protocols, Atom deleteWindow)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    // Format 32 makes Xlib take the payload from data.l, whose elements are longs even where a
    // long has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    return event;
}

// Runs a program with its standard output into a file; true when it ended with 0.
bool run(std::vector<std::string> args, const std::string& output)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // posix_spawnp needs a null at the end of argv. The other pointers lead into args, which must
    // stay unchanged until the program is spawned.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A program that cannot start, dies from a signal or returns another status counts as failed.
    // The wait has no time limit.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

HostWindow::HostWindow(unsigned width, unsigned height)
{
    Display* display = connect("the test host");
    _display = display;
    _protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    _delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    _window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    Atom deleteWindow = _delete;
    // Taking part in this protocol makes a window manager ask with a message instead of cutting
    // the client's connection.
    XSetWMProtocols(display, _window, &deleteWindow, 1);
    XMapWindow(display, _window);
    XSync(display, False);
}

HostWindow::~HostWindow()
{
    // destroy() sets _window to 0, so a window that is already gone is not destroyed again.
    if (_window)
        XDestroyWindow(asDisplay(_display), _window);
    XCloseDisplay(asDisplay(_display));
}

std::pair<unsigned, unsigned> HostWindow::geometry()
{
    XSync(asDisplay(_display), False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(asDisplay(_display), _window, &attributes);
    return {static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)};
}

std::vector<unsigned long> HostWindow::children()
{
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> out;
    XSync(asDisplay(_display), False);
    // A window without children gives a null list and a count of 0: the result stays empty and
    // there is nothing to free.
    if (XQueryTree(asDisplay(_display), _window, &root, &parent, &list, &count)) {
        out.assign(list, list + count);
        if (list)
            XFree(list);
    }
    return out;
}

void HostWindow::destroy()
{
    XDestroyWindow(asDisplay(_display), _window);
    XSync(asDisplay(_display), False);
    _window = 0;
}

bool HostWindow::receivedClose(bool closeIt)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks on an empty queue, so it runs only while events are pending; otherwise
        // the deadline could not end the wait. Events that do not match are consumed and dropped.
        while (XPending(asDisplay(_display)) > 0) {
            XEvent event;
            XNextEvent(asDisplay(_display), &event);
            if (event.type == ClientMessage && event.xclient.message_type == _protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == _delete) {
                if (closeIt)
                    destroy();
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void HostWindow::sendWindowManagerClose()
{
    Display* manager = connect("the test window manager");
    XEvent event = deleteMessage(_window, _protocols, _delete);
    // With an empty event mask the server delivers to the client that created the window, whatever
    // that client selected, so the message reaches _display although another connection sends it.
    XSendEvent(manager, _window, False, NoEventMask, &event);
    XSync(manager, False);
    XCloseDisplay(manager);
}

void HostWindow::broadcastClose()
{
    XEvent event = deleteMessage(_window, _protocols, _delete);
    // With this mask the message goes to the clients that selected structure events on the window.
    // This class selects none on its own connection, so receivedClose does not see it.
    XSendEvent(asDisplay(_display), _window, False, StructureNotifyMask, &event);
    XSync(asDisplay(_display), False);
}

unsigned long Screenshot::pixel(unsigned x, unsigned y) const
{
    // Rows follow each other without padding, three bytes a pixel: with width 10, x 2 and y 1
    // start at (1 * 10 + 2) * 3 = 36. x must be below width and y below height. Bytes 255, 128, 0
    // give 0xFF8000.
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return (static_cast<unsigned long>(rgb[at]) << 16) | (static_cast<unsigned long>(rgb[at + 1]) << 8) | rgb[at + 2];
}

size_t Screenshot::count(unsigned long colour) const
{
    size_t n = 0;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            n += pixel(x, y) == colour;
    return n;
}

size_t Screenshot::colours() const
{
    std::set<unsigned long> seen;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            seen.insert(pixel(x, y));
    return seen.size();
}

Screenshot screenshot(unsigned long window, const std::string& scratchFolder)
{
    Screenshot shot;
    const std::string xwdFile = scratchFolder + "/shot.xwd";
    const std::string ppmFile = scratchFolder + "/shot.ppm";
    if (!run({"xwd", "-silent", "-id", std::to_string(window)}, xwdFile) || !run({"xwdtopnm", xwdFile}, ppmFile))
        return shot;
    std::ifstream in(ppmFile, std::ios::binary);
    std::string magic;
    unsigned maximum = 0;
    in >> magic >> shot.width >> shot.height >> maximum;
    // Exactly one whitespace byte separates the maximum from the pixels. Skipping more could
    // swallow pixel bytes that happen to equal a space or newline.
    in.get();
    // Only binary RGB with one byte per channel fits the layout pixel() reads. Zeroing the size
    // makes taken() false.
    if (magic != "P6" || maximum != 255) {
        shot.width = shot.height = 0;
        return shot;
    }
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
    // A file shorter than its header promises sets the stream's fail state, and the partial
    // picture is rejected.
    if (!in)
        shot.width = shot.height = 0;
    return shot;
}

}  // namespace orvane::test
