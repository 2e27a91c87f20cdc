#pragma once

#include "modules/VSTInterface.h"

// The editor of an "editor" copy of the test plug-in. Like Linux plug-ins it
// opens a display of its own and puts a child window into the window the host
// passes in effEditOpen; it asks the host for its size with
// audioMasterSizeWindow while it opens and fills its window with a blue field
// and a white bar at every idle. Without a display it only records the calls.
// Tests read what it saw through the exported
//   const TestVSTEditorState* orvaneTestVSTEditor()
// of the loaded library (dlopen of its path with RTLD_NOLOAD, then dlsym).
namespace orvane::testvst {

struct EditorConfig {
    bool present = false;
    bool rectBeforeOpen = false;  // answers effEditGetRect before effEditOpen (as DPF plug-ins do)
    int width = 320;
    int height = 200;
    int growAfterOpen = 0;  // rows more answered once open
};

struct TestVSTEditorState {
    int opens;
    int closes;
    int idles;
    VstIntPtr parent;        // ptr of the last effEditOpen
    VstIntPtr display;       // value of the last effEditOpen
    unsigned long window;    // the editor's own window, 0 when none
    VstIntPtr sizeAnswer;    // the host's answer to audioMasterSizeWindow
};

using EditorQuery = const TestVSTEditorState* (*)();
constexpr const char* kEditorQueryName = "orvaneTestVSTEditor";

class TestEditor {
public:
    TestEditor(const EditorConfig& config, audioMasterCallback host, AEffect* effect);
    ~TestEditor();
    TestEditor(const TestEditor&) = delete;
    TestEditor& operator=(const TestEditor&) = delete;

    VstIntPtr getRect(ERect** rect);
    VstIntPtr open(void* parent, VstIntPtr display);
    void idle();
    void close();

private:
    void draw();

    EditorConfig _config;
    audioMasterCallback _host;
    AEffect* _effect;
    ERect _rect{};
    bool _open = false;
    void* _display = nullptr;  // the editor's own Display*
    unsigned long _window = 0;
};

// The state of the editors of this library.
TestVSTEditorState& editorState();

}  // namespace orvane::testvst
