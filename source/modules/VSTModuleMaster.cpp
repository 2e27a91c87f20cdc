// The host callback every plug-in talks to, and the loading record it answers
// from while a plug-in is not ready.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "modules/DSPInfo.h"
#include "modules/VSTFileSelection.h"
#include "modules/VSTModule.h"

namespace orvane {

// Answers what plug-ins ask of the host. A request enters at VSTModule::Master, which reads the
// module from the effect's resvd1, looks the opcode up in a table and runs the answer function
// found there. With no module, as while a plug-in is being created or closed, the same functions
// fall back on fixed values and on the loading record, which load fills before the entry point
// runs. An answer that needs the host's thread is marked in the table with a substitute for other
// threads.
std::atomic<bool> VSTModule::VSTDebug{false};
// runGUIIdleOnce starts no pass while this is not 0, which stops a plug-in's idle request from
// nesting passes without end.
std::atomic<int> VSTModule::_guiIdleDepth{0};

namespace {

constexpr const char* kVendorString = "Orvane Inc.";
constexpr const char* kProductString = "Lumetra Plugin Hosting Engine";
constexpr VstIntPtr kNotReadyTempo = 1200000;  // 120 beats per minute
constexpr VstIntPtr kNotReadySampleRate = 44100;
constexpr VstIntPtr kNotReadyBlockSize = 256;
// A plug-in's canDo text is read at most this far.
constexpr size_t kMaxCanDoLength = 256;

// The loading record: written on the host's thread, read by plug-ins on any.
std::atomic<int32_t> g_loadingId{0};
// A string cannot be read while another thread assigns it, so the path has a lock where the id
// makes do with an atomic. currentlyLoadingPath returns a copy for the same reason.
std::mutex g_loadingPathLock;
std::string g_loadingPath;
// The unknown opcodes logged for the plug-in being loaded or probed while it is not ready.
UnknownOpcodeLog g_loadingUnknownOpcodes;

// Directory answers: each folder text is kept for the life of the process, so
// a plug-in may hold the pointer as long as it lives.
std::mutex g_directoriesLock;
std::set<std::string> g_directories;

const char* internDirectory(const std::string& bundlePath)
{
    // An empty path means that nothing is being loaded, and the plug-in gets a null pointer.
    if (bundlePath.empty())
        return nullptr;
    std::string folder = bundlePath;
    struct stat info {};
    if (::stat(bundlePath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // A plain .so is its own bundle: its folder is the one that holds it.
        const size_t slash = bundlePath.find_last_of('/');
        if (slash == std::string::npos)
            return nullptr;
        // A failed stat is treated like a plain file: "/usr/lib/a.so" gives "/usr/lib", and
        // "/a.so" gives "/" instead of an empty text. A bare file name names no folder and has
        // already been answered with null.
        folder = slash == 0 ? std::string("/") : bundlePath.substr(0, slash);
    }
    std::lock_guard<std::mutex> guard(g_directoriesLock);
    // A set does not move its elements when others are added, and nothing is erased from this one,
    // so the pointer stays valid. Asking again for the same folder gives the same pointer.
    return g_directories.insert(folder).first->c_str();
}

VstIntPtr canDoAnswer(const char* text)
{
    static const std::array<std::pair<const char*, VstIntPtr>, 17> kCapabilities{{
        {"sendVstEvents", 1},
        {"sendVstMidiEvent", 1},
        {"sendVstTimeInfo", 1},
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"receiveVstTimeInfo", 1},
        {"reportConnectionChanges", 1},
        {"acceptIOChanges", 1},
        {"sizeWindow", 1},
        {"asyncProcessing", 0},
        {"offline", 0},
        {"supplyIdle", 1},
        {"supportShell", 0},
        {"openFileSelector", 1},
        {"closeFileSelector", 1},
        {"startStopProcess", 0},
        {"shellCategory", 1},
    }};
    // The length is measured once with a bound and then has to be equal, so "sendVst" does not
    // match "sendVstEvents". A text that matches nothing gets 0, the same answer as a capability
    // listed with 0.
    const size_t length = ::strnlen(text, kMaxCanDoLength);
    for (const auto& [capability, answer] : kCapabilities)
        if (std::strlen(capability) == length && std::strncmp(capability, text, length) == 0)
            return answer;
    return 0;
}

// The request carries no buffer size, so the host's texts must stay short: the longer of the two
// takes 30 bytes with its closing zero.
VstIntPtr copyString(void* ptr, const char* text)
{
    if (ptr == nullptr)
        return 0;
    std::memcpy(ptr, text, std::strlen(text) + 1);
    return 1;
}

}  // namespace

// One request of a plug-in, with the module when the plug-in is ready.
struct MasterCall {
    AEffect* effect;
    VSTModule* module;  // null: not ready
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// The answers, one per opcode, and the table that holds them. Friend of the
// module, so answers read its state directly.
class VSTMasterAnswers {
public:
    using Answer = VstIntPtr (*)(const MasterCall&);
    // Host: the answer runs only on the host's thread; elsewhere the request
    // gets its not-ready answer.
    enum class Threads { Any, Host };
    // A default entry has a null answer, and Master treats it like an opcode beyond the table. An
    // entry marked Host must also name a refused answer, because Master calls that one without a
    // test.
    struct Entry {
        const char* name = "";
        Answer answer = nullptr;  // null: unknown opcode
        Threads threads = Threads::Any;
        Answer refused = nullptr;  // the answer off the host's thread
    };
    static constexpr size_t kNamedOpcodes = 51;  // 0 to 50; 5 and 50 have no name

