/*
 * Opens a child window in the host's window over its own X connection, paints it, and counts the
 * host's editor calls. open() creates the window, asks the host for the size, and draws; idle()
 * empties the event queue and draws again; close() undoes open() and also runs from the
 * destructor. The counters and last arguments live in one process-wide record that outlasts each
 * editor.
 */
#include "test_vst/TestVSTEditor.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace orvane::testvst {

namespace {

TestVSTEditorState g_state{};

Display* asDisplay(void* display)
{
    return static_cast<Display*>(display);
}

}  // namespace

TestVSTEditorState& editorState()
{
    return g_state;
}

TestEditor::TestEditor(const EditorConfig& config, audioMasterCallback host, AEffect* effect)
    : _config(config), _host(host), _effect(effect)
{
    _rect = ERect{0, 0, static_cast<VstInt16>(config.height), static_cast<VstInt16>(config.width)};
}

TestEditor::~TestEditor()
{
    close();
}

VstIntPtr TestEditor::getRect(ERect** rect)
{
    if (rect == nullptr)
        return 0;
    if (!_open && !_config.rectBeforeOpen) {
        *rect = nullptr;
        return 0;
    }
    // Rows are added only while open: with height 200 and growAfterOpen 50, bottom is 200 before
    // open() and 250 after it.
    _rect.bottom = static_cast<VstInt16>(_config.height + (_open ? _config.growAfterOpen : 0));
    *rect = &_rect;
    return 1;
}

VstIntPtr TestEditor::open(void* parent, VstIntPtr display)
{
    ++g_state.opens;
    g_state.parent = reinterpret_cast<VstIntPtr>(parent);
    g_state.display = display;
    _open = true;
    const int height = _config.height + _config.growAfterOpen;
    // A failed connection is no error: the call is still counted and the host still asked for the
    // size, only drawing is skipped.
    _display = XOpenDisplay(nullptr);
    if (_display && parent) {
        const auto parentWindow = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));
        _window = XCreateSimpleWindow(asDisplay(_display), parentWindow, 0, 0, static_cast<unsigned>(_config.width),
                                      static_cast<unsigned>(height), 0, 0, 0x3366cc);
        XSelectInput(asDisplay(_display), _window, ExposureMask);
        XMapWindow(asDisplay(_display), _window);
        XSync(asDisplay(_display), False);
        g_state.window = _window;
    }
    g_state.sizeAnswer = _host ? _host(_effect, audioMasterSizeWindow, _config.width, height, nullptr, 0.0f) : 0;
    draw();
    return 1;
}

void TestEditor::idle()
{
    ++g_state.idles;
    if (!_display)
        return;
    // The events are read only to empty the queue; the full redraw below makes their contents
    // irrelevant.
    while (XPending(asDisplay(_display)) > 0) {
        XEvent event;
        XNextEvent(asDisplay(_display), &event);
    }
    draw();
}

void TestEditor::draw()
{
    if (!_display || !_window)
        return;
    Display* display = asDisplay(_display);
    GC gc = XCreateGC(display, _window, 0, nullptr);
    XSetForeground(display, gc, 0x3366cc);
    XFillRectangle(display, _window, gc, 0, 0, static_cast<unsigned>(_config.width),
                   static_cast<unsigned>(_config.height));
    XSetForeground(display, gc, 0xffffff);
    // At 320 by 200 the bar starts at (80, 66) and measures 160 by 33.
    XFillRectangle(display, _window, gc, _config.width / 4, _config.height / 3, static_cast<unsigned>(_config.width / 2),
                   static_cast<unsigned>(_config.height / 6));
    XFreeGC(display, gc);
    XSync(display, False);
}

void TestEditor::close()
{
    if (!_open)
        return;
    _open = false;
    ++g_state.closes;
    if (_display) {
        // The window goes first, since destroying it needs the connection.
        if (_window)
            XDestroyWindow(asDisplay(_display), _window);
        XCloseDisplay(asDisplay(_display));
    }
    _display = nullptr;
    _window = 0;
    g_state.window = 0;
}

}  // namespace orvane::testvst
