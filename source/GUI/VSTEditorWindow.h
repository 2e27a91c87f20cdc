#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "modules/VSTInterface.h"

namespace orvane {

class VSTModule;

// The windows hosts hand in for plug-in editors, as the VST module sees them:
// an opaque window (an X11 Window id on this system) that the module sizes,
// shows, asks to close and watches for its end. The module reaches windows
// only through this interface, so tests can put a window system of their own
// in place of the X server's.
//
// Threads:
// - everything on the host's thread, except setContentSize, which a plug-in
//   may ask for from a thread of its own (its size request).
class VSTWindowSystem {
public:
    virtual ~VSTWindowSystem() = default;

    // Whether the window exists and can hold an editor.
    virtual bool isWindow(void* window) = 0;
    // What a composite editor is opened in (the content view).
    virtual void* embeddingView(void* window) = 0;
    // The value effEditOpen passes beside the window: the engine's own
    // connection to the window server, 0 when there is none.
    virtual VstIntPtr editorDisplay() = 0;
    virtual void show(void* window) = 0;
    virtual void setContentSize(void* window, int width, int height) = 0;
    // {0, 0, height, width}; all 0 when unknown.
    virtual ERect contentSize(void* window) = 0;
    // Asks the window's owner to close it, as the user's close button does.
    virtual void askToClose(void* window) = 0;
    // Calls closed once, on the host's thread, when the window ends; 0 when
    // the window cannot be watched.
    virtual std::uint64_t watch(void* window, std::function<void()> closed) = 0;
    virtual void unwatch(std::uint64_t watch) = 0;
    // Delivers waiting window events (inside the idle opcode).
    virtual void pumpEvents() = 0;
};

// The window system in use: the X server's unless a test set another.
VSTWindowSystem& vstWindowSystem();
// Replaces it; null restores the X server's.
void setVSTWindowSystem(VSTWindowSystem* system);

// Watches the window of an open editor for its closing, whoever closes it,
// and closes the module's editor then. Owned by the module while the editor
// is shown; destroying it ends the watch.
//
// Threads: the host's thread.
class EngineNSWindowWrapperVST {
public:
    EngineNSWindowWrapperVST(void* window, VSTModule* module);
    ~EngineNSWindowWrapperVST();
    EngineNSWindowWrapperVST(const EngineNSWindowWrapperVST&) = delete;
    EngineNSWindowWrapperVST& operator=(const EngineNSWindowWrapperVST&) = delete;

    // The window is closing: the module's editor closes (closeUI(false)),
    // which destroys this object.
    void prepareForVSTWindowClosing();

private:
    VSTModule* _vstmod;
    bool _inNotif = false;
    std::uint64_t _watch = 0;
};

// The module's window operations, over the window system in use.
void* getVSTNSWindowEmbeddingView(void* window);
std::unique_ptr<EngineNSWindowWrapperVST> createCocoaVSTWindowWrapper(void* window, VSTModule* module);
void showVSTNSWindow(void* window);
void sizeVSTNSWindow(void* window, int width, int height);
ERect getVSTNSWindowSize(void* window);
void closeVSTNSWindow(void* window);
void VSTCloseNSWindowNotification(VSTModule* module);

// Delivers the window events waiting for the engine: called by the idle
// opcode on the host's thread.
void pumpVSTWindowEvents();

}  // namespace orvane