    static const std::array<Entry, kNamedOpcodes>& table();

    static const Entry* find(VstInt32 opcode)
    {
        // A negative opcode becomes a large number and fails the size test, so -1 and 51 both give
        // null, while 50 gives an entry without an answer.
        const auto number = static_cast<uint32_t>(opcode);
        if (number >= table().size())
            return nullptr;
        return &table()[number];
    }

    // Accepts a request without a module. The four accessors below read through the module
    // directly, so their callers test it first.
    static const DSPInfo* dsp(const MasterCall& call) { return call.module ? call.module->_dspInfo : nullptr; }
    static double tempo(const MasterCall& call) { return call.module->_tempo.load(); }
    static VstTimeInfo* timeInfo(const MasterCall& call) { return call.module->timeInfoNow(); }
    static const std::string& path(const MasterCall& call) { return call.module->_path; }
    static const Context* context(const MasterCall& call) { return call.module->getContext(); }

    // One GUI idle pass, unless one is running already (the plug-in asks from
    // inside its own editor idle).
    static void runGUIIdleOnce(Instance& instance)
    {
        if (VSTModule::_guiIdleDepth.load() != 0)
            return;
        // Lives until the pass returns or throws, so the mark of a running pass covers all of it.
        VSTModule::GUIIdleScope scope;
        instance.fireGUIIdle();
    }
};

namespace {

using Entry = VSTMasterAnswers::Entry;
using Threads = VSTMasterAnswers::Threads;

// Gives each fixed number a function with the common signature, so the table needs only one kind
// of entry.
template <VstIntPtr N>
VstIntPtr constant(const MasterCall&)
{
    return N;
}

// The module's engine context when the caller runs on its host's thread.
Instance* hostThreadInstance(const MasterCall& call)
{
    if (call.module == nullptr)
        return nullptr;
    // The context a module belongs to is the engine's Instance, which the
    // engine manager created and owns as a mutable object.
    auto* instance = const_cast<Instance*>(dynamic_cast<const Instance*>(VSTMasterAnswers::context(call)));
    // The cast gives null for no context and for one of another type. Those cases, a missing
    // module and a foreign thread all return null, and Master takes each of them as being off the
    // host's thread.
    if (instance == nullptr || !instance->inMainThread())
        return nullptr;
    return instance;
}

VstIntPtr answerAutomate(const MasterCall& call)
{
    if (call.module)
        call.module->onAudioMasterAutomate(call.index, call.opt);
    return 0;
}

VstIntPtr answerCurrentId(const MasterCall& call)
{
    // While the plug-in is being created its effect has no module yet, so the id comes from the
    // record, which load filled from the same id text.
    return call.module ? call.module->onAudioMasterCurrentId() : currentlyLoadingId();
}

VstIntPtr answerIdle(const MasterCall& call)
{
    // Master has already checked the thread for this opcode; the lookup is repeated to get the
    // instance itself.
    if (Instance* instance = hostThreadInstance(call))
        VSTMasterAnswers::runGUIIdleOnce(*instance);
    return 1;
}

// Serves several opcodes whose answer is the same: 1 tells the plug-in only that its module is
// attached.
VstIntPtr answerWhenReady(const MasterCall& call)
{
    return call.module ? 1 : 0;
}

VstIntPtr answerGetTime(const MasterCall& call)
{
    return call.module ? reinterpret_cast<VstIntPtr>(VSTMasterAnswers::timeInfo(call)) : 0;
}

VstIntPtr answerTempoAt(const MasterCall& call)
{
    if (!call.module)
        return kNotReadyTempo;
    // Tempo is answered in ten-thousandths of a beat per minute: 120.5 becomes 1205000.
    return static_cast<VstIntPtr>(VSTMasterAnswers::tempo(call) * 10000.0);
}

VstIntPtr answerIOChanged(const MasterCall& call)
{
    if (call.module)
        call.module->onAudioMasterIOChanged();
    return 0;
}

VstIntPtr answerSizeWindow(const MasterCall& call)
{
    if (!call.module)
        return 0;
    // The width comes in index and the height in value, which can be wider than an int. Clamping
    // keeps a huge height huge: 4294967297 becomes 2147483647, where a bare cast would give 1.
    // onWindowSizeChanged ignores sizes of zero or less.
    const auto height = static_cast<int>(std::clamp<VstIntPtr>(call.value, INT32_MIN, INT32_MAX));
    call.module->onWindowSizeChanged(call.index, height);
    return 1;
}

VstIntPtr answerNeedIdle(const MasterCall& call)
{
    return call.module ? call.module->onAudioMasterNeedIdle() : 0;
}

VstIntPtr answerSampleRate(const MasterCall& call)
{
    const DSPInfo* dsp = VSTMasterAnswers::dsp(call);
    // A module without DSP information gets the not-ready rate as well, since dsp returns null for
    // both cases. A fraction in the rate is dropped.
    return dsp ? static_cast<VstIntPtr>(dsp->_sampleRate) : kNotReadySampleRate;
}

// The table also uses this for the input and output latency opcodes, so both are answered with one
// block.
VstIntPtr answerBlockSize(const MasterCall& call)
{
    const DSPInfo* dsp = VSTMasterAnswers::dsp(call);
    return dsp ? static_cast<VstIntPtr>(dsp->_bufferSize) : kNotReadyBlockSize;
}

VstIntPtr answerProcessLevel(const MasterCall& call)
{
    const DSPInfo* dsp = VSTMasterAnswers::dsp(call);
    // Without DSP information the level is realtime; offline needs the flag to be set.
    return dsp && dsp->_offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
}

VstIntPtr answerVendor(const MasterCall& call)
{
    return copyString(call.ptr, kVendorString);
}

VstIntPtr answerProduct(const MasterCall& call)
{
    return copyString(call.ptr, kProductString);
}

VstIntPtr answerCanDo(const MasterCall& call)
{
    return call.ptr ? canDoAnswer(static_cast<const char*>(call.ptr)) : 0;
}

VstIntPtr answerDirectory(const MasterCall& call)
{
    // This copy ends with the call. The pointer that goes back belongs to the set in
    // internDirectory, so it outlives both this copy and the loading record.
    const std::string path = call.module ? VSTMasterAnswers::path(call) : currentlyLoadingPath();
    return reinterpret_cast<VstIntPtr>(internDirectory(path));
}

VstIntPtr answerOpenFileSelector(const MasterCall& call)
{
    return onAudioMasterOpenFileSelector(call.ptr);
}

VstIntPtr answerCloseFileSelector(const MasterCall& call)
{
    return onAudioMasterCloseFileSelector(call.ptr);
}

void logUnknownOpcode(UnknownOpcodeLog& logged, VstInt32 opcode)
{
    // LogFull still logs the opcode at hand and then adds the line that further ones will not
    // appear.
    const UnknownOpcodeLog::Verdict verdict = logged.note(opcode);
    if (verdict == UnknownOpcodeLog::Verdict::Quiet)
        return;
    ORV_LOG_E("VST Opcode unknown:" << opcode);
    if (verdict == UnknownOpcodeLog::Verdict::LogFull)
        ORV_LOG_E("VST: " << UnknownOpcodeLog::kMaxLogged << " unknown opcodes logged for this plug-in; "
                          << "further ones are not");
}

void writeDebugLine(const MasterCall& call, VstInt32 opcode, const Entry* entry)
{
    std::ostringstream line;
    if (call.module)
        line << "*" << call.module->getName() << "*";
    else
        line << "HOSTNOTREADY";
    line << " opcode:" << opcode << " *" << (entry ? entry->name : "") << "* ";
    line << " index:" << call.index << " value:" << call.value << " opt:" << call.opt;
    // For this opcode ptr is known to be a text. For others it may point to anything, so it is not
    // printed.
    if (opcode == audioMasterCanDo && call.ptr != nullptr)
        line << " *" << std::string(static_cast<const char*>(call.ptr),
                                    ::strnlen(static_cast<const char*>(call.ptr), kMaxCanDoLength))
             << "*";
    ORV_LOG_I(line.str());
}

}  // namespace

const std::array<Entry, VSTMasterAnswers::kNamedOpcodes>& VSTMasterAnswers::table()
{
    // Built on the first request. C++ runs the initializer of a function's static once, even when
    // several threads arrive together.
    static const std::array<Entry, kNamedOpcodes> entries = [] {
        std::array<Entry, kNamedOpcodes> t{};
        // The slot is chosen by the opcode's value, so the rows below may stand in any order. The
        // value is not checked here and has to be below kNamedOpcodes.
        auto set = [&t](VstInt32 opcode, const char* name, Answer answer, Threads threads = Threads::Any,
                        Answer refused = nullptr) { t[static_cast<size_t>(opcode)] = {name, answer, threads, refused}; };
// The debug name is made from the constant itself, so the name and the number in a row cannot
// drift apart.
#define MASTER(opcode, ...) set(opcode, #opcode, __VA_ARGS__)
        MASTER(audioMasterAutomate, &answerAutomate);
        MASTER(audioMasterVersion, &constant<kVstVersion>);
        MASTER(audioMasterCurrentId, &answerCurrentId);
        // The only row bound to the host's thread. Elsewhere the plug-in gets 1, the same value
        // answerIdle returns, but no idle pass runs.
        MASTER(audioMasterIdle, &answerIdle, Threads::Host, &constant<1>);
        MASTER(audioMasterPinConnected, &constant<0>);
        MASTER(audioMasterWantMidi, &answerWhenReady);
        MASTER(audioMasterGetTime, &answerGetTime);
        MASTER(audioMasterProcessEvents, &answerWhenReady);
        MASTER(audioMasterSetTime, &constant<0>);
        MASTER(audioMasterTempoAt, &answerTempoAt);
        MASTER(audioMasterGetNumAutomatableParameters, &constant<0>);
        MASTER(audioMasterGetParameterQuantization, &constant<1>);
        MASTER(audioMasterIOChanged, &answerIOChanged);
        MASTER(audioMasterNeedIdle, &answerNeedIdle);
        MASTER(audioMasterSizeWindow, &answerSizeWindow);
        MASTER(audioMasterGetSampleRate, &answerSampleRate);
        MASTER(audioMasterGetBlockSize, &answerBlockSize);
        MASTER(audioMasterGetInputLatency, &answerBlockSize);
        MASTER(audioMasterGetOutputLatency, &answerBlockSize);
        MASTER(audioMasterGetPreviousPlug, &constant<0>);
        MASTER(audioMasterGetNextPlug, &constant<0>);
        MASTER(audioMasterWillReplaceOrAccumulate, &constant<1>);
        MASTER(audioMasterGetCurrentProcessLevel, &answerProcessLevel);
        MASTER(audioMasterGetAutomationState, &constant<kVstAutomationOff>);
        MASTER(audioMasterOfflineStart, &constant<0>);
        MASTER(audioMasterOfflineRead, &constant<0>);
        MASTER(audioMasterOfflineWrite, &constant<0>);
        MASTER(audioMasterOfflineGetCurrentPass, &constant<0>);
        MASTER(audioMasterOfflineGetCurrentMetaPass, &constant<0>);
        MASTER(audioMasterSetOutputSampleRate, &constant<0>);
        set(audioMasterGetOutputSpeakerArrangement, "audioMasterGetSpeakerArrangement", &constant<0>);
        MASTER(audioMasterGetVendorString, &answerVendor);
        MASTER(audioMasterGetProductString, &answerProduct);
        MASTER(audioMasterGetVendorVersion, &constant<1>);
        MASTER(audioMasterVendorSpecific, &constant<0>);
        MASTER(audioMasterSetIcon, &constant<0>);
        MASTER(audioMasterCanDo, &answerCanDo);
        MASTER(audioMasterGetLanguage, &constant<kVstLangEnglish>);
        MASTER(audioMasterOpenWindow, &constant<0>);
        MASTER(audioMasterCloseWindow, &constant<0>);
        MASTER(audioMasterGetDirectory, &answerDirectory);
        MASTER(audioMasterUpdateDisplay, &answerWhenReady);
        MASTER(audioMasterBeginEdit, &constant<0>);
        MASTER(audioMasterEndEdit, &constant<0>);
        MASTER(audioMasterOpenFileSelector, &answerOpenFileSelector);
        MASTER(audioMasterCloseFileSelector, &answerCloseFileSelector);
        MASTER(audioMasterEditFile, &constant<0>);
        MASTER(audioMasterGetChunkFile, &constant<0>);
        MASTER(audioMasterGetInputSpeakerArrangement, &constant<0>);
#undef MASTER
        return t;
    }();
    return entries;
}

VstIntPtr VSTModule::Master(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                            float opt)
{
    // The field holds the module only from the moment load stores it until close clears it. A
    // plug-in that calls from its entry point may have no effect to pass yet; that too counts as
    // not ready.
    VSTModule* module = effect != nullptr ? reinterpret_cast<VSTModule*>(effect->resvd1) : nullptr;
    const MasterCall call{effect, module, index, value, ptr, opt};
    const VSTMasterAnswers::Entry* entry = VSTMasterAnswers::find(opcode);
    // Relaxed order is enough, because no other data depends on this flag.
    if (VSTDebug.load(std::memory_order_relaxed))
        writeDebugLine(call, opcode, entry);
    if (entry == nullptr || entry->answer == nullptr) {
        // A module keeps its own log. Plug-ins that are not ready share one, which
        // setCurrentlyLoadingPath clears for the next of them.
        logUnknownOpcode(module ? module->_unknownOpcodes : g_loadingUnknownOpcodes, opcode);
        return 0;
    }
    if (entry->threads == Threads::Host && hostThreadInstance(call) == nullptr)
        return entry->refused(call);
    return entry->answer(call);
}

VstIntPtr VSTModule::onAudioMasterCurrentId()
{
    return std::strtol(_id.c_str(), nullptr, 10);
}

VstIntPtr VSTModule::onAudioMasterNeedIdle()
{
    if (_needIdle.load() == 0)
        if (const LogLineBound::Verdict line = _needIdleLines.note())
            ORV_LOG_I(getName() << " needs fxIdle from now on" << line);
    _needIdle.store(1);
    return 1;
}

// Returns the record to rest: id 0 and an empty path, for which a directory request gets null.
void resetScanningVariables()
{
    g_loadingId.store(0);
    g_loadingUnknownOpcodes.clear();
    std::lock_guard<std::mutex> guard(g_loadingPathLock);
    g_loadingPath.clear();
}

void setCurrentlyLoadingPath(const std::string& path)
{
    // Each plug-in loaded or probed has its unknown opcodes logged afresh.
    g_loadingUnknownOpcodes.clear();
    std::lock_guard<std::mutex> guard(g_loadingPathLock);
    g_loadingPath = path;
}

// Id and path are set separately, so a caller that needs them to agree sets the id to 0 first, as
// load does.
void setCurrentlyLoadingId(int32_t id)
{
    g_loadingId.store(id);
}

int32_t currentlyLoadingId()
{
    return g_loadingId.load();
}

std::string currentlyLoadingPath()
{
    std::lock_guard<std::mutex> guard(g_loadingPathLock);
    return g_loadingPath;
}

}  // namespace orvane
