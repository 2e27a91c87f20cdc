/*
 * Draws a parameter editor with plain Xlib calls and turns mouse input into parameter changes. The
 * rows are read from the unit once, in create, before the window is made, because their number
 * sets its height. After that X events arrive through handle: exposures repaint the whole view,
 * while presses and drags set a value. Both paths end in drawRow, which asks the unit for the
 * current value and records it in the row. The periodic refresh compares against that record, so
 * it repaints just the rows whose values have moved since they were last painted.
 */
#include "GUI/AUGenericView.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvane {

using namespace platform;
using platform::x11::X11Windows;

namespace {

// With the slider at 140 and 180 pixels wide, the value text starts at 332 and the window is 422
// wide.
constexpr int kValueLeft = AUGenericView::kSliderLeft + AUGenericView::kSliderWidth + 12;
constexpr int kWidth = kValueLeft + 90;
// At 24 pixels a row, 256 rows plus both margins make 6160 pixels, well inside X's 16-bit window
// sizes.
constexpr size_t kMaxRows = 256;  // rows shown at most; the window stays within X's sides

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

// Returns the pixel for a 0xRRGGBB colour. If the colormap has no room, it falls back to white or
// black by comparing the whole number with 0x808080, so 0xE4E4E4 becomes white and 0x101010 black.
unsigned long colour(Display* display, unsigned long rgb)
{
    XColor value{};
    // X colour channels have 16 bits. Multiplying by 257 repeats the byte, so 0xE4 becomes 0xE4E4
    // and 0xFF reaches the full 0xFFFF.
    value.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    value.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    value.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    value.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &value))
        return rgb >= 0x808080 ? WhitePixel(display, DefaultScreen(display)) : BlackPixel(display, DefaultScreen(display));
    return value.pixel;
}

}  // namespace

std::unique_ptr<AUGenericView> AUGenericView::create(AudioUnit unit, x11::WindowId parent)
{
    void* display = X11Windows::instance().display();
    if (display == nullptr || parent == 0 || unit == nullptr)
        return nullptr;
    std::unique_ptr<AUGenericView> view(new AUGenericView(display, unit));
    Display* d = asDisplay(display);
    view->readParameters();
    view->_width = kWidth;
    // Three rows give 72 + 16 = 88 pixels. With no rows the height of one is kept, 40 in all,
    // which leaves space for the "No parameters" text.
    view->_height = std::max<int>(kRowHeight, static_cast<int>(view->_rows.size()) * kRowHeight) + 2 * kMargin;
    view->_background = colour(d, 0xE4E4E4);
    view->_track = colour(d, 0x9A9A9A);
    view->_fill = colour(d, 0x2F62C8);
    view->_text = colour(d, 0x101010);
    view->_window = XCreateSimpleWindow(d, parent, 0, 0, static_cast<unsigned>(view->_width),
                                        static_cast<unsigned>(view->_height), 0, view->_text, view->_background);
    // The early return destroys the half-built view. The destructor copes because the listen id,
    // the GC and the window still hold their initial zero or null.
    if (view->_window == 0)
        return nullptr;
    // The GC must exist before the first Expose is handled, since all drawing goes through it.
    view->_gc = XCreateGC(d, view->_window, 0, nullptr);
    AUGenericView* self = view.get();
    // Listening starts before the window is mapped, so the first Expose is not missed. The
    // callback keeps a raw pointer, which stays valid when the unique_ptr is moved and is
    // withdrawn by unlisten in the destructor.
    view->_listen = X11Windows::instance().listen(
        view->_window, ExposureMask | ButtonPressMask | Button1MotionMask | StructureNotifyMask,
        [self](const void* event) { self->handle(event); });
    XMapWindow(d, view->_window);
    XFlush(d);
    return view;
}

AUGenericView::AUGenericView(void* display, AudioUnit unit) : _display(display), _unit(unit) {}

AUGenericView::~AUGenericView()
{
    // Events are cut off first, so that no callback can reach an object being torn down.
    X11Windows::instance().unlisten(_listen);
    // Without a connection there is nothing left to free on the server.
    if (X11Windows::instance().display() != _display)
        return;
    Display* d = asDisplay(_display);
    if (_gc != nullptr)
        XFreeGC(d, static_cast<GC>(_gc));
    // Destroying the host's window destroys this child as well. Its id is then dead, and a second
    // destroy would raise an X error.
    if (!_windowGone && _window != 0)
        XDestroyWindow(d, _window);
    XFlush(d);
}

void AUGenericView::readParameters()
{
    uint32_t size = 0;
    if (AudioUnitGetPropertyInfo(_unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                 nullptr) != noErr ||
        size == 0)
        return;
    // The property size is in bytes. The buffer is capped at kMaxRows, and the capped byte size is
    // what the next call is told it may fill.
    std::vector<AudioUnitParameterID> ids(std::min<size_t>(size / sizeof(AudioUnitParameterID), kMaxRows));
    size = static_cast<uint32_t>(ids.size() * sizeof(AudioUnitParameterID));
    if (AudioUnitGetProperty(_unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(),
                             &size) != noErr)
        return;
    // The unit may report fewer bytes than it first announced; the unused tail is dropped so that
    // zero ids don't become rows.
    ids.resize(std::min<size_t>(ids.size(), size / sizeof(AudioUnitParameterID)));
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        uint32_t infoSize = sizeof(info);
        // For this property the parameter id goes in the element argument. A parameter that can't
        // describe itself gets no row, so row indexes need not match positions in the id list.
        if (AudioUnitGetProperty(_unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info,
                                 &infoSize) != noErr)
            continue;
        // The fixed name array may be filled to its last byte without a terminator, hence the
        // bounded length.
        std::string name = (info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString != nullptr
                               ? std::string(info.cfNameString)
                               : std::string(info.name, strnlen(info.name, sizeof(info.name)));
        if (name.size() > 18)
            name.resize(18);
        // An empty or inverted range is replaced by one unit above the minimum, such as 5 to 6 for
        // 5 and 5, because drawRow divides by the range.
        const bool usable = info.maxValue > info.minValue;
        _rows.push_back(Row{{_unit, id, kAudioUnitScope_Global, 0}, name, info.minValue,
                            usable ? info.maxValue : info.minValue + 1.0f, 0.0f});
    }
}

