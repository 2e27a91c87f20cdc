// The plug-in's own editor in a window the host hands in: opened and sized to
// the editor, resized on the plug-in's requests (the host is told each size),
// and closed by the host or by the window's end, whoever comes first.

#include <sstream>

#include "GUI/VSTEditorWindow.h"
#include "OrvaneEngineManager.h"
#include "modules/VSTModule.h"

namespace orvane {

namespace {

struct EditorSize {
    bool given = false;
    ERect rect{};
    int width() const { return rect.right - rect.left; }
    int height() const { return rect.bottom - rect.top; }
};

// The rectangle the editor answers now; the plug-in's own record is copied at once.
EditorSize askEditorRect(VSTModule& module, ERect*& record)
{
    EditorSize size;
    record = nullptr;
    module.dispatchVST(effEditGetRect, 0, 0, &record, 0.0f, false);
    if (record) {
        size.given = true;
        size.rect = *record;
    }
    return size;
}

}  // namespace

bool VSTModule::hasEditor() const
{
    return hasPlugin() && (_effect->flags & effFlagsHasEditor) != 0;
}

bool VSTModule::showUI(void* window)
{
    if (_window != nullptr) {
        showVSTNSWindow(_window);
        return true;
    }
    if (!hasEditor()) {
        EngineManager::getInstance()->setLastError("VST has no built-in editor");
        return false;
    }
    // Also connects the engine to the window server (its error handler in
    // place) before the plug-in's code touches the window.
    if (!vstWindowSystem().isWindow(window)) {
        EngineManager::getInstance()->setLastError("The editor's window is not a window");
        return false;
    }
    _window = window;
    ERect* record = nullptr;
    const EditorSize before = askEditorRect(*this, record);
    _editRect = record;
    if (before.width() > 0 && before.height() > 0)
        sizeVSTNSWindow(window, before.width(), before.height());

    _editorOnTop = true;
    void* parent = _compositeEditor ? getVSTNSWindowEmbeddingView(window) : window;
    dispatchVST(effEditOpen, 0, vstWindowSystem().editorDisplay(), parent, 0.0f, false);
    _editorOpen = true;
    if (before.given)
        onWindowSizeChanged(before.width(), before.height());

    const EditorSize after = askEditorRect(*this, record);
    _editRect = record;
    const ERect& old = before.rect;
    const ERect& now = after.rect;
    if (after.given && (now.left != old.left || now.right != old.right || now.top != old.top ||
                        now.bottom != old.bottom)) {
        std::ostringstream text;
        text << "mysteriously resized from" << "(l:" << old.left << " r:" << old.right << " t:" << old.top
             << " b:" << old.bottom << ") to " << "(l:" << now.left << " r:" << now.right << " t:" << now.top
             << " b:" << now.bottom << ") - could be due to window byte alignment";
        nagDev(false, text.str());
        sizeVSTNSWindow(window, after.width(), after.height());
        onWindowSizeChanged(after.width(), after.height());
    }
    _windowWrapper = createCocoaVSTWindowWrapper(window, this);
    showVSTNSWindow(window);
    return true;
}

bool VSTModule::onWindowSizeChanged(int width, int height)
{
    void* window = _window;
    if (width <= 0 || height <= 0 || window == nullptr)
        return true;
    sizeVSTNSWindow(window, width, height);
    if (isInStrip())
        EngineManager::getInstance()->effectWindowSizeChanged(_busID, _slotID, width, height);
    else
        EngineManager::getInstance()->instrumentWindowSizeChanged(_slotID, width, height);
    return true;
}

bool VSTModule::closeUI(bool closeWindow)
{
    void* window = _window;
    if (window == nullptr) {
        EngineManager::getInstance()->setLastError("No window");
        return false;
    }
    if (!hasPlugin())
        return false;
    if (!hasEditor()) {
        EngineManager::getInstance()->setLastError("No UI opened/No UI at all");
        return false;
    }
    _editorOpen = false;
    dispatchVST(effEditClose, 0, 0, nullptr, 0.0f, false);
    // The watch ends first, so the window's end after a host's close is not
    // taken for a second close.
    _windowWrapper.reset();
    if (closeWindow)
        closeVSTNSWindow(window);
    _editRect = nullptr;
    _window = nullptr;
    return true;
}

bool VSTModule::isUIShown()
{
    return _window != nullptr;
}

bool VSTModule::isUIComposite()
{
    return hasEditor() && _compositeEditor;
}

bool VSTModule::isUICocoa()
{
    return hasEditor();
}

void VSTModule::sendTop()
{
    if (_window != nullptr && _editorOpen) {
        dispatchVST(effEditTop, 0, 0, nullptr, 0.0f, false);
        _editorOnTop = true;
    }
}

void VSTModule::sendSleep()
{
    if (_window != nullptr && _editorOpen && _editorOnTop && !_compositeEditor) {
        dispatchVST(effEditSleep, 0, 0, nullptr, 0.0f, false);
        _editorOnTop = false;
    }
}

void VSTModule::sendEditKey(int key)
{
    if (_editorOpen)
        dispatchVST(effEditKey, 0, key, nullptr, 0.0f, false);
}

VstIntPtr VSTModule::sendKey(int character, unsigned char virtualKey, unsigned char modifiers, bool down)
{
    return dispatchVST(down ? effEditKeyDown : effEditKeyUp, character, virtualKey, nullptr,
                       static_cast<float>(modifiers), false);
}

}  // namespace orvane
