/*
 * Ties the view of an Audio Unit to a host window and to the module that opened it. The two
 * factory functions build either the component's own view or the generic one, hand it to a new
 * wrapper and fit the host's window to the view's size. Each wrapper enters itself in a map from
 * window to wrapper, which serves both the module lookup and the idle pass. Window closings and
 * size changes travel the other way, from X events through the wrapper to the module. The
 * remaining functions forward window operations to X11Windows.
 */
#include "GUI/AUViewWindow.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "GUI/AUGenericView.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/AUModule.h"
#include "platform/audiounit/AudioUnitView.h"

namespace orvane {

using namespace platform;
using platform::x11::X11Windows;

namespace {

constexpr uint32_t kPreferredSide = 500;

// The host passes an X window id in the shape of a pointer. It is only converted, never
// dereferenced.
x11::WindowId windowId(void* window)
{
    return static_cast<x11::WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

// The windows of open views and the wrappers that hold them.
std::map<x11::WindowId, EngineNSWindowWrapper*>& openViews()
{
    // The pointers don't own anything: the wrapper's constructor enters them and its destructor
    // takes them out.
    static std::map<x11::WindowId, EngineNSWindowWrapper*> views;
    return views;
}

bool isWindow(void* window)
{
    const auto [width, height] = X11Windows::instance().size(windowId(window));
    return width > 0 && height > 0;
}

}  // namespace

EngineNSWindowWrapper::EngineNSWindowWrapper(void* window, AUModule* module)
    : _aumod(module), _window(windowId(window))
{
    _watch = X11Windows::instance().watch(_window, [this] { prepareForWindowClosing(); });
    // A second wrapper for the same window replaces the first one's entry.
    openViews()[_window] = this;
}

EngineNSWindowWrapper::~EngineNSWindowWrapper()
{
    // Both callbacks capture this, so they are withdrawn before anything they could use is
    // released.
    X11Windows::instance().unwatch(_watch);
    X11Windows::instance().unlisten(_viewListen);
    const auto open = openViews().find(_window);
    // The entry may by now belong to a newer wrapper for the same window; only this object's own
    // entry is erased.
    if (open != openViews().end() && open->second == this)
        openViews().erase(open);
    _genericView.reset();
    // The view was created on this connection, so it has to go before the connection closes.
    AudioUnitViewDispose(_ownView);
    X11Windows::instance().closeConnection(_viewConnection);
}

void EngineNSWindowWrapper::holdView(OVAUView* view, void* connection)
{
    // From here on the wrapper owns both, and its destructor releases them.
    _ownView = view;
    _viewConnection = connection;
}

void EngineNSWindowWrapper::holdView(std::unique_ptr<AUGenericView> view) { _genericView = std::move(view); }

void EngineNSWindowWrapper::addAUCocoaViewObserver(x11::WindowId view)
{
    // The current size is recorded before listening begins, so a first ConfigureNotify that merely
    // repeats it is not reported as a change.
    const auto [width, height] = X11Windows::instance().size(view);
    _viewWidth = width;
    _viewHeight = height;
    _viewListen = X11Windows::instance().listen(view, StructureNotifyMask, [this](const void* xevent) {
        const auto* event = static_cast<const XEvent*>(xevent);
        if (event->type == ConfigureNotify)
            handleAUCocoaViewFrameChanged(event->xconfigure.width, event->xconfigure.height);
    });
}

void EngineNSWindowWrapper::prepareForWindowClosing()
{
    // The module's closeUI destroys this object: nothing of it is used afterwards.
    aucloseNSWindowNotification(_aumod);
}

void EngineNSWindowWrapper::handleAUCocoaViewFrameChanged(int width, int height)
{
    // A view's window reports every move and restack as well: only a new size counts.
    if (_inNotif || (width == _viewWidth && height == _viewHeight))
        return;
    _inNotif = true;
    // The new size is stored before the module is told, so later events with the same numbers are
    // ignored.
    _viewWidth = width;
    _viewHeight = height;
    // A negative size would turn into a huge unsigned number, so it is raised to 0. The wrapper
    // must outlive this call, as the flag is cleared afterwards.
    auframeChangedNSViewNotification(_aumod, static_cast<unsigned>(std::max(width, 0)),
                                     static_cast<unsigned>(std::max(height, 0)));
    _inNotif = false;
}

void EngineNSWindowWrapper::idle()
{
    if (_genericView)
        _genericView->refresh();
    AudioUnitViewIdle(_ownView);
}

// The map is searched by window id, so this works for any window value and gives null when no
// wrapper is registered.
AUModule* auModuleForWindow(void* window)
{
    const auto open = openViews().find(windowId(window));
    return open == openViews().end() ? nullptr : open->second->module();
}

void aucloseNSWindowNotification(void* module) { static_cast<AUModule*>(module)->closeUI(false); }

void auframeChangedNSViewNotification(void* module, unsigned width, unsigned height)
{
    static_cast<AUModule*>(module)->onWindowSizeChanged(width, height);
}

// Asks the unit which view class it offers, creates that view inside the host's window and returns
// the wrapper that owns it. Each failure is logged and gives null, with whatever was already made
// released again, so the caller has nothing to clean up.
std::unique_ptr<EngineNSWindowWrapper> createAndLoadCocoaAUInWindow(AudioUnit unit, void* window, void* module)
{
    AudioUnitCocoaViewInfo info{};
    uint32_t size = sizeof(info);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size);
    // The size must match exactly, since a shorter answer would leave part of the structure
    // unfilled.
    if (status != noErr || size != sizeof(info)) {
        ORV_LOG_E("createCocoaAUUI - kAudioUnitProperty_CocoaUI failed with " << status);
        return nullptr;
    }
    // The engine's own connection is needed too, although the view gets a separate one: sizes and
    // window events are followed through it.
    if (X11Windows::instance().display() == nullptr || !isWindow(window)) {
        ORV_LOG_E("createCocoaAUUI - NSApplicationLoad failed");
        return nullptr;
    }
    if (info.mCocoaAUViewClass[0] == nullptr) {
        ORV_LOG_E("createCocoaAUUI - url or className is nil "
                  << static_cast<const void*>(info.mCocoaAUViewBundleLocation) << " - "
                  << static_cast<const void*>(info.mCocoaAUViewClass[0]));
        return nullptr;
    }
    // The view's own connection: its events reach the view alone, never the engine's pump.
    void* connection = X11Windows::instance().openConnection();
    if (connection == nullptr) {
        ORV_LOG_E("createCocoaAUUI - NSApplicationLoad failed");
        return nullptr;
    }
    OVAUView* view = AudioUnitCreateView(unit, info.mCocoaAUViewBundleLocation, info.mCocoaAUViewClass[0],
                                         connection, windowId(window), kPreferredSide, kPreferredSide);
    // The view's window exists on the server before the engine looks at it from its connection.
    X11Windows::instance().sync(connection);
    const x11::WindowId viewWindow = AudioUnitViewWindow(view);
    // Two failures meet here: no view at all, or a view without a window. Cleanup is the same,
    // view first and then connection, and only the message differs.
    if (view == nullptr || viewWindow == 0) {
        AudioUnitViewDispose(view);
        X11Windows::instance().closeConnection(connection);
        if (view == nullptr)
            ORV_LOG_E("createCocoaAUUI - viewFactory is nil");
        else
            ORV_LOG_E("createCocoaAUUI - uiViewForAudioUnit returned nil");
        return nullptr;
    }
    // The wrapper is built only after the view has proved usable, so a failed attempt never
    // appears in the map of open views.
    auto wrapper = std::make_unique<EngineNSWindowWrapper>(window, static_cast<AUModule*>(module));
    wrapper->holdView(view, connection);
    const auto [width, height] = X11Windows::instance().size(viewWindow);
    // The observer is in place before the host's window is resized, so a view that changes its
    // size in response is noticed.
    wrapper->addAUCocoaViewObserver(viewWindow);
    X11Windows::instance().setSize(windowId(window), width, height);
    return wrapper;
}

// Does the same for the generic view, which shares the engine's connection. No size observer is
// added, because that view sets its size once on creation.
std::unique_ptr<EngineNSWindowWrapper> createAndLoadGenericCocoaAUInWindow(AudioUnit unit, void* window,
                                                                           void* module)
{
    if (X11Windows::instance().display() == nullptr || !isWindow(window))
        return nullptr;
    std::unique_ptr<AUGenericView> view = AUGenericView::create(unit, windowId(window));
    if (!view) {
        ORV_LOG_E("createCocoaAUGenericUI - view is nil");
        return nullptr;
    }
    // The size is read before the view is moved into the wrapper, after which the local pointer is
    // null.
    const auto [width, height] = view->size();
    auto wrapper = std::make_unique<EngineNSWindowWrapper>(window, static_cast<AUModule*>(module));
    wrapper->holdView(std::move(view));
    X11Windows::instance().setSize(windowId(window), width, height);
    return wrapper;
}

void showNSWindow(void* window) { X11Windows::instance().show(windowId(window)); }

void sizeNSWindow(void* window, unsigned width, unsigned height)
{
    X11Windows::instance().setSize(windowId(window), static_cast<int>(width), static_cast<int>(height));
}

AUWindowRect getNSWindowSize(void* window)
{
    const auto [width, height] = X11Windows::instance().size(windowId(window));
    // The fields are 16-bit and the order is top, left, bottom, right, so height comes before
    // width. Without the clamp a width of 40000 would wrap to -25536; with it the result is 32767.
    return AUWindowRect{0, 0, static_cast<int16_t>(std::clamp(height, 0, 32767)),
                        static_cast<int16_t>(std::clamp(width, 0, 32767))};
}

// Passes on a request to close and does not itself dispose of the view; the wrapper argument is
// not used.
void closeNSWindow(void* window, EngineNSWindowWrapper*) { X11Windows::instance().askToClose(windowId(window)); }

void idleAUViews()
{
    // The ids are copied because closing a view erases its map entry, which would invalidate an
    // iterator standing on it. A view opened under a new id during the pass waits for the next
    // call.
    std::vector<x11::WindowId> windows;
    for (const auto& [window, wrapper] : openViews())
        windows.push_back(window);
    // A view's idle may close another view: each is looked up again.
    for (x11::WindowId window : windows) {
        const auto open = openViews().find(window);
        if (open != openViews().end())
            open->second->idle();
    }
}

}  // namespace orvane
