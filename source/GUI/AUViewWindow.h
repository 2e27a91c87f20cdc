#pragma once

#include <cstdint>
#include <memory>

#include "OrvaneAudioUnit.h"
#include "platform/audiounit/AudioComponent.h"
#include "platform/x11/X11Windows.h"

namespace orvane {

class AUGenericView;
class AUModule;

// Rectangle of a window's content: top = left = 0, bottom = height, right = width.
struct AUWindowRect {
    int16_t top, left, bottom, right;
};

// The view of an open Audio Unit editor and its watch of the host's window
// (an X11 Window id): it holds the component's own view or the engine's
// generic view (an own view on an X11 connection of its own, whose events
// the view reads), closes the module's UI when the window closes (its owner
// destroys it or the engine is sent WM_DELETE_WINDOW) and reports the own
// view's size changes once each. Owned by the module while the view is open;
// destroying it disposes of the view and ends both watches. While it lives the
// window maps to the module (auModuleForWindow).
//
// Threads: the host's thread; window events arrive inside the idle opcode's pump.
class EngineNSWindowWrapper {
public:
    EngineNSWindowWrapper(void* window, AUModule* module);
    ~EngineNSWindowWrapper();
    EngineNSWindowWrapper(const EngineNSWindowWrapper&) = delete;
    EngineNSWindowWrapper& operator=(const EngineNSWindowWrapper&) = delete;

    // Follows the size of the view's window.
    void addAUCocoaViewObserver(platform::x11::WindowId view);
    // The window closes: the module's UI closes without closing the window,
    // which destroys this object.
    void prepareForWindowClosing();
    void handleAUCocoaViewFrameChanged(int width, int height);
    void idle();

    // The component's own view and the connection it was made on, which closes after the view.
    void holdView(OVAUView* view, void* connection);
    void holdView(std::unique_ptr<AUGenericView> view);
    AUGenericView* genericView() const { return _genericView.get(); }
    AUModule* module() const { return _aumod; }

private:
    AUModule* _aumod;
    platform::x11::WindowId _window;
    bool _inNotif = false;
    std::uint64_t _watch = 0;
    platform::x11::ListenId _viewListen = 0;
    int _viewWidth = 0, _viewHeight = 0;
    OVAUView* _ownView = nullptr;
    void* _viewConnection = nullptr;
    std::unique_ptr<AUGenericView> _genericView;
};

// The module whose view is open in the window; null when none is.
AUModule* auModuleForWindow(void* window);

// The module's window operations.
void aucloseNSWindowNotification(void* module);
void auframeChangedNSViewNotification(void* module, unsigned width, unsigned height);
std::unique_ptr<EngineNSWindowWrapper> createAndLoadCocoaAUInWindow(platform::AudioUnit unit, void* window,
                                                                    void* module);
std::unique_ptr<EngineNSWindowWrapper> createAndLoadGenericCocoaAUInWindow(platform::AudioUnit unit, void* window,
                                                                           void* module);
void showNSWindow(void* window);
void sizeNSWindow(void* window, unsigned width, unsigned height);
AUWindowRect getNSWindowSize(void* window);
void closeNSWindow(void* window, EngineNSWindowWrapper* wrapper);

// Gives the open views their idle time: called by the idle opcode on the
// host's thread after the window events are pumped.
void idleAUViews();

}  // namespace orvane
