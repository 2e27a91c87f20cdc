/*
 * Implements a VST 2 plug-in whose behaviour, including its deliberate misbehaviour, is steered by
 * a Config copied into each instance. The constructor first talks to the host, then fills the
 * AEffect with static entry functions, which find their instance again through the object field.
 * Host requests go through the dispatcher into one switch, where some change the Config, the
 * parameters or the AEffect fields that later requests and the audio path read. Audio goes through
 * one process routine for both the replacing and the accumulating entry. Sweep records and the
 * list of live instances are shared by the whole library, not held per instance.
 */
#include "test_vst/TestVSTPlugin.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::testvst {

namespace {

// One record per moment, shared by all instances: a sweep by a second instance at the same moment
// overwrites the first one's answers and counts on in the same runs field.
TestVSTSweep g_sweeps[kSweepMoments];

constexpr VstInt32 kBadMagic = vstFourCC('B', 'a', 'd', '!');
constexpr char kChunkMagic[4] = {'O', 'T', 'V', 'C'};
constexpr size_t kHostNameBuffer = 512;  // what a probing host passes for names
constexpr size_t kHostShellNameBuffer = 128;
constexpr size_t kNameLimit = 24;  // parameter and program names, with the zero

// Cuts the text to fit and always ends it with a zero: "abcdef" with a capacity of 4 becomes
// "abc". The capacity must be at least 1, since 0 - 1 would wrap to a huge size_t.
void copyText(char* out, const std::string& text, size_t capacity)
{
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void fault(Fault what, const char* where)
{
    // Throw lets the exception travel out through the plug-in's entry function into the caller;
    // Abort ends the whole process. Any other value falls through and the caller carries on
    // normally.
    if (what == Fault::Throw)
        throw std::runtime_error(std::string("test plug-in fault in ") + where);
    if (what == Fault::Abort)
        std::abort();
}

// Writes <library>.hanging, then waits until <library>.release exists.
void hangUntilReleased(const std::string& library)
{
    // The stream is a temporary, so the file is closed at the end of this statement. It therefore
    // exists before the wait begins, and a watcher can take it as the sign that this thread is now
    // stuck.
    std::ofstream(library + ".hanging") << "hanging\n";
    const std::string release = library + ".release";
    // There is no timeout. A release file that already exists ends the wait at once, and nothing
    // here deletes it, so later hangs of the same library path pass straight through.
    while (::access(release.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

const TestVSTSweep* sweepRecord(int moment)
{
    // The pointer leads to the live record, not a copy, so the next sweep at that moment changes
    // what it shows.
    return moment >= 0 && moment < kSweepMoments ? &g_sweeps[moment] : nullptr;
}

std::vector<TestPlugin*>& liveInstances()
{
    // Allocated once and never deleted, so the list has no destructor that could run at exit while
    // other code still uses it.
    static auto* live = new std::vector<TestPlugin*>;
    return *live;
}

TestPlugin::TestPlugin(const Config& config, audioMasterCallback host) : _config(config), _host(host)
{
    // The AEffect is still all zero here: during this call, and the one for the shell identity
    // below, the host sees no magic, no dispatcher and no object pointer.
    if (_host != nullptr)
        _host(&_effect, audioMasterVersion, 0, 0, nullptr, 0.0f);
    // Must run before the fields are filled, because it may replace the unique ID, category and
    // name in the Config, and the unique ID is copied into the AEffect below.
    becomeShellIdentity();

    // The real parameter count comes from the names, whatever count is reported to the host below.
    // With programParameters each program starts with its own copy of these defaults.
    _parameters.assign(_config.parameterNames.size(), 0.5f);
    if (_config.programParameters)
        _programValues.assign(_config.programNames.size(), _parameters);
    _effect.magic = _config.badMagic ? kBadMagic : kEffectMagic;
    _effect.dispatcher = _config.noDispatcher ? nullptr : &TestPlugin::dispatcherProc;
    _effect.process = &TestPlugin::processAccumulatingProc;
    _effect.processReplacing = &TestPlugin::processReplacingProc;
    _effect.setParameter = &TestPlugin::setParameterProc;
    _effect.getParameter = &TestPlugin::getParameterProc;
    // A negative reportedPrograms or reportedParams means "tell the truth"; zero or more is
    // reported as it stands, so the host may be told a count that differs from the number of names
    // held.
    _effect.numPrograms = _config.reportedPrograms >= 0 ? _config.reportedPrograms
                                                        : static_cast<VstInt32>(_config.programNames.size());
    _effect.numParams = _config.reportedParams >= 0 ? _config.reportedParams
                                                    : static_cast<VstInt32>(_config.parameterNames.size());
    _effect.numInputs = _config.numInputs;
    _effect.numOutputs = _config.numOutputs;
    _effect.flags = effFlagsCanReplacing | (_config.synth ? effFlagsIsSynth : 0) |
                    (_config.programChunks ? effFlagsProgramChunks : 0) |
                    (_config.editor.present ? effFlagsHasEditor : 0);
    if (_config.editor.present)
        _editor = std::make_unique<TestEditor>(_config.editor, _host, &_effect);
    _effect.initialDelay = _config.initialDelay;
    _effect.uniqueID = _config.uniqueID;
    _effect.version = 1000;
    _effect.object = this;
    // Registration and the object pointer come before the sweep, so the host is called back with a
    // completely filled AEffect.
    liveInstances().push_back(this);

    if (_config.callbackSweep)
        sweepCallbacks(kSweepAtEntry);
}

// A shell asked for one of its identities (the host names it through
// audioMasterCurrentId while the entry point runs) becomes that identity.
void TestPlugin::becomeShellIdentity()
{
    if (_config.shell == ShellAnswers::None || _host == nullptr)
        return;
    // The host's answer is the ID it wants to load. Zero means no particular one, and the instance
    // then stays the shell itself.
    const auto wanted = static_cast<VstInt32>(_host(&_effect, audioMasterCurrentId, 0, 0, nullptr, 0.0f));
    if (wanted == 0)
        return;
    std::string name;
    // An endless shell accepts any nonzero ID and makes up a name, so 7 becomes "Endless 7". The
    // other kinds accept only IDs from their list and stay a shell for an unknown one.
    if (_config.shell == ShellAnswers::Endless) {
        name = "Endless " + std::to_string(wanted);
    } else {
        auto found = std::find_if(_config.shellIdentities.begin(), _config.shellIdentities.end(),
                                  [wanted](const ShellIdentity& identity) { return identity.id == wanted; });
        if (found == _config.shellIdentities.end())
            return;
        name = found->name;
    }
    // From here on the instance no longer acts as a shell: effShellGetNextPlugin answers 0, and
    // the category is that of a plain synth or effect.
    _config.shell = ShellAnswers::None;
    _config.category = _config.synth ? kPlugCategSynth : kPlugCategEffect;
    _config.uniqueID = wanted;
    _config.effectName = name;
}

TestPlugin* TestPlugin::from(AEffect* effect)
{
    // Relies on the object field the constructor set to this; every static entry function goes
    // through here.
    return static_cast<TestPlugin*>(effect->object);
}

VstIntPtr TestPlugin::dispatcherProc(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                     float opt)
{
    // Recorded before anything else, so an opcode that then throws, aborts or hangs is still in
    // the journal.
    journalRecord(opcode);
    if (opcode == effClose) {
        TestPlugin* plugin = from(effect);
        // The fault comes before the removal, so after a throw the instance is still allocated and
        // still in the live list.
        fault(plugin->_config.onClose, "effClose");
        auto& live = liveInstances();
        live.erase(std::remove(live.begin(), live.end(), plugin), live.end());
        // The AEffect is a member of the instance, so the host's pointer to it is dead once this
        // returns. That is why effClose is handled here and not in dispatch, which runs on the
        // instance.
        delete plugin;
        return 0;
    }
    return from(effect)->dispatch(opcode, index, value, ptr, opt);
}

VstIntPtr TestPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == _config.throwOpcode)
        fault(Fault::Throw, ("opcode " + std::to_string(opcode)).c_str());
    const auto programs = static_cast<VstInt32>(_config.programNames.size());
    switch (opcode) {
    case effSetSampleRate:
        _voice.setSampleRate(opt);
        return 0;
    case effProcessEvents:
        eventsRecord(static_cast<const VstEvents*>(ptr));
        _voice.take(static_cast<const VstEvents*>(ptr));
        return 1;
    case effIdle:
        // With idleAnswers at 3 the calls answer 1, 1, 0 and then 0 for good; with 0 or 1 the
        // first answer is already 0.
        return ++_idleCalls < _config.idleAnswers ? 1 : 0;
    case effOpen:
        if (_config.hangOpen)
            hangUntilReleased(_config.library);
        // The order matters when several are configured: the hang comes first, then the fault, and
        // the sweep runs only if effOpen got past both.
        fault(_config.onOpen, "effOpen");
        if (_config.callbackSweep)
            sweepCallbacks(kSweepAtOpen);
        return 0;
    case effSetProgram:
        if (value >= 0 && value < programs) {
            if (_config.programParameters) {
                // The values in use are stored under the old program before the new ones are
                // loaded. Going from program 0 to 2 saves into slot 0 and reads slot 2; choosing
                // the current program again changes nothing.
                _programValues[_program] = _parameters;
                _parameters = _programValues[value];
            }
            _program = static_cast<VstInt32>(value);
        }
        return 0;
    case effGetProgram:
        return _program;
    case effSetProgramName:
        // The program number is 0 even when there are no programs, so it has to be checked before
        // it is used as an index. The name is cut to 23 characters, leaving room for the zero.
        if (ptr != nullptr && _program < programs)
            _config.programNames[_program] = std::string(static_cast<const char*>(ptr)).substr(0, kNameLimit - 1);
        return 0;
    case effGetProgramName:
        if (ptr != nullptr)
            copyText(static_cast<char*>(ptr), _program < programs ? _config.programNames[_program] : "", kNameLimit);
        return 0;
    case effGetProgramNameIndexed:
        if (ptr == nullptr || index < 0 || index >= programs)
            return 0;
        copyText(static_cast<char*>(ptr), _config.programNames[index], kNameLimit);
        return 1;
    case effGetParamName:
    case effGetParamLabel:
    case effGetParamDisplay:
        if (ptr == nullptr || index < 0 || index >= _effect.numParams)
            return 0;
        // The reported count can be larger than the number of names. Indices in between get an
        // empty text, which also keeps the display branch below from reading past the end of the
        // parameter values.
        if (static_cast<size_t>(index) >= _config.parameterNames.size())
            copyText(static_cast<char*>(ptr), "", kNameLimit);
        else if (opcode == effGetParamName)
            copyText(static_cast<char*>(ptr), _config.parameterNames[index], kNameLimit);
        else if (opcode == effGetParamLabel)
            copyText(static_cast<char*>(ptr), "", kVstMaxParamStrLen);
        else
            std::snprintf(static_cast<char*>(ptr), kVstMaxParamStrLen, "%.3f", _parameters[index]);
        return 0;
    case effCanBeAutomated:
        // The list of exceptions wins over the range check, so a valid index can still be answered
        // with 0.
        if (std::find(_config.notAutomatable.begin(), _config.notAutomatable.end(), index) !=
            _config.notAutomatable.end())
            return 0;
        return index >= 0 && index < _effect.numParams ? 1 : 0;
    case effEditGetRect:
        return _editor ? _editor->getRect(static_cast<ERect**>(ptr)) : 0;
    case effEditOpen:
        return _editor ? _editor->open(ptr, value) : 0;
    case effEditIdle:
        if (_editor)
            _editor->idle();
        return 0;
    case effEditClose:
        if (_editor)
            _editor->close();
        return 0;
    case effGetChunk:
        return getChunk(static_cast<void**>(ptr));
    case effSetChunk:
        return setChunk(ptr, value);
    case effGetInputProperties:
    case effGetOutputProperties: {
        const bool input = opcode == effGetInputProperties;
        // Checked against the current AEffect counts, so a vendor request that changes the inputs
        // or outputs also changes which pins exist. Labels count from one: index 0 is "In 1" or
        // "Out 1".
        if (ptr == nullptr || index < 0 || index >= (input ? _effect.numInputs : _effect.numOutputs))
            return 0;
        auto* pin = static_cast<VstPinProperties*>(ptr);
        std::snprintf(pin->label, sizeof(pin->label), "%s %d", input ? "In" : "Out", index + 1);
        pin->flags = kVstPinIsActive | kVstPinIsStereo;
        return 1;
    }
    case effGetPlugCategory:
        return _config.category;
    case effGetEffectName:
        return writeName(ptr, _config.effectName, kVstMaxEffectNameLen);
    case effGetVendorString:
        return writeName(ptr, _config.vendorName, kVstMaxVendorStrLen);
    case effGetProductString:
        return writeName(ptr, _config.productName, kVstMaxProductStrLen);
    case effGetVendorVersion:
        return 1000;
    case effVendorSpecific:
        // The playing requests get the first look; only an index they do not claim is compared
        // with the sweep index. Without a host they claim nothing, and a sweep request still
        // answers 1 although no sweep takes place.
        if (playingRequest(index, value, opt))
            return 1;
        if (index != kSweepVendorIndex)
            return 0;
        sweepCallbacks(kSweepOnRequest);
        return 1;
    case effCanDo:
        return ptr != nullptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetVstVersion:
        return _config.vstVersion;
    case effGetTailSize:
        return _config.tailSize;
    case effShellGetNextPlugin:
        return ptr != nullptr ? nextShellIdentity(static_cast<char*>(ptr)) : 0;
    default:
        return 0;
    }
}

// Normal names are cut to the interface's length; "longnames" fills the whole
// buffer a probing host passes, without a terminating zero.
VstIntPtr TestPlugin::writeName(void* ptr, const std::string& text, size_t limit) const
{
    if (ptr == nullptr)
        return 0;
    if (_config.fillNameBuffers) {
        std::memset(ptr, 'L', kHostNameBuffer);
        return 1;
    }
    copyText(static_cast<char*>(ptr), text, limit);
    return 1;
}

VstIntPtr TestPlugin::nextShellIdentity(char* name)
{
    const auto& identities = _config.shellIdentities;
    switch (_config.shell) {
    case ShellAnswers::Listed:
        // Hands out each listed identity once, then answers 0 to end the list. The position is
        // never reset, so an instance can be enumerated only once.
        if (_shellNext >= identities.size())
            return 0;
        break;
    case ShellAnswers::Repeating:
        if (identities.empty())
            return 0;
        // Wraps round instead of ending: with two identities the position runs 0, 1, then 2 % 2 =
        // 0 again, so the host never receives the terminating 0.
        _shellNext %= identities.size();
        break;
    case ShellAnswers::Endless: {
        // IDs count up from 1 because a returned 0 would mean the end of the list.
        const VstInt32 id = _endlessNext++;
        copyText(name, "Endless " + std::to_string(id), kVstMaxProductStrLen);
        return id;
    }
    case ShellAnswers::None:
        return 0;
    }
    const ShellIdentity& identity = identities[_shellNext++];
    if (_config.fillNameBuffers)
        std::memset(name, 'S', kHostShellNameBuffer);
    else
        copyText(name, identity.name, kVstMaxProductStrLen);
    return identity.id;
}

VstIntPtr TestPlugin::canDo(const char* text) const
{
    const std::string capability = text;
    // Follows the VST convention: 1 for yes, -1 for a definite no and 0 for don't know. Texts
    // match exactly, including case.
    if (capability == "receiveVstEvents" || capability == "receiveVstMidiEvent")
        return _config.synth ? 1 : -1;
    if (capability == "receiveVstTimeInfo")
        return 1;
    if (capability == "sendVstEvents" || capability == "sendVstMidiEvent")
        return -1;
    return 0;
}

// The chunk: "OTVC", the program, the parameter count, the parameter values.
VstIntPtr TestPlugin::getChunk(void** data)
{
    if (data == nullptr)
        return 0;
    switch (_config.chunkAnswer) {
    // The answers other than Chunk pair pointer and size in odd ways: a null pointer with size 64,
    // a size of -1 with the address of whatever chunk was built last, or size 0 with the host's
    // pointer left untouched.
    case Config::ChunkAnswer::NullPointer:
        *data = nullptr;
        return 64;
    case Config::ChunkAnswer::Negative:
        *data = _chunk.data();
        return -1;
    case Config::ChunkAnswer::Empty:
        return 0;
    case Config::ChunkAnswer::Chunk:
        break;
    }
    const auto count = static_cast<VstInt32>(_parameters.size());
    // The header takes 12 bytes and each value 4, so three parameters give 24 bytes. The buffer
    // belongs to the instance: the host may read it until the next effGetChunk rebuilds it or
    // effClose deletes it.
    _chunk.assign(sizeof(kChunkMagic) + 2 * sizeof(VstInt32) + _parameters.size() * sizeof(float), 0);
    char* out = _chunk.data();
    std::memcpy(out, kChunkMagic, sizeof(kChunkMagic));
    std::memcpy(out + 4, &_program, sizeof(VstInt32));
    std::memcpy(out + 8, &count, sizeof(VstInt32));
    if (count > 0)
        std::memcpy(out + 12, _parameters.data(), _parameters.size() * sizeof(float));
    *data = _chunk.data();
    return static_cast<VstIntPtr>(_chunk.size());
}

VstIntPtr TestPlugin::setChunk(const void* data, VstIntPtr size)
{
    const size_t expected = sizeof(kChunkMagic) + 2 * sizeof(VstInt32) + _parameters.size() * sizeof(float);
    // Only the exact size for this instance's parameter count passes, and it is checked before any
    // byte is read, so the fixed offsets below stay inside the host's data.
    if (data == nullptr || size < 0 || static_cast<size_t>(size) != expected)
        return 0;
    const char* in = static_cast<const char*>(data);
    VstInt32 program = 0, count = 0;
    std::memcpy(&program, in + 4, sizeof(VstInt32));
    std::memcpy(&count, in + 8, sizeof(VstInt32));
    // The program and parameters are written only after this check, so a refused chunk leaves the
    // instance as it was.
    if (std::memcmp(in, kChunkMagic, sizeof(kChunkMagic)) != 0 || count != static_cast<VstInt32>(_parameters.size()))
        return 0;
    // An unknown program number does not reject the chunk: the current program is kept and the
    // parameter values are still taken.
    if (program >= 0 && program < static_cast<VstInt32>(_config.programNames.size()))
        _program = program;
    if (count > 0)
        std::memcpy(_parameters.data(), in + 12, _parameters.size() * sizeof(float));
    return 1;
}

void TestPlugin::processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    from(effect)->process(inputs, outputs, frames, false);
}

void TestPlugin::processAccumulatingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    from(effect)->process(inputs, outputs, frames, true);
}

// An effect scales its inputs by twice its first parameter (unity at the
// default 0.5); an instrument is silent.
bool TestPlugin::playingRequest(VstInt32 index, VstIntPtr value, float opt)
{
    if (_host == nullptr)
        return false;
    switch (index) {
    case kIOChangeVendorIndex:
        // The field is changed before the host is told, so a host that reads the AEffect inside
        // audioMasterIOChanged already sees the new value. The output and latency requests keep
        // the same order.
        _effect.numInputs = static_cast<VstInt32>(value);
        _host(&_effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
        return true;
    case kOutputsChangeVendorIndex:
        _effect.numOutputs = static_cast<VstInt32>(value);
        _host(&_effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
        return true;
    case kLatencyVendorIndex:
        _effect.initialDelay = static_cast<VstInt32>(value);
        _host(&_effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
        return true;
    case kParamCountVendorIndex:
        // Changes only the reported count, without telling the host; the names and values keep
        // their size. Indices beyond them give empty texts and a value of 0.
        _effect.numParams = static_cast<VstInt32>(value);
        return true;
    case kAutomateVendorIndex:
        _host(&_effect, audioMasterAutomate, static_cast<VstInt32>(value), 0, nullptr, opt);
        return true;
    case kRenameVendorIndex:
        // A value outside the names renames nothing, yet the request still counts as handled.
        if (value >= 0 && value < static_cast<VstIntPtr>(_config.parameterNames.size()))
            _config.parameterNames[static_cast<size_t>(value)] = "Renamed";
        return true;
    case kNeedIdleVendorIndex:
        _host(&_effect, audioMasterNeedIdle, 0, 0, nullptr, 0.0f);
        return true;
    case kTailVendorIndex:
        _config.tailSize = value;
        return true;
    default:
        return false;
    }
}

void TestPlugin::process(float** inputs, float** outputs, VstInt32 frames, bool accumulate)
{
    if (_config.throwProcess)
        throw std::runtime_error("test plug-in fault in process");
    if (_config.hangProcess && !_hung) {
        // Set before the wait, so only the first block of an instance hangs and the blocks after
        // the release are processed normally.
        _hung = true;
        hangUntilReleased(_config.library);
    }
    if (_config.processSleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(_config.processSleepMs));
    if (_config.sine) {
        _voice.render(outputs, _effect.numOutputs, frames, accumulate);
        return;
    }
    // At the default 0.5 the gain is 2 * 0.5 = 1, and at 1.0 it is 2. A synth, or an effect
    // without parameters, gets gain 0 and so adds only silence.
    const float gain = !_config.synth && !_parameters.empty() ? 2.0f * _parameters[0] : 0.0f;
    for (VstInt32 channel = 0; channel < _effect.numOutputs; ++channel) {
        // Outputs without a matching input are fed silence: with one input and two outputs,
        // replacing zeroes the second channel, while accumulating leaves it as it was.
        const float* in = channel < _effect.numInputs && inputs != nullptr ? inputs[channel] : nullptr;
        float* out = outputs[channel];
        for (VstInt32 i = 0; i < frames; ++i) {
            const float sample = in != nullptr ? in[i] * gain : 0.0f;
            out[i] = accumulate ? out[i] + sample : sample;
        }
    }
}

void TestPlugin::setParameterProc(AEffect* effect, VstInt32 index, float value)
{
    TestPlugin* plugin = from(effect);
    // Bounded by the values held, not by the reported numParams, so a host that trusts a larger
    // reported count has its write ignored here and reads 0 back from getParameter.
    if (index >= 0 && index < static_cast<VstInt32>(plugin->_parameters.size()))
        plugin->_parameters[index] = value;
}

float TestPlugin::getParameterProc(AEffect* effect, VstInt32 index)
{
    TestPlugin* plugin = from(effect);
    return index >= 0 && index < static_cast<VstInt32>(plugin->_parameters.size()) ? plugin->_parameters[index] : 0.0f;
}

void TestPlugin::sweepCallbacks(SweepMoment moment)
{
    if (_host == nullptr)
        return;
    TestVSTSweep& record = g_sweeps[moment];
    // The run count is carried over the reset, while every answer starts from zero again. A reader
    // can thus tell a repeated sweep from the first one, and no answer of an earlier sweep
    // lingers.
    const int runs = record.runs;
    record = TestVSTSweep {};
    record.runs = runs + 1;
    record.wasReady = _effect.resvd1 != 0;
    for (VstInt32 opcode = 0; opcode < audioMasterNumOpcodes; ++opcode) {
        if (opcode == audioMasterUnused5 || opcode == audioMasterOpenFileSelector ||
            opcode == audioMasterCloseFileSelector)
            continue;
        VstInt32 index = 0;
        VstIntPtr value = 0;
        void* ptr = nullptr;
        float opt = 0.0f;
        // Cleared for each opcode, so a host that writes nothing leaves an empty text and the
        // product can't show the vendor's name.
        char text[256] = {};
        switch (opcode) {
        case audioMasterAutomate:
            // Reports parameter 0 at 0.5, which is also the value each parameter starts with.
            opt = 0.5f;
            break;
        case audioMasterSizeWindow:
            index = 400;
            value = 300;
            break;
        case audioMasterGetVendorString:
        case audioMasterGetProductString:
            ptr = text;
            break;
        case audioMasterCanDo:
            ptr = const_cast<char*>("sendVstEvents");
            break;
        default:
            break;
        }
        record.answers[opcode] = _host(&_effect, opcode, index, value, ptr, opt);
        if (opcode == audioMasterGetVendorString)
            copyText(record.vendor, text, sizeof(record.vendor));
        if (opcode == audioMasterGetProductString)
            copyText(record.product, text, sizeof(record.product));
    }
    // Opcode 50 is stored under its own number; -1 can't be an array index, so its answer goes
    // into slot 51.
    record.answers[kSweepUnknownLow] = _host(&_effect, kSweepUnknownLow, 0, 0, nullptr, 0.0f);
    record.answers[kSweepUnknownMinus] = _host(&_effect, -1, 0, 0, nullptr, 0.0f);
    for (int i = 0; i < kSweepCanDoCount; ++i)
        record.canDo[i] = _host(&_effect, audioMasterCanDo, 0, 0, const_cast<char*>(kSweepCanDoTexts[i]), 0.0f);
    // The order fixes the slots in the record: vendor, product, then canDo. In the loop above
    // these three opcodes were given a real pointer, so the two answers can be compared.
    const VstInt32 nullPtrOpcodes[] = {audioMasterGetVendorString, audioMasterGetProductString, audioMasterCanDo};
    for (int i = 0; i < 3; ++i)
        record.nullPtrAnswers[i] = _host(&_effect, nullPtrOpcodes[i], 0, 0, nullptr, 0.0f);
}

}  // namespace orvane::testvst
