// The one way into plug-in code: every dispatcher, setParameter and
// getParameter call of the module passes here and catches what the plug-in
// throws.

#include <array>
#include <exception>
#include <sstream>

#include "base/ConsoleLoggerMacro.h"
#include "modules/VSTModule.h"

namespace orvane {

namespace {

// Guards the calls into the plug-in: dispatchVST, setParameterVST and getParameterVST each test
// the effect and its function pointer, make the call inside a try block, and turn an exception
// into a text for nagDev. nagDev remembers the texts already reported, so a fault that repeats
// with the same arguments is logged once. The opcode names serve only these texts and are indexed
// by opcode number, so their order must match the opcodes.
constexpr std::array<const char*, effNumOpcodes> kEffOpcodeNames{
    "effOpen", "effClose", "effSetProgram", "effGetProgram", "effSetProgramName", "effGetProgramName",
    "effGetParamLabel", "effGetParamDisplay", "effGetParamName", "effGetVu", "effSetSampleRate",
    "effSetBlockSize", "effMainsChanged", "effEditGetRect", "effEditOpen", "effEditClose", "effEditDraw",
    "effEditMouse", "effEditKey", "effEditIdle", "effEditTop", "effEditSleep", "effIdentify", "effGetChunk",
    "effSetChunk", "effProcessEvents", "effCanBeAutomated", "effString2Parameter",
    "effGetNumProgramCategories", "effGetProgramNameIndexed", "effCopyProgram", "effConnectInput",
    "effConnectOutput", "effGetInputProperties", "effGetOutputProperties", "effGetPlugCategory",
    "effGetCurrentPosition", "effGetDestinationBuffer", "effOfflineNotify", "effOfflinePrepare",
    "effOfflineRun", "effProcessVarIo", "effSetSpeakerArrangement", "effSetBlockSizeAndSampleRate",
    "effSetBypass", "effGetEffectName", "effGetErrorText", "effGetVendorString", "effGetProductString",
    "effGetVendorVersion", "effVendorSpecific", "effCanDo", "effGetTailSize", "effIdle", "effGetIcon",
    "effSetViewPosition", "effGetParameterProperties", "effKeysRequired", "effGetVstVersion",
    "effEditKeyDown", "effEditKeyUp", "effSetEditKnobMode", "effGetMidiProgramName",
    "effGetCurrentMidiProgram", "effGetMidiProgramCategory", "effHasMidiProgramsChanged",
    "effGetMidiKeyName", "effBeginSetProgram", "effEndSetProgram", "effGetSpeakerArrangement",
    "effShellGetNextPlugin", "effStartProcess", "effStopProcess", "effSetTotalSampleToProcess",
    "effSetPanLaw", "effBeginLoadBank", "effBeginLoadProgram", "effSetProcessPrecision",
    "effGetNumMidiInputChannels", "effGetNumMidiOutputChannels"};

}  // namespace

const char* VSTModule::effOpcodeName(int opcode)
{
    // The cast turns a negative opcode into a very large number, so one comparison refuses both
    // ends: -1 and effNumOpcodes both give the empty text.
    const auto number = static_cast<unsigned>(opcode);
    return number < kEffOpcodeNames.size() ? kEffOpcodeNames[number] : "";
}

// Returns 0 both without a plug-in and after a fault. A caller that must tell a fault from a real
// 0 passes rethrow, as fillPresets does when it selects programs.
VstIntPtr VSTModule::dispatchVST(int opcode, int index, VstIntPtr value, void* ptr, float opt, bool rethrow)
{
    if (_effect == nullptr || _dispatcher == nullptr)
        return 0;
    try {
        return _dispatcher(_effect, opcode, index, value, ptr, opt);
    } catch (...) {
        std::ostringstream text;
        text << "crashed on " << effOpcodeName(opcode) << " with " << index << " " << value << " " << ptr << " "
             << opt;
        nagDev(false, text.str());
    }
    // Thrown after the report and as a plain std::exception: the caller learns that the call
    // failed, not what the plug-in threw.
    if (rethrow)
        throw std::exception();
    return 0;
}

void VSTModule::setParameterVST(int index, float value)
{
    if (_effect == nullptr || _setParameter == nullptr)
        return;
    try {
        _setParameter(_effect, index, value);
    } catch (...) {
        std::ostringstream text;
        // The value is part of the text, so the same index with another value counts as a new
        // fault and is logged again.
        text << "crashed on setParameter " << index << " for val " << value;
        nagDev(false, text.str());
    }
}

float VSTModule::getParameterVST(int index)
{
    if (_effect == nullptr || _getParameter == nullptr)
        return 0.0f;
    try {
        return _getParameter(_effect, index);
    } catch (...) {
        std::ostringstream text;
        text << "crashed on getParameter " << index;
        nagDev(false, text.str());
    }
    // A fault reads as 0.0, the same answer as without a plug-in.
    return 0.0f;
}

void VSTModule::nagDev(bool, const std::string& text)
{
    bool recorded = false;
    {
        std::lock_guard<std::mutex> guard(_faultsLock);
        if (_reportedFaults.count(text) != 0)
            return;
        if (_reportedFaults.size() < kMaxFaultTexts)
            recorded = _reportedFaults.insert(text).second;
    }
    if (recorded) {
        ORV_LOG_I("VST: " << getName() << text);
    } else if (const LogLineBound::Verdict line = _faultLines.note()) {
        ORV_LOG_I("VST: " << getName() << text << line);
    }
}

}  // namespace orvane