float AUGenericView::value(const Row& row) const
{
    // The minimum is what the row shows if the call fails without writing a value.
    float current = row.minValue;
    AudioUnitGetParameter(_unit, row.parameter.mParameterID, kAudioUnitScope_Global, 0, &current);
    return current;
}

void AUGenericView::handle(const void* xevent)
{
    const auto* event = static_cast<const XEvent*>(xevent);
    switch (event->type) {
    case Expose:
        // count tells how many Expose events still follow. As draw repaints everything, once at
        // the last of them is enough.
        if (event->xexpose.count == 0)
            draw();
        break;
    case ButtonPress:
        if (event->xbutton.button == Button1)
            press(event->xbutton.x, event->xbutton.y);
        break;
    // Motion was requested with Button1MotionMask, so these events come only while the left button
    // is held, and a drag acts as a series of presses.
    case MotionNotify: press(event->xmotion.x, event->xmotion.y); break;
    case DestroyNotify: _windowGone = true; break;
    default: break;
    }
}

void AUGenericView::press(int x, int y)
{
    // Division truncates toward zero, so y = 5 would give (5 - 8) / 24 = 0, the first row. The
    // separate test of y against the margin keeps clicks above the rows out.
    const int row = (y - kMargin) / kRowHeight;
    if (y < kMargin || row < 0 || static_cast<size_t>(row) >= _rows.size() || x < kSliderLeft - 4 ||
        x > kSliderLeft + kSliderWidth + 4)
        return;
    Row& chosen = _rows[static_cast<size_t>(row)];
    // The hit area reaches 4 pixels past each end, which makes the extremes easy to hit; clamping
    // maps that slack to 0 or 1. At x = 230 the position is 90 / 180 = 0.5, which sets 5 in a
    // range of 0 to 10.
    const float position = std::clamp(static_cast<float>(x - kSliderLeft) / kSliderWidth, 0.0f, 1.0f);
    AUParameterSet(nullptr, nullptr, &chosen.parameter,
                   chosen.minValue + position * (chosen.maxValue - chosen.minValue), 0);
    // The row is repainted from the unit's answer rather than from the mouse position, so it shows
    // the value the unit holds after the change.
    drawRow(static_cast<size_t>(row));
    XFlush(asDisplay(_display));
}

void AUGenericView::refresh()
{
    if (_windowGone)
        return;
    bool drew = false;
    for (size_t i = 0; i < _rows.size(); ++i)
        if (value(_rows[i]) != _rows[i].drawn) {
            drawRow(i);
            drew = true;
        }
    if (drew)
        XFlush(asDisplay(_display));
}

void AUGenericView::draw()
{
    Display* d = asDisplay(_display);
    GC gc = static_cast<GC>(_gc);
    XSetForeground(d, gc, _background);
    XFillRectangle(d, _window, gc, 0, 0, static_cast<unsigned>(_width), static_cast<unsigned>(_height));
    if (_rows.empty()) {
        XSetForeground(d, gc, _text);
        const char* text = "No parameters";
        XDrawString(d, _window, gc, kMargin, kMargin + 16, text, 13);
    }
    for (size_t i = 0; i < _rows.size(); ++i)
        drawRow(i);
    XFlush(d);
}

void AUGenericView::drawRow(size_t index)
{
    Display* d = asDisplay(_display);
    GC gc = static_cast<GC>(_gc);
    Row& row = _rows[index];
    row.drawn = value(row);
    const int top = kMargin + static_cast<int>(index) * kRowHeight;
    XSetForeground(d, gc, _background);
    // Text drawing paints only the glyphs, so the old name, knob and number have to be wiped
    // first.
    XFillRectangle(d, _window, gc, 0, top, static_cast<unsigned>(_width), kRowHeight);
    XSetForeground(d, gc, _text);
    XDrawString(d, _window, gc, kMargin, top + 16, row.name.c_str(), static_cast<int>(row.name.size()));
    XSetForeground(d, gc, _track);
    XFillRectangle(d, _window, gc, kSliderLeft, top + 9, kSliderWidth, 6);
    // A value outside the declared range is pinned to an end of the slider, while the number
    // beside it stays exact to three digits. For 2.5 in 0 to 10, 45 pixels are filled and the
    // 6-pixel knob starts at 140 + 45 - 3 = 182.
    const float position = std::clamp((row.drawn - row.minValue) / (row.maxValue - row.minValue), 0.0f, 1.0f);
    const int filled = static_cast<int>(position * kSliderWidth);
    XSetForeground(d, gc, _fill);
    if (filled > 0)
        XFillRectangle(d, _window, gc, kSliderLeft, top + 9, static_cast<unsigned>(filled), 6);
    XFillRectangle(d, _window, gc, kSliderLeft + filled - 3, top + 4, 6, 16);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.3g", static_cast<double>(row.drawn));
    XSetForeground(d, gc, _text);
    // snprintf returns the length it wanted to write, or a negative number on error; clamping to 0
    // to 31 keeps the draw inside the buffer.
    XDrawString(d, _window, gc, kValueLeft, top + 16, text, std::clamp(length, 0, static_cast<int>(sizeof text) - 1));
}

}  // namespace orvane
