#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/VSTModule.h"
#include "support/TestContext.h"
#include "test_vst/TestVSTEditor.h"

namespace orvane::test {

// The editor window sizes the engine reports to the host (codes 9 and 10),
// recorded while the object lives.
class WindowSizeRecorder {
public:
    struct Report {
        int code, bus, slot, width, height;
        bool operator==(const Report&) const = default;
    };
    WindowSizeRecorder();
    ~WindowSizeRecorder();
    std::vector<Report> take();
    // What the host does in answer to each report, after recording it (on the
    // thread that reports); none when empty.
    std::function<void(const Report&)> answer;

private:
    static int callback(int code, void* a, void* b, int i1, int i2, int i3, float f, void* self);
    std::mutex _lock;
    std::vector<Report> _reports;
};

// A VST module loaded in a test context as the instrument of a slot.
struct HostedEditor {
    explicit HostedEditor(const std::string& path, int slot = 3);
    // What the test plug-in's editors of the library at path saw; null for
    // another plug-in.
    const testvst::TestVSTEditorState* editor() const;

    std::string path;
    TestContext context;
    std::unique_ptr<VSTModule> module;
    bool loaded = false;
};

}  // namespace orvane::test
