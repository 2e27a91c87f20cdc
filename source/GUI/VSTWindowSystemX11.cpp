// The window system of plug-in editors on X11: a host's window is an X11
// Window id, and the engine's own display goes to editors beside it.

#include <algorithm>
#include <cstdint>

#include "GUI/VSTEditorWindow.h"
#include "platform/x11/X11Windows.h"

namespace orvane {

namespace {

using platform::x11::X11Windows;

platform::x11::WindowId windowId(void* window)
{
    // The pointer's value is itself the window id and is not dereferenced; uintptr_t carries it
    // between the two types.
    return static_cast<platform::x11::WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

VstInt16 side(int value)
{
    // The sides of an ERect are 16 bits wide: 40000 becomes 32767 here, where the bare cast would
    // give -25536. Negative sizes become 0.
    return static_cast<VstInt16>(std::clamp(value, 0, 32767));
}

class X11VSTWindowSystem : public VSTWindowSystem {
public:
    bool isWindow(void* window) override
    {
        const auto [width, height] = X11Windows::instance().size(windowId(window));
        // A size with either side 0 counts as no window.
        return width > 0 && height > 0;
    }
    // There is no inner view here: a composite editor opens in the host's window itself.
    void* embeddingView(void* window) override { return window; }
    VstIntPtr editorDisplay() override { return reinterpret_cast<VstIntPtr>(X11Windows::instance().display()); }
    void show(void* window) override { X11Windows::instance().show(windowId(window)); }
    void setContentSize(void* window, int width, int height) override
    {
        X11Windows::instance().setSize(windowId(window), width, height);
    }
    ERect contentSize(void* window) override
    {
        const auto [width, height] = X11Windows::instance().size(windowId(window));
        // ERect runs top, left, bottom, right, so the height comes before the width: 800 wide by
        // 600 high gives {0, 0, 600, 800}.
        return ERect{0, 0, side(height), side(width)};
    }
    void askToClose(void* window) override { X11Windows::instance().askToClose(windowId(window)); }
    std::uint64_t watch(void* window, std::function<void()> closed) override
    {
        return X11Windows::instance().watch(windowId(window), std::move(closed));
    }
    void unwatch(std::uint64_t watch) override { X11Windows::instance().unwatch(watch); }
    void pumpEvents() override { X11Windows::instance().pumpEvents(); }
};

}  // namespace

VSTWindowSystem& x11VSTWindowSystem()
{
    // Built once, on the first call, even when several threads make it together.
    static X11VSTWindowSystem system;
    return system;
}

}  // namespace orvane
