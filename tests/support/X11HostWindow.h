#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// The host's side of an editor window: a connection of its own and a mapped
// top-level window that takes part in WM_DELETE_WINDOW, as an application
// window does. A window manager's close message reaches this connection, the
// window's creator; the host then closes the window itself.
class HostWindow {
public:
    HostWindow(unsigned width = 200, unsigned height = 100);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long window() const { return _window; }
    // The window as the engine's opcodes take it.
    void* handle() const { return reinterpret_cast<void*>(_window); }
    std::pair<unsigned, unsigned> geometry();
    // The windows inside it.
    std::vector<unsigned long> children();
    void destroy();

    // Whether WM_DELETE_WINDOW reached the host within a few seconds; with
    // closeIt, the host then destroys its window, as applications do.
    bool receivedClose(bool closeIt = false);
    // A window manager's close message, sent from a connection of its own to
    // the window's creator (this host), as window managers send it.
    void sendWindowManagerClose();
    // The same message sent to every client that watches the window.
    void broadcastClose();

private:
    void* _display;
    unsigned long _protocols, _delete;
    unsigned long _window;
};

// An RGB picture of a window taken with xwd and read back through xwdtopnm.
struct Screenshot {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3 bytes
    bool taken() const { return width > 0 && height > 0; }
    unsigned long pixel(unsigned x, unsigned y) const;
    // The number of pixels of a colour (0xRRGGBB) and of distinct colours.
    size_t count(unsigned long colour) const;
    size_t colours() const;
};
Screenshot screenshot(unsigned long window, const std::string& scratchFolder);

}  // namespace orvane::test
