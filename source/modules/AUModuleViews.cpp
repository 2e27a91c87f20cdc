// The view: the component's own view or the engine's generic one in the host's
// window, its size told to the host, and its closing by either side.

#include "GUI/AUViewWindow.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/AUModule.h"

namespace orvane {

using namespace platform;

// Opens the view in the host's window. If one is already open it is merely shown again and the
// window passed in is ignored. On every failure _window stays null, so isUIShown() keeps answering
// false.
bool AUModule::showUI(void* window)
{
    if (_window != nullptr) {
        showNSWindow(_window);
        return true;
    }
    if (_audioUnit == nullptr || window == nullptr) {
        EngineManager::getInstance()->setLastError("Failed to create generic Cocoa UI");
        return false;
    }
    uint32_t size = 0;
    // Only the existence of the property counts: a unit that has it gets its own view loaded, any
    // other gets the generic one.
    const bool ownView = AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0,
                                                  &size, nullptr) == noErr;
    if (!ownView) {
        _windowWrapper = createAndLoadGenericCocoaAUInWindow(_audioUnit, window, this);
        if (!_windowWrapper) {
            ORV_LOG_E("failed to create generic Cocoa UI for " << _name);
            EngineManager::getInstance()->setLastError("Failed to create generic Cocoa UI");
            return false;
        }
    } else {
        _windowWrapper = createAndLoadCocoaAUInWindow(_audioUnit, window, this);
        if (!_windowWrapper) {
            ORV_LOG_E("failed to create Cocoa UI for " << _name);
            EngineManager::getInstance()->setLastError("Failed to create Cocoa UI");
            return false;
        }
    }
    _uiOpened = true;
    showNSWindow(window);
    const AUWindowRect rect = getNSWindowSize(window);
    // Stored only after the view has loaded, and before the size is reported, so the view already
    // counts as shown when the engine hears of the size.
    _window = window;
    // A negative extent would become a huge number as unsigned; it is raised to 0, which
    // onWindowSizeChanged ignores.
    onWindowSizeChanged(static_cast<unsigned>(std::max(rect.right - rect.left, 0)),
                        static_cast<unsigned>(std::max(rect.bottom - rect.top, 0)));
    return true;
}

// With closeWindow false only the module's side is dropped and the window itself is not closed
// here, which suits a window that is already going.
bool AUModule::closeUI(bool closeWindow)
{
    if (_window == nullptr) {
        EngineManager::getInstance()->setLastError("UI not opened");
        return false;
    }
    void* window = _window;
    // Cleared first: a close the window reports while it goes finds the view closed.
    _window = nullptr;
    // Held in a local so the wrapper outlives closeNSWindow, which uses it, and is destroyed on
    // return.
    std::unique_ptr<EngineNSWindowWrapper> wrapper = std::move(_windowWrapper);
    if (closeWindow)
        closeNSWindow(window, wrapper.get());
    return true;
}

bool AUModule::isUIShown() { return _window != nullptr; }

bool AUModule::isUIComposite() { return false; }

bool AUModule::isUICocoa()
{
    uint32_t size = 0;
    if (_audioUnit != nullptr)
        AudioUnitGetPropertyInfo(_audioUnit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &size, nullptr);
    return true;
}

// Passes a new size on to the host. An empty size is accepted but not passed on. A bus ID of -1
// marks an instrument, addressed by its slot alone; an effect needs bus and slot.
bool AUModule::onWindowSizeChanged(unsigned width, unsigned height)
{
    if (width == 0 || height == 0)
        return true;
    if (_busID == -1)
        EngineManager::getInstance()->instrumentWindowSizeChanged(_slotID, static_cast<int>(width),
                                                                  static_cast<int>(height));
    else
        EngineManager::getInstance()->effectWindowSizeChanged(_busID, _slotID, static_cast<int>(width),
                                                              static_cast<int>(height));
    return true;
}

}  // namespace orvane
