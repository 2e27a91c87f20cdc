/*
 * Serves a test instrument whose view is an X11 window that a test can resize and whose calls it
 * can count. The view property gives the host a symbol name, and the exported function of that
 * name makes the view inside the host's window; from then on the view is worked through kViewOps.
 * Requests and counts live in the unit's resize and report members, which the view reaches through
 * its unit pointer, so the unit has to stay alive until the view is disposed of.
 */
#include <X11/Xlib.h>

#include <cstring>

#include "TestUnit.h"
#include "TestView.h"

namespace orvane::testau {

namespace {

// The sine instrument of the view tests, with a view of its own: a coloured
// child window of the host's window on a connection of the view's own, which
// resizes itself when a test asks (at its next idle).
class ViewSynth;

// base has to stay the first member: the host holds a pointer to it, and the view operations cast
// that pointer back to the whole View.
struct View {
    OVAUView base;
    ViewSynth* unit;
    Display* display;
    Window window;
};

class ViewSynth : public TestUnit {
public:
    ViewSynth(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h) : TestUnit(d, s, h)
    {
        _channelList = {{0, 2}};
        _parameters.push_back({0, kAudioUnitScope_Global, "Level", 0.0f, 1.0f, 0.5f, 0.5f});
    }

    OSStatus getPropertyInfo(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                             uint32_t* size, Boolean* writable) override
    {
        if (property != kAudioUnitProperty_CocoaUI)
            return TestUnit::getPropertyInfo(property, scope, element, size, writable);
        if (size != nullptr)
            *size = sizeof(AudioUnitCocoaViewInfo);
        if (writable != nullptr)
            *writable = 0;
        return noErr;
    }

    OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override
    {
        // The name is that of the exported function that makes the view, so the two have to change
        // together.
        if (property == kAudioUnitProperty_CocoaUI)
            return answer(data, size, AudioUnitCocoaViewInfo{nullptr, {"orvaneViewSynthView"}});
        if (property == kTestProperty_ViewReport)
            return answer(data, size, report);
        return TestUnit::getProperty(property, scope, element, data, size);
    }

    OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, uint32_t size) override
    {
        if (property != kTestProperty_ResizeView)
            return TestUnit::setProperty(property, scope, element, data, size);
        if (data == nullptr || size != sizeof(TestViewSize))
            return kAudio_ParamError;
        // Only stores the request; viewIdle carries it out. A second request before that idle
        // replaces the first.
        std::memcpy(&resize, data, sizeof(resize));
        return noErr;
    }

    TestViewReport report{};
    TestViewSize resize{};
};

unsigned long viewWindow(OVAUView* self) { return reinterpret_cast<View*>(self)->window; }

void viewIdle(OVAUView* self)
{
    View* view = reinterpret_cast<View*>(self);
    ++view->unit->report.idles;
    // X refuses a window of zero width or height, so a size with either at 0 changes nothing.
    // Clearing the request afterwards makes it one resize instead of one at every idle.
    if (view->unit->resize.width > 0 && view->unit->resize.height > 0) {
        XResizeWindow(view->display, view->window, view->unit->resize.width, view->unit->resize.height);
        view->unit->resize = {};
    }
    // Takes the waiting events off the queue unread, so that none pile up while the view is open.
    while (XPending(view->display) > 0) {
        XEvent event;
        XNextEvent(view->display, &event);
    }
    XFlush(view->display);
}

void viewDispose(OVAUView* self)
{
    View* view = reinterpret_cast<View*>(self);
    ++view->unit->report.disposed;
    view->unit->report.window = 0;
    // The window goes with the connection, also when the host's window went first.
    XCloseDisplay(view->display);
    delete view;
}

const OVAUViewOps kViewOps = {sizeof(OVAUViewOps), viewWindow, viewIdle, viewDispose};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneViewSynthFactory, orvane::testau::ViewSynth)

extern "C" __attribute__((visibility("default"))) OVAUView* orvaneViewSynthView(OVAUPlugIn* unit, void*,
                                                                                unsigned long parent, uint32_t,
                                                                                uint32_t)
{
    using namespace orvane::testau;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, parent, 0, 0, kTestViewWidth, kTestViewHeight, 0,
                                              BlackPixel(display, screen), 0x30A050);
    XMapWindow(display, window);
    // Waits until the server has handled the requests, so that the window exists before its ID
    // goes to the host, which may use it on another connection.
    XSync(display, False);
    auto* synth = static_cast<ViewSynth*>(TestUnit::fromPlugIn(unit));
    ++synth->report.made;
    synth->report.window = window;
    return &(new View{{&kViewOps}, synth, display, window})->base;
}
