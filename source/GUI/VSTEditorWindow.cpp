/*
 * Forwards the module's window operations to the window system in use, and closes the editor when
 * its window ends. The wrapper's watch calls prepareForVSTWindowClosing(), which goes through
 * VSTCloseNSWindowNotification() to closeUI(), and that destroys the wrapper.
 */
#include "GUI/VSTEditorWindow.h"

#include <atomic>

#include "modules/VSTModule.h"

namespace orvane {

VSTWindowSystem& x11VSTWindowSystem();

namespace {

std::atomic<VSTWindowSystem*> g_system{nullptr};

}  // namespace

VSTWindowSystem& vstWindowSystem()
{
    // Loaded once, so the null test and the use see the same pointer even if it is replaced in
    // between.
    VSTWindowSystem* system = g_system.load();
    return system ? *system : x11VSTWindowSystem();
}

void setVSTWindowSystem(VSTWindowSystem* system)
{
    g_system = system;
}

EngineNSWindowWrapperVST::EngineNSWindowWrapperVST(void* window, VSTModule* module) : _vstmod(module)
{
    _watch = vstWindowSystem().watch(window, [this] { prepareForVSTWindowClosing(); });
}

EngineNSWindowWrapperVST::~EngineNSWindowWrapperVST()
{
    // The watch's callback holds this object's address, so it must not outlive the object. 0 means
    // that the window could not be watched or has already closed, and there is nothing to end.
    if (_watch)
        vstWindowSystem().unwatch(_watch);
}

void EngineNSWindowWrapperVST::prepareForVSTWindowClosing()
{
    _inNotif = true;
    _watch = 0;  // the watch ended with this call
    VSTModule* module = _vstmod;
    // Closing the editor destroys this object: nothing of it is touched after.
    VSTCloseNSWindowNotification(module);
}

void* getVSTNSWindowEmbeddingView(void* window)
{
    return vstWindowSystem().embeddingView(window);
}

std::unique_ptr<EngineNSWindowWrapperVST> createCocoaVSTWindowWrapper(void* window, VSTModule* module)
{
    return std::make_unique<EngineNSWindowWrapperVST>(window, module);
}

void showVSTNSWindow(void* window)
{
    vstWindowSystem().show(window);
}

void sizeVSTNSWindow(void* window, int width, int height)
{
    vstWindowSystem().setContentSize(window, width, height);
}

ERect getVSTNSWindowSize(void* window)
{
    return vstWindowSystem().contentSize(window);
}

void closeVSTNSWindow(void* window)
{
    vstWindowSystem().askToClose(window);
}

void VSTCloseNSWindowNotification(VSTModule* module)
{
    module->closeUI(false);
}

void pumpVSTWindowEvents()
{
    vstWindowSystem().pumpEvents();
}

}  // namespace orvane
