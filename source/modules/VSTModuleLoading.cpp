// Construction, loading and set-up, DSP changes, start, stop and closing.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/ExceptionText.h"
#include "base/PlatformTools.h"
#include "modules/DSPInfo.h"
#include "modules/VSTModule.h"
#include "base/VSTLoader.h"
#include "platform/bundle/Bundle.h"
#include "platform/plist/PropertyList.h"

namespace orvane {

namespace {

// Takes a plug-in from a path to a running effect and back. init calls load, which opens the
// bundle, creates the effect and hands over to setUp; setUp questions the plug-in in a fixed
// order, refuses counts that cannot be hosted, and only at its end marks the module initialized
// and registers it for idle calls. A set-up that fails once the effect is stored ends in close,
// through failOpened or abandonSetUp. start and stop resume and suspend the plug-in, and
// setDSPInfo suspends a resumed one around a change of rate or block size.
constexpr size_t kNameBufferSize = 128;
// Categories of programs read at most; a category that lists nothing costs a call.
constexpr VstIntPtr kMaxProgramCategories = 1024;

// The match is exact and minds case, so "Unused" or "reserved 1" stays in the parameter list.
bool isSkippedParameterName(const char* name)
{
    static const char* const kSkipped[] = {"reserved", "hidden", "n/a", "unused", "unnamed", "invalid index"};
    if (name[0] == '\0')
        return true;
    for (const char* skipped : kSkipped)
        if (std::strcmp(name, skipped) == 0)
            return true;
    return false;
}

// Info.plist files are small; anything larger is not read.
constexpr size_t kMaxInfoPlistBytes = 1 << 20;

// A folder bundle's Info.plist value of "VSTWindowCompositing", when it is a boolean.
std::optional<bool> windowCompositingOf(const platform::Bundle* bundle)
{
    const std::string plistPath = bundle ? bundle->infoPlistPath() : std::string();
    // No bundle, no path, an unreadable file and a value that is not a boolean all end as nullopt,
    // and setUp then leaves _compositeEditor as it was.
    if (plistPath.empty())
        return std::nullopt;
    std::string error;
    auto plist = platform::PropertyList::readFile(plistPath, kMaxInfoPlistBytes, error);
    if (!plist)
        return std::nullopt;
    return plist->root().get("VSTWindowCompositing").asBool();
}

bool fail(const std::string& text)
{
    EngineManager::getInstance()->setLastError(text);
    return false;
}

}  // namespace

VSTModule::VSTModule(const std::string& id, const std::string& name, const std::string& path)
    : _id(id), _path(path)
{
    _name = name;
    _initialized = false;
}

VSTModule::~VSTModule()
{
    // Set only at the end of setUp. A set-up that failed has closed its plug-in already, so
    // nothing is left to take down.
    if (_initialized.load()) {
        // A plug-in still resumed is suspended first; one suspended is not told twice.
        if (_resumed)
            dispatchVST(effMainsChanged, 0, 0, nullptr, 0.0f, false);
        if (_context != nullptr) {
            // Idle calls end before the editor and the effect go, so an idle pass does not meet a
            // module half taken down. The editor in turn closes before the effect, because closeUI
            // still has to send effEditClose.
            _context->removeNonGUIIdleListener(this);
            _context->removeGUIIdleListener(this);
        }
        if (_window != nullptr)
            closeUI(true);
        close();
    }
}

void VSTModule::close()
{
    // The pointer is cleared below, so a second call does nothing and the failure paths and the
    // destructor may each call this.
    if (_effect == nullptr)
        return;
    // Not ready from here on: the plug-in's last requests get the fixed answers.
    _effect->resvd1 = 0;
    _effect->resvd2 = 0;
    dispatchVST(effClose, 0, 0, nullptr, 0.0f, false);
    // The plug-in may have freed its effect during effClose, so the record is not touched after
    // that call; the two fields are cleared before it for the same reason.
    _effect = nullptr;
}

// For refusals once the effect is stored: the plug-in is closed before the error is recorded, and
// the false travels up through setUp and load to init.
bool VSTModule::failOpened(const std::string& text)
{
    close();
    return fail(text);
}

bool VSTModule::init(const Context* context, const DSPInfo* dspInfo)
{
    // Both are kept as pointers, so the objects must live as long as the module uses them.
    _context = context;
    _dspInfo = dspInfo;
    try {
        return load();
    } catch (...) {
        // What loading built goes first: the fault may be memory running out.
        abandonSetUp();
        // Has to stay inside the handler, where the exception is still the current one.
        const std::string text = std::string("Plug-in failed while loading: ") + currentExceptionText();
        ORV_LOG_E("VST: " << getName() << ": " << text);
        return fail(text);
    }
}

bool VSTModule::load()
{
    // The id is 0 while the path changes, so a plug-in that asks in between does not get the new
    // path with the old id. The record must be complete before the entry point runs, because the
    // plug-in may call Master from inside it, when no module is attached yet.
    setCurrentlyLoadingId(0);
    setCurrentlyLoadingPath(_path);
    setCurrentlyLoadingId(static_cast<int32_t>(std::strtoul(_id.c_str(), nullptr, 10)));
    if (_dspInfo == nullptr)
        return fail("No DSP information");

    struct stat info {};
    if (::stat(_path.c_str(), &info) != 0) {
        ORV_LOG_E("Can't find plugin: " << _path);
        return fail("Can't find plugin: " + _path);
    }
    const VSTBundleOpening opening = openVSTBundle(_path);
    switch (opening.failure) {
    case VSTOpenFailure::None:
        break;
    case VSTOpenFailure::NoBundle:
        return fail("Bundle could not be loaded");
    case VSTOpenFailure::ExecutableNotLoaded:
        ORV_LOG_E("VST: cannot load " << _path << ": " << opening.loadError);
        return fail("Bundle executable could not be loaded");
    case VSTOpenFailure::NoEntryPoint:
        return fail("No entry point found");
    }
    // Kept for fillPresets, which counts one program category for such a plug-in even when it
    // reports none.
    _hasVSTPluginMain = opening.hasVSTPluginMain;
    AEffect* effect = nullptr;
    VSTEffectCheck check = VSTEffectCheck::NoEffect;
    try {
        // If the entry point throws, check keeps NoEffect, so the refusal below covers that case
        // too.
        check = createVSTEffect(opening, &VSTModule::Master, effect);
    } catch (...) {
        ORV_LOG_E("VST: the entry point of " << _path << " threw: " << currentExceptionText());
        effect = nullptr;
    }
    if (effect == nullptr)
        ORV_LOG_E("VST: no ptr to effect?!");
    if (check != VSTEffectCheck::Valid)
        return fail("No effect or failed to identify as a VST");
    _effect = effect;

    // Ready for the host callback from here on.
    _effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    // Until this is set, dispatchVST answers 0 without calling anything, so the pointers are
    // copied before setUp asks its first question.
    _dispatcher = _effect->dispatcher;
    _getParameter = _effect->getParameter;
    _setParameter = _effect->setParameter;
    _process = _effect->process;
    _processReplacing = _effect->processReplacing;
    return setUp(opening.bundle);
}

// Undoes a set-up that threw at any point, so each step must also work on a module that is only
// partly built; the listeners may not have been added yet.
void VSTModule::abandonSetUp()
{
    _initialized = false;
    _opened = false;
    if (_context != nullptr) {
        _context->removeNonGUIIdleListener(this);
        _context->removeGUIIdleListener(this);
    }
    // Swapping with an empty container gives the memory back at once, which clear does not promise
    // for a vector; the error text built afterwards needs some.
    std::map<uint32_t, ModuleParameter>().swap(_parameters);
    std::map<int32_t, uint32_t>().swap(_parameterIds);
    std::vector<std::string>().swap(_presetNames);
    close();
}

bool VSTModule::refuseCount(const char* what, VstInt32 count, VstInt32 limit)
{
    ORV_LOG_E("VST: " << getName() << " reports " << count << " " << what << "; at most " << limit
                      << " can be hosted");
    return failOpened(std::string("Plug-in reports an unusable number of ") + what);
}

bool VSTModule::setUp(const platform::Bundle* bundle)
{
    // A version of 2400 or more settles the matter. For an older one the plist decides, and its
    // value may also switch compositing off.
    if (dispatchVST(effGetVstVersion, 0, 0, nullptr, 0.0f, false) >= kVstVersion) {
        _compositeEditor = true;
        ORV_LOG_I("VST: using Composite Window because >= 2400");
    } else if (const std::optional<bool> compositing = windowCompositingOf(bundle)) {
        _compositeEditor = *compositing;
        if (_compositeEditor)
            ORV_LOG_I("VST: using Composite Window through plist");
    }

    const auto sampleRate = static_cast<float>(_dspInfo->_sampleRate);
    const auto blockSize = static_cast<VstIntPtr>(_dspInfo->_bufferSize);
    // Rate and block size are told after effOpen and before the first resume, while the plug-in is
    // still suspended.
    dispatchVST(effOpen, 0, 0, nullptr, 0.0f, false);
    dispatchVST(effSetSampleRate, 0, 0, nullptr, sampleRate, false);
    dispatchVST(effSetBlockSize, 0, blockSize, nullptr, 0.0f, false);

    // In place before the plug-in is first resumed, since it may ask for the time from inside that
    // call. It starts at 120 beats per minute in 4/4.
    _timeInfo = std::make_unique<VstTimeInfo>();
    double seconds = 0.0;
    getTimefromCPU(seconds);
    _timeInfo->sampleRate = _dspInfo->_sampleRate;
    // getTimefromCPU counts in seconds and this field in nanoseconds, so 2.5 becomes 2500000000.
    _timeInfo->nanoSeconds = seconds * 1e9;
    _timeInfo->tempo = 120.0;
    _timeInfo->timeSigNumerator = 4;
    _timeInfo->timeSigDenominator = 4;
    _timeInfo->flags = kVstNanosValid | kVstTempoValid | kVstTimeSigValid;
    _tempo.store(120.0);

    // Resumed once and suspended again before delay and tail are read, so figures the plug-in
    // settles on resuming are already in place. It then stays suspended until start.
    dispatchVST(effMainsChanged, 0, 1, nullptr, 0.0f, false);
    dispatchVST(effMainsChanged, 0, 0, nullptr, 0.0f, false);

    // A negative delay counts as none: -64 appears in the log line as reported but is stored as 0.
    const VstInt32 delay = _effect->initialDelay < 0 ? 0 : _effect->initialDelay;
    std::ostringstream report;
    report << "VSTPlugin(" << _path << ") name(" << getName() << ") loaded"
           << " using VST version " << dispatchVST(effGetVstVersion, 0, 0, nullptr, 0.0f, false)
           << " latency: " << _effect->initialDelay;
    _latency.store(static_cast<uint32_t>(delay));
    if (delay != 0)
        fireLatencyChanged(static_cast<uint32_t>(delay));
    _tail.store(tailSamples(dispatchVST(effGetTailSize, 0, 0, nullptr, 0.0f, false)));
    if (_tail.load() >= 2)
        report << " tail size: " << _tail.load();
    ORV_LOG_I(report.str());

    if (getName().find("Absynth 2.") != std::string::npos) {
        _processEventsAlways = true;
        ORV_LOG_I("Enabling processEvents workaround");
    }

    // Counts are checked before anything is sized or looped by them; the presets, buffers and
    // parameter list all come after.
    if (!usableChannelCounts(_effect->numInputs, _effect->numOutputs)) {
        ORV_LOG_E("VST: " << getName() << " reports " << _effect->numInputs << " inputs and "
                          << _effect->numOutputs << " outputs");
        return failOpened("Plug-in reports an unusable number of channels");
    }
    if (_effect->numParams > kMaxParameters)
        return refuseCount("parameters", _effect->numParams, kMaxParameters);
    if (_effect->numPrograms > kMaxPrograms)
        return refuseCount("programs", _effect->numPrograms, kMaxPrograms);
    _numInputs = _effect->numInputs;
    _numOutputs = _effect->numOutputs;
    ORV_LOG_I(" with " << _effect->numParams << " parameters");

    // Arrays and not literals, because the dispatcher takes a pointer to writable memory, to which
    // a string literal does not convert.
    char sendMidi[] = "sendVstMidiEvent";
    char receiveMidi[] = "receiveVstMidiEvent";
    dispatchVST(effCanDo, 0, 0, sendMidi, 0.0f, false);
    // Only a positive answer counts as yes; 0 and -1 both leave this false. stop reads it to
    // decide whether the plug-in gets the panic events.
    _receivesMidi = dispatchVST(effCanDo, 0, 0, receiveMidi, 0.0f, false) > 0;

    fillPresets();

    _vstEvents = std::make_unique<EventList<kMaxEvents>>();
    _midiEvents = std::make_unique<VstMidiEvent[]>(kMaxEvents);
    dispatchVST(effKeysRequired, 0, 0, nullptr, 0.0f, false);

    _bufferFrames = _dspInfo->_bufferSize;
    _inputs.resize(_numInputs, _bufferFrames);
    _outputs.resize(_numOutputs, _bufferFrames);

    buildParameterList();
    getChannelNames();
    // Set after the last step that may throw in building the buffers, presets and parameters. The
    // listeners are added later still, so the first idle pass meets a complete module.
    _opened = true;
    _initialized = true;
    _context->addNonGUIIdleListener(this);
    _context->addGUIIdleListener(this);
    return true;
}

void VSTModule::buildParameterList()
{
    const VstIntPtr version = dispatchVST(effGetVstVersion, 0, 0, nullptr, 0.0f, false);
    const int count = pluginParameterCount();
    for (VstInt32 i = 0; i < count; ++i) {
        char name[kNameBufferSize] = {};
        dispatchVST(effGetParamName, i, 0, name, 0.0f, false);
        // A name that fills all 128 bytes would otherwise have no end.
        name[kNameBufferSize - 1] = '\0';
        const VstIntPtr automatable = dispatchVST(effCanBeAutomated, i, 0, nullptr, 0.0f, false);
        // A plug-in that reports version 0 is judged by name alone, as its answer about automation
        // is not counted. From version 1 on, the answer must be exactly 1.
        if (isSkippedParameterName(name) || (version > 0 && automatable != 1))
            continue;
        ModuleParameter parameter;
        parameter.name = name;
        parameter.min = 0.0f;
        parameter.max = 1.0f;
        // The id counts only the parameters kept, while nativeId is the plug-in's own index. If
        // the next id is 5 and index 1 is skipped, indexes 0 and 2 get ids 5 and 6; _parameterIds
        // leads from the index back to the id.
        parameter.id = _nextParameterID;
        parameter.nativeId = static_cast<uint32_t>(i);
        _parameters[parameter.id] = parameter;
        _parameterIds.emplace(i, parameter.id);
        ++_nextParameterID;
    }
}

// Without categories, each program is selected in turn and asked for its name. With them, names
// are asked by index and selecting is the fallback. Selecting changes the plug-in's current
// program, so that one is noted first and put back at the end.
void VSTModule::fillPresets()
{
    const VstInt32 programs = pluginProgramCount();
    VstIntPtr categories = dispatchVST(effGetNumProgramCategories, 0, 0, nullptr, 0.0f, false);
    if (categories == 0 && _hasVSTPluginMain)
        categories = 1;
    categories = std::clamp<VstIntPtr>(categories, 0, kMaxProgramCategories);
    const bool remember = programs > 0;
    const VstIntPtr current = remember ? dispatchVST(effGetProgram, 0, 0, nullptr, 0.0f, false) : 0;

    char name[kNameBufferSize];
    // Selects program p and reads its name; false on a fault.
    auto readBySelecting = [&](VstInt32 p) {
        try {
            // The order matters, because effGetProgramName names the program that is current.
            // Rethrowing keeps a fault in the first call from yielding the name of the program
            // selected before.
            dispatchVST(effSetProgram, 0, p, nullptr, 0.0f, true);
            dispatchVST(effGetProgramName, 0, 0, name, 0.0f, true);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    };
    if (categories == 0) {
        for (VstInt32 p = 0; p < programs; ++p) {
            std::memset(name, 0, sizeof(name));
            const bool read = readBySelecting(p);
            name[kNameBufferSize - 1] = '\0';
            // The first program that faults or has no name ends the list: if program 4 of 10 is
            // unnamed, the names of programs 0 to 3 are kept.
            if (!read || name[0] == '\0')
                break;
            _presetNames.emplace_back(name);
        }
    } else {
        VstInt32 p = 0;
        // p runs on across the categories. A missing name ends only the current category, and the
        // next one asks for the same program again: if category 0 stops at program 8, category 1
        // begins with 8.
        for (VstIntPtr k = 0; k < categories && p < programs; ++k) {
            while (p < programs) {
                std::memset(name, 0, sizeof(name));
                bool read = true;
                if (dispatchVST(effGetProgramNameIndexed, p, k, name, 0.0f, false) != 1) {
                    // A refused call may have left text behind, which must not pass for the
                    // program's name.
                    name[0] = '\0';
                    read = readBySelecting(p);
                }
                name[kNameBufferSize - 1] = '\0';
                if (!read || name[0] == '\0')
                    break;
                _presetNames.emplace_back(name);
                ++p;
            }
        }
    }
    // A fault here is not caught in this method; it climbs to init, which abandons the whole
    // set-up.
    if (remember)
        dispatchVST(effSetProgram, 0, current, nullptr, 0.0f, true);
}

void VSTModule::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    if (!_initialized.load() || !hasPlugin() || dspInfo == nullptr)
        return;
    // Plug-ins take a new rate or block size only while suspended.
    _renderGate.close();
    if (_resumed)
        dispatchVST(effMainsChanged, 0, 0, nullptr, 0.0f, false);
    dispatchVST(effSetSampleRate, 0, 0, nullptr, static_cast<float>(dspInfo->_sampleRate), false);
    dispatchVST(effSetBlockSize, 0, static_cast<VstIntPtr>(dspInfo->_bufferSize), nullptr, 0.0f, false);
    _bufferFrames = dspInfo->_bufferSize;
    // Must stay between closing and opening the gate, since resizing may move the buffers' memory.
    _inputs.resize(_numInputs, _bufferFrames);
    _outputs.resize(_numOutputs, _bufferFrames);
    // Only a plug-in that was resumed before is resumed again; a stopped one waits for start.
    if (_resumed)
        dispatchVST(effMainsChanged, 0, 1, nullptr, 0.0f, false);
    _renderGate.open();
}

void VSTModule::start()
{
    if (!_panicEvents) {
        _panicEvents = std::make_unique<EventList<kPanicEvents>>();
        _panicMidiEvents = std::make_unique<VstMidiEvent[]>(kPanicEvents);
    }
    // Two events for each channel: channel 3 fills slots 6 and 7, both with status byte 0xB3. The
    // 16 channels take 32 slots, which kPanicEvents has to cover. They are filled here so that
    // stop only has to send them.
    for (unsigned channel = 0; channel < 16; ++channel) {
        const unsigned char controllers[2] = {123, 120};  // all notes off, all sound off
        for (unsigned k = 0; k < 2; ++k) {
            VstMidiEvent& event = _panicMidiEvents[2 * channel + k];
            event = VstMidiEvent{};
            event.type = kVstMidiType;
            event.byteSize = sizeof(VstMidiEvent);
            event.midiData[0] = static_cast<char>(0xB0 | channel);
            event.midiData[1] = static_cast<char>(controllers[k]);
            _panicEvents->events[2 * channel + k] = reinterpret_cast<VstEvent*>(&event);
        }
    }
    _panicEvents->numEvents = kPanicEvents;
    if (!hasPlugin())
        return;
    dispatchVST(effMainsChanged, 0, 1, nullptr, 0.0f, false);
    _resumed = true;
    // Asked again after each resume, because the plug-in may settle on another delay or tail
    // there.
    refreshLatency("restarted");
    refreshTail("restarted");
}

void VSTModule::stop()
{
    if (!hasPlugin())
        return;
    // Sent before the suspend below, while the plug-in still takes events. Without an earlier
    // start there is no list to send.
    if ((_receivesMidi || (_effect->flags & effFlagsIsSynth) != 0) && _panicEvents)
        dispatchVST(effProcessEvents, 0, 0, _panicEvents->vst(), 0.0f, false);
    dispatchVST(effMainsChanged, 0, 0, nullptr, 0.0f, false);
    _resumed = false;
}

}  // namespace orvane
