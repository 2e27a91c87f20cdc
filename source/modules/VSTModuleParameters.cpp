// Parameters, the program list, idle ticks and the plug-in's IO changes.

#include <algorithm>
#include <cstring>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/DSPInfo.h"
#include "modules/VSTModule.h"

namespace orvane {

namespace {

// Host requests for parameters and programs are turned into plug-in calls here, with host
// parameter IDs mapped to the plug-in's own indexes and back. An IO change takes two stages:
// onAudioMasterIOChanged refreshes latency and tail and raises _ioChanged and _ioSuspended, then a
// later guiIdle takes the first flag and applyIOChange rebuilds the buffers behind _renderGate.
// The same idle rereads parameter names a slice at a time and tells the engine when one differs.
constexpr size_t kNameBufferSize = 128;

bool invalidParameterID()
{
    EngineManager::getInstance()->setLastError("Invalid parameter ID");
    return false;
}

}  // namespace

bool VSTModule::setParameterValue(unsigned int id, float value)
{
    // The host's id is not the plug-in's index: _parameters supplies nativeId for the call, and an
    // unknown id is refused before the plug-in is reached.
    auto found = _parameters.find(id);
    if (!hasPlugin() || found == _parameters.end())
        return invalidParameterID();
    setParameterVST(static_cast<int>(found->second.nativeId), value);
    return true;
}

bool VSTModule::getParameterValue(unsigned int id, float& value)
{
    auto found = _parameters.find(id);
    if (!hasPlugin() || found == _parameters.end())
        return invalidParameterID();
    // value is written on success only; after a refusal the caller's variable keeps what it held.
    value = getParameterVST(static_cast<int>(found->second.nativeId));
    return true;
}

void VSTModule::onAudioMasterAutomate(int index, float value)
{
    // The reverse lookup, from the plug-in's index to the host's ID. A change to an index that has
    // no ID is dropped silently.
    auto found = _parameterIds.find(index);
    if (found == _parameterIds.end())
        return;
    if (!isInStrip())  // bus -1 is the master strip as well
        EngineManager::getInstance()->instrumentParameterValueChanged(_slotID, found->second, value);
    else
        EngineManager::getInstance()->effectParameterValueChanged(_busID, _slotID, found->second, value);
}

void VSTModule::listPresets(std::map<int, std::string>& presets)
{
    // Entries are added or overwritten by index; others already in the caller's map stay.
    for (size_t i = 0; i < _presetNames.size(); ++i)
        presets[static_cast<int>(i)] = _presetNames[i];
}

bool VSTModule::getCurrentPreset(int& index)
{
    if (!hasPlugin() || _effect->numPrograms <= 0) {
        EngineManager::getInstance()->setLastError("No presets");
        return false;
    }
    index = static_cast<int>(dispatchVST(effGetProgram, 0, 0, nullptr, 0.0f, false));
    return true;
}

bool VSTModule::setCurrentPreset(int index)
{
    if (!hasPlugin()) {
        EngineManager::getInstance()->setLastError("No VST effect");
        return false;
    }
    // Asking for the program that is already current succeeds without setting it again, so its
    // edited parameters are not reloaded.
    if (dispatchVST(effGetProgram, 0, 0, nullptr, 0.0f, false) == index)
        return true;
    // Valid indexes run from 0 to the clamped program count less one: with 16 programs, 15 passes
    // and 16 is refused.
    if (index < 0 || index >= pluginProgramCount()) {
        ORV_LOG_E("VSTModule::setCurrentPreset, bad preset index: " << index << " for " << getName());
        EngineManager::getInstance()->setLastError("Invalid preset index");
        return false;
    }
    dispatchVST(effSetProgram, 0, index, nullptr, 0.0f, false);
    // An open, non-composite editor gets an idle at once, without waiting for the next guiIdle.
    if (_window != nullptr && _editorOpen && !_compositeEditor)
        dispatchVST(effEditIdle, 0, 0, nullptr, 0.0f, false);
    return true;
}

bool VSTModule::setCurrentPresetName(const std::string& name)
{
    // The plug-in copies at most its program-name length; hand it a buffer of
    // its own so a plug-in that writes back cannot reach our string.
    char buffer[kNameBufferSize] = {};
    // Copies up to 127 characters; the zeroed last byte keeps a longer name terminated.
    std::strncpy(buffer, name.c_str(), kNameBufferSize - 1);
    dispatchVST(effSetProgramName, 0, 0, buffer, 0.0f, false);
    return true;
}

VstIntPtr VSTModule::callVendorSpecific(int index, int value, void* ptr, float opt)
{
    return dispatchVST(effVendorSpecific, index, static_cast<VstIntPtr>(value), ptr, opt, false);
}

void VSTModule::refreshLatency(const char* what)
{
    if (!hasPlugin())
        return;
    // A negative initialDelay counts as 0, since the cast to unsigned would turn -1 into
    // 4294967295.
    const auto delay = static_cast<uint32_t>(_effect->initialDelay < 0 ? 0 : _effect->initialDelay);
    if (delay == _latency.load())
        return;
    // The verdict decides about the log line alone; the new latency is stored and announced either
    // way.
    if (const LogLineBound::Verdict line = _latencyLines.note())
        ORV_LOG_I(getName() << " " << what << " with latency: " << delay << line);
    // Stored before the announcement, so a listener that reads _latency sees the new value.
    _latency.store(delay);
    fireLatencyChanged(delay);
}

void VSTModule::refreshTail(const char* what)
{
    const uint32_t tail = tailSamples(dispatchVST(effGetTailSize, 0, 0, nullptr, 0.0f, false));
    const uint32_t current = _tail.load();
    // A stored tail of 0 is never replaced here, and an answer of 1 is ignored. With 4410 stored,
    // 1 changes nothing while 8820 is logged and stored.
    if (current != 0 && tail != 1 && tail != current) {
        if (const LogLineBound::Verdict line = _tailLines.note())
            ORV_LOG_I(getName() << " " << what << " with tailSize: " << tail << line);
        _tail.store(tail);
    }
}

// Called when the plug-in announces an IO change. The buffers are not touched here: going from 2
// to 4 outputs only raises the two flags, and guiIdle does the resize.
int VSTModule::onAudioMasterIOChanged()
{
    refreshLatency("IOChanged");
    refreshTail("IOChanged");
    getChannelNames();
    // A module kept silent by counts it could not give resumes at the next usable ones, even
    // when they are its old counts again.
    if (_opened && hasPlugin() &&
        (_ioSuspended.load() || _effect->numInputs != _numInputs || _effect->numOutputs != _numOutputs)) {
        _ioChanged.store(true);
        _ioSuspended.store(true);
    }
    return 0;
}

void VSTModule::getChannelNames()
{
    if (!hasPlugin())
        return;
    // Read once: the plug-in may change them while it is asked. Counts no
    // module can take bound no loop; the GUI idle reports them.
    const VstInt32 inputs = _effect->numInputs;
    const VstInt32 outputs = _effect->numOutputs;
    if (!usableChannelCounts(inputs, outputs))
        return;
    // The count already in use must match before the pins are asked; after a change of inputs this
    // returns, and _numInputs is left for applyIOChange to update.
    if (_numInputs != inputs) {
        if (const LogLineBound::Verdict line = _inputCountLines.note())
            ORV_LOG_E("Number of input channels changed?? old:" << _numInputs << " new:" << inputs << line);
        return;
    }
    for (int i = 0; i < inputs; ++i) {
        VstPinProperties pin{};
        dispatchVST(effGetInputProperties, i, 0, &pin, 0.0f, false);
    }
    for (int i = 0; i < outputs; ++i) {
        VstPinProperties pin{};
        dispatchVST(effGetOutputProperties, i, 0, &pin, 0.0f, false);
    }
}

void VSTModule::tellParameterListChanged()
{
    if (!isInStrip())
        EngineManager::getInstance()->instrumentParameterListChanged(_slotID);
    else
        EngineManager::getInstance()->effectParameterListChanged(_busID, _slotID);
}

// Precondition: a plug-in is present, as guiIdle checks before the call. Both early returns leave
// _ioSuspended as it was; only a finished rebuild clears it.
void VSTModule::applyIOChange()
{
    // Both counts are read once, so the values that were checked are the ones the buffers are
    // sized with.
    const VstInt32 inputs = _effect->numInputs;
    const VstInt32 outputs = _effect->numOutputs;
    if (!usableChannelCounts(inputs, outputs)) {
        // Rendering stays suspended until the plug-in reports counts it can be given.
        if (const LogLineBound::Verdict line = _ioCountLines.note())
            ORV_LOG_E("VST: " << getName() << " reports " << inputs << " inputs and " << outputs
                              << " outputs after an IO change; it stays silent" << line);
        return;
    }
    // The gate keeps the render out while the buffers are rebuilt. A render
    // still inside the plug-in keeps the change for a later idle.
    if (!_renderGate.close(kIOChangeGateWaitMs)) {
        // guiIdle has already cleared the flag, so it must be raised again or the change would be
        // lost.
        _ioChanged.store(true);
        if (const LogLineBound::Verdict line = _ioGateLines.note())
            ORV_LOG_I("VST: " << getName() << " is still rendering; its IO change waits for a later idle" << line);
        return;
    }
    _numInputs = inputs;
    _numOutputs = outputs;
    // Without DSP info the buffers get the new channel counts but zero frames.
    const unsigned frames = _dspInfo ? _dspInfo->_bufferSize : 0;
    _inputs.resize(_numInputs, frames);
    _outputs.resize(_numOutputs, frames);
    // Cleared while the gate is still closed, so the first render let in finds the new buffers and
    // no suspension.
    _ioSuspended.store(false);
    _renderGate.open();
}

// Reads at most kParameterNamesPerIdle names per call and carries on from there next time, which
// bounds the work of one idle. If the slice were 10, 25 parameters would take three calls (0-9,
// 10-19, 20-24) before starting over.
void VSTModule::readParameterNames()
{
    const int count = pluginParameterCount();
    if (count <= 0)
        return;
    // Wraps after a full round, and also when the plug-in now has fewer parameters than the
    // position reached.
    if (_nextNameIndex >= count)
        _nextNameIndex = 0;
    const int end = std::min(count, _nextNameIndex + kParameterNamesPerIdle);
    bool changed = false;
    for (int i = _nextNameIndex; i < end; ++i) {
        char name[kNameBufferSize] = {};
        dispatchVST(effGetParamName, i, 0, name, 0.0f, false);
        // Terminates the name even if the plug-in filled the whole buffer.
        name[kNameBufferSize - 1] = '\0';
        auto id = _parameterIds.find(i);
        if (id == _parameterIds.end())
            continue;
        ModuleParameter& parameter = _parameters[id->second];
        if (parameter.name != name) {
            parameter.name = name;
            changed = true;
        }
    }
    _nextNameIndex = end;
    // One notice covers the whole slice, however many names in it changed.
    if (changed)
        tellParameterListChanged();
}

void VSTModule::guiIdle(double)
{
    if (!_initialized.load())
        return;
    GUIIdleScope scope;
    // The flag is taken before the work, so a change announced during applyIOChange raises it anew
    // for the next idle.
    if (_ioChanged.exchange(false) && hasPlugin())
        applyIOChange();
    readParameterNames();
    // An open separate editor is idled unconditionally; a composite one only if the plug-in has
    // the editor flag and a window exists.
    if (hasPlugin() && _editorOpen &&
        (!_compositeEditor || ((_effect->flags & effFlagsHasEditor) != 0 && _window != nullptr)))
        dispatchVST(effEditIdle, 0, 0, nullptr, 0.0f, false);
}

void VSTModule::nonGUIIdle()
{
    // The plug-in's answer becomes the new _needIdle, so an answer of 0 ends these calls until the
    // field is set again.
    if (hasPlugin() && _needIdle.load() != 0)
        _needIdle.store(static_cast<int32_t>(dispatchVST(effIdle, 0, 0, nullptr, 0.0f, false)));
}

}  // namespace orvane
