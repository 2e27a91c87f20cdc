/*
 * Records the editor window sizes that reach the engine manager's host callback, and hosts a VST
 * module whose plug-in state a test can inspect. The recorder registers itself as the callback's
 * user data, which is how the static callback finds its object. A mutex guards the list between
 * the reporting thread and the one that takes it.
 */
#include "support/VSTEditorFixture.h"

#include <dlfcn.h>

#include "OrvaneEngineManager.h"

namespace orvane::test {

WindowSizeRecorder::WindowSizeRecorder()
{
    EngineManager::getInstance()->setHostCallback(&WindowSizeRecorder::callback, this);
}

WindowSizeRecorder::~WindowSizeRecorder()
{
    // Unregisters, so that the manager holds no pointer to a destroyed recorder.
    EngineManager::getInstance()->setHostCallback(nullptr, nullptr);
}

std::vector<WindowSizeRecorder::Report> WindowSizeRecorder::take()
{
    std::lock_guard<std::mutex> guard(_lock);
    // Moving empties the list, so each call returns only the reports since the previous one.
    return std::move(_reports);
}

int WindowSizeRecorder::callback(int code, void* a, void* b, int i1, int i2, int i3, float, void* self)
{
    auto* recorder = static_cast<WindowSizeRecorder*>(self);
    Report report{};
    // Instrument reports have no bus, so -1 fills that field. Effect reports use i1 and i2 for bus
    // and slot and pass the size through a and b.
    if (code == kOV_Host_InstrumentWindowSizeChanged)
        report = {code, -1, i1, i2, i3};
    else if (code == kOV_Host_EffectWindowSizeChanged)
        report = {code, i1, i2, *static_cast<int*>(a), *static_cast<int*>(b)};
    else
        return 0;
    {
        std::lock_guard<std::mutex> guard(recorder->_lock);
        recorder->_reports.push_back(report);
    }
    // Called after the lock is released, so answer may itself call take() without a deadlock.
    if (recorder->answer)
        recorder->answer(report);
    return 0;
}

HostedEditor::HostedEditor(const std::string& pluginPath, int slot)
    : path(pluginPath), context(44100, 512), module(std::make_unique<VSTModule>("0", "ed", pluginPath))
{
    module->setSlotID(slot);
    loaded = module->init(&context, context.getDSPInfo());
}

const testvst::TestVSTEditorState* HostedEditor::editor() const
{
    // RTLD_NOLOAD gives a handle only for a library that is already loaded, so this asks the
    // module's own copy and never loads one. The dlclose below drops just the reference taken
    // here.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    auto query = reinterpret_cast<testvst::EditorQuery>(dlsym(library, testvst::kEditorQueryName));
    const testvst::TestVSTEditorState* state = query ? query() : nullptr;
    dlclose(library);
    return state;
}

}  // namespace orvane::test
