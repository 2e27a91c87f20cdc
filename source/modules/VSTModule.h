#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "GUI/VSTEditorWindow.h"
#include "base/LogLineBound.h"
#include "context/Context.h"
#include "modules/ChannelBuffers.h"
#include "modules/Module.h"
#include "modules/RenderGate.h"
#include "modules/UnknownOpcodeLog.h"
#include "modules/VSTInterface.h"

namespace orvane {

class VSTBank;
class VSTModuleTestAccess;
namespace platform {
class Bundle;
}

// One hosted instance of a VST 2.4 plug-in, used as an instrument in a slot or
// as an effect in a strip. The VST factory creates it unloaded from an id (the
// decimal unique ID), a display name and a bundle path; init loads the bundle,
// creates the plug-in through the host callback Master, opens it and reads its
// parameters and program names. Every dispatcher call goes through dispatchVST,
// which catches what the plug-in throws and logs each fault text once.
//
// The class is split by concern:
// - VSTModuleMaster.cpp: the host callback and its loading record;
// - VSTModuleFileSelector.cpp: the plug-ins' file-selector requests;
// - VSTModuleDispatch.cpp: the crash-protected calls into the plug-in;
// - VSTModuleLoading.cpp: construction, init, DSP changes, start, stop, close;
// - VSTModuleProcessing.cpp: transport, audio and MIDI of each block;
// - VSTModuleParameters.cpp: parameters, the program list, idle and IO changes;
// - VSTModulePrograms.cpp: presets and chunks as fxp and fxb images;
// - VSTModuleEditor.cpp: the plug-in's editor in the host's window.
//
// Log lines the plug-in's own calls drive (a latency or tail it changes, IO
// changes with counts the module cannot take or while it still renders, idle
// requests, faults beyond the first kMaxFaultTexts texts) are bounded per
// module and kind by a LogLineBound: the first few, then at most one a minute
// with the count of those left out. What the calls change takes effect
// whether its line is written or not.
//
// Threads:
// - the host's thread constructs, inits, starts, stops and destroys the module,
//   changes its DSP information, reads and sets parameters and programs, and
//   runs both idle ticks (guiIdle, nonGUIIdle);
// - the audio thread or one DSP worker at a time runs setSyncInfo,
//   processStereo and processMIDIStereo; they take no lock and allocate nothing;
// - the plug-in may call Master on any thread: automation reaches the host on
//   that thread, an IO change is handed to the next GUI idle through atomic flags.
class VSTModule : public Module, public GUIIdleListener, public NonGUIIdleListener {
public:
    // Room of the block's event list: events beyond it are dropped (one log line).
    static constexpr unsigned kMaxEvents = 32768;
    static constexpr unsigned kPanicEvents = 32;
    // Channel counts a plug-in may report; beyond them no strip could use the
    // channels, and their buffers would be the plug-in's to size.
    static constexpr VstInt32 kMaxChannels = 256;
    static bool usableChannelCounts(VstInt32 inputs, VstInt32 outputs)
    {
        return inputs >= 0 && inputs <= kMaxChannels && outputs >= 0 && outputs <= kMaxChannels;
    }
    // Parameter and program counts a plug-in may report. Large plug-ins list a
    // few thousand; each parameter costs two requests at loading and one name
    // over the GUI idles, each program a name at loading and a slot in banks.
    // A plug-in reporting more at loading is refused; a count raised later
    // is read only this far.
    static constexpr VstInt32 kMaxParameters = 65536;
    static constexpr VstInt32 kMaxPrograms = 65536;
    // Parameter names one GUI idle reads; a longer list is read over several
    // idles, each going on where the last stopped.
    static constexpr int kParameterNamesPerIdle = 1024;
    // How long the GUI idle waits for a render to leave the plug-in before it
    // applies an IO change; a render still inside keeps it for a later idle.
    static constexpr uint32_t kIOChangeGateWaitMs = 10;
    // Fault texts logged once each; further ones share one bounded line.
    static constexpr size_t kMaxFaultTexts = 64;

    VSTModule(const std::string& id, const std::string& name, const std::string& path);
    ~VSTModule() override;

    // Life cycle (host's thread).
    bool init(const Context* context, const DSPInfo* dspInfo) override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    void start() override;
    void stop() override;

    // Programs (VSTModuleParameters.cpp).
    void listPresets(std::map<int, std::string>& presets) override;
    bool getCurrentPreset(int& index) override;
    bool setCurrentPreset(int index) override;
    bool setCurrentPresetName(const std::string& name) override;

    // Presets (the current program) and chunks (the whole bank) as big-endian
    // fxp and fxb images (host's thread, VSTModulePrograms.cpp). A saved block
    // stays the module's until the end operation or the next save.
    bool savePreset(unsigned char** data, int& length) override;
    bool savePresetEnd() override;
    bool loadPreset(unsigned char* data, int length) override;
    bool saveChunk(unsigned char** data, int& length) override;
    bool saveChunkEnd() override;
    bool loadChunk(unsigned char* data, int length) override;
    // A VST plug-in keeps no preset folder: always false, with its text.
    bool getPresetPath(int domain, bool create, std::string& path) override;

    // The editor in a window the host hands in (host's thread,
    // VSTModuleEditor.cpp); onWindowSizeChanged is the plug-in's size request,
    // on whatever thread it asks.
    bool showUI(void* window) override;
    bool closeUI(bool closeWindow) override;
    bool isUIShown() override;
    bool isUIComposite() override;
    bool isUICocoa() override;
    bool onWindowSizeChanged(int width, int height);
    void sendTop();
    void sendSleep();
    void sendEditKey(int key);
    VstIntPtr sendKey(int character, unsigned char virtualKey, unsigned char modifiers, bool down);

    // Processing (audio thread or a DSP worker).
    void setSyncInfo(OVSyncInfo* sync, double samplePosition) override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool accumulate) override;
    void processStereoReplacing(float** in, float** out, unsigned int frames) override;
    void processMIDIStereoReplacing(std::vector<MIDIEvent>& events, float** in, float** out,
                                    unsigned int frames) override;

    // Parameters by module parameter id (host's thread).
    bool setParameterValue(unsigned int id, float value) override;
    bool getParameterValue(unsigned int id, float& value) override;

    // Idle ticks (host's thread).
    void nonGUIIdle() override;
    void guiIdle(double elapsedMs) override;

    // The plug-in's vendor-specific request; answers what the plug-in answers.
    VstIntPtr callVendorSpecific(int index, int value, void* ptr, float opt);

    // Crash-protected calls into the plug-in. dispatchVST answers 0 without a
    // plug-in or after a fault, or throws std::exception after a fault when
    // rethrow is set.
    VstIntPtr dispatchVST(int opcode, int index, VstIntPtr value, void* ptr, float opt, bool rethrow);
    void setParameterVST(int index, float value);
    float getParameterVST(int index);
    // Logs "VST: <name><text>" once per text and module, for the first
    // kMaxFaultTexts texts; later new ones within the module's bound.
    void nagDev(bool unused, const std::string& text);

    // The name of a dispatcher opcode ("" outside the known range).
    static const char* effOpcodeName(int opcode);

    // Host callback handed to every plug-in entry point (VSTModuleMaster.cpp).
    static VstIntPtr Master(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                            float opt);
    // While set, Master logs one line per call (engine opcode 1365).
    static std::atomic<bool> VSTDebug;

    // Handlers of Master for a ready plug-in.
    VstIntPtr onAudioMasterCurrentId();
    VstIntPtr onAudioMasterNeedIdle();
    void onAudioMasterAutomate(int index, float value);
    int onAudioMasterIOChanged();

    const std::string& getID() const { return _id; }
    const std::string& getPath() const { return _path; }
    bool isBypassed() const { return _bypassed.load(); }
    AEffect* getEffect() const { return _effect; }

protected:
    friend class VSTModuleTestAccess;
    friend class VSTMasterAnswers;

    // GUI idle passes running through a module's guiIdle or a plug-in's
    // audioMasterIdle; a plug-in asking for idle inside one starts no other.
    static std::atomic<int> _guiIdleDepth;
    class GUIIdleScope {
    public:
        GUIIdleScope() { _guiIdleDepth.fetch_add(1); }
        ~GUIIdleScope() { _guiIdleDepth.fetch_sub(1); }
        GUIIdleScope(const GUIIdleScope&) = delete;
        GUIIdleScope& operator=(const GUIIdleScope&) = delete;
    };

    // An event list with room for N events, laid out as VstEvents.
    template <unsigned N>
    struct EventList {
        VstInt32 numEvents = 0;
        VstIntPtr reserved = 0;
        VstEvent* events[N] = {};
        VstEvents* vst() { return reinterpret_cast<VstEvents*>(this); }
    };

    // Loading (VSTModuleLoading.cpp): the bundle and entry point, then the
    // steps after the plug-in is ready; a failure once the plug-in exists
    // closes it (not ready again, effClose). What either throws fails init.
    bool load();
    bool setUp(const platform::Bundle* bundle);
    // Refuses a plug-in whose count of what is beyond limit (an E line names both).
    bool refuseCount(const char* what, VstInt32 count, VstInt32 limit);
    bool failOpened(const std::string& text);
    // After a fault while loading: drops what loading built, then closes the plug-in.
    void abandonSetUp();
    void close();
    void buildParameterList();
    void fillPresets();
    void getChannelNames();
    // GUI idle steps: the counts of a reported IO change, and the next part of
    // the parameter names.
    void applyIOChange();
    void readParameterNames();
    // Reads the tail the plug-in reports; logs and stores a change, as after
    // a restart or an IO change (the log text names which).
    void refreshTail(const char* what);
    // A tail answer in samples: a negative one counts as 0, one beyond 32 bits as the most.
    static uint32_t tailSamples(VstIntPtr answer)
    {
        return answer <= 0 ? 0 : static_cast<uint32_t>(std::min<VstIntPtr>(answer, UINT32_MAX));
    }
    void refreshLatency(const char* what);
    // One block with its events; false when nothing was written.
    bool renderMIDI(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames, bool replacing);
    // Audio of one block (gate entered): in parts of the buffer size, added
    // into out or, replacing, written over it; false when nothing was written.
    bool renderAudio(float** in, float** out, unsigned int frames, bool replacing);
    void renderPart(float** in, float** out, unsigned int frames, bool replacing);
    static float** shiftPair(float** pair, float* (&part)[2], unsigned int frames);
    // The fault path of processing: log once, bypass for good, tell the host.
    void bypassAfterFault(const char* what);
    // The time info handed to the plug-in, its nanoSeconds read once a block.
    VstTimeInfo* timeInfoNow();
    void tellParameterListChanged();
    bool hasPlugin() const { return _effect != nullptr; }

    // The plug-in's counts as the module reads them: 0 for a negative one, at
    // most kMaxParameters and kMaxPrograms (VSTModulePrograms.cpp).
    int pluginParameterCount() const;
    int pluginProgramCount() const;

    // Helpers of the program and chunk operations (VSTModulePrograms.cpp).
    bool hasProgramChunks() const;
    std::string currentProgramName();
    void setProgramNameVST(const std::string& name);
    const void* chunkVST(int index, int& size, const char* logPrefix);
    bool holdSaved(const VSTBank& image, unsigned char** data, int& length);

    // Editor state (VSTModuleEditor.cpp). The window is read by size requests
    // on the plug-in's threads.
    bool hasEditor() const;
    std::atomic<void*> _window{nullptr};
    std::unique_ptr<EngineNSWindowWrapperVST> _windowWrapper;
    ERect* _editRect = nullptr;
    bool _editorOnTop = false;
    bool _compositeEditor = false;
    bool _editorOpen = false;

    // Plug-in and its entry points, copied right after the entry point returned.
    AEffect* _effect = nullptr;
    AEffectDispatcherProc _dispatcher = nullptr;
    AEffectGetParameterProc _getParameter = nullptr;
    AEffectSetParameterProc _setParameter = nullptr;
    AEffectProcessProc _process = nullptr;
    AEffectProcessProc _processReplacing = nullptr;
    bool _hasVSTPluginMain = false;

    // Identity and bundle.
    std::string _id;
    std::string _path;
    std::vector<std::string> _presetNames;
    std::map<int32_t, uint32_t> _parameterIds;  // VST index -> module parameter id

    // Processing state, made at loading and reused every block.
    std::unique_ptr<VstTimeInfo> _timeInfo;
    std::unique_ptr<EventList<kMaxEvents>> _vstEvents;
    std::unique_ptr<VstMidiEvent[]> _midiEvents;
    std::unique_ptr<EventList<kPanicEvents>> _panicEvents;
    std::unique_ptr<VstMidiEvent[]> _panicMidiEvents;
    ChannelBuffers _inputs;
    ChannelBuffers _outputs;
    unsigned int _bufferFrames = 0;  // frames of each channel buffer
    float* _inPart[2] = {};          // channel pairs of a block rendered in parts
    float* _outPart[2] = {};
    std::atomic<double> _tempo{120.0};  // read by Master on any thread
    double _lastTempo = 120.0;
    // The block's nanoSeconds are read from the clock when the plug-in first
    // asks for the time in the block, not for plug-ins that never ask.
    std::atomic<bool> _timeNanosDue{false};
    std::atomic<bool> _bypassed{false};
    std::atomic<bool> _eventsCapped{false};
    bool _receivesMidi = false;
    bool _processEventsAlways = false;
    bool _opened = false;
    bool _resumed = false;  // effMainsChanged 1 sent by start, 0 not yet
    // Keeps renders away while buffers or DSP settings change.
    RenderGate _renderGate;

    // Idle and IO changes.
    std::atomic<int32_t> _needIdle{0};
    std::atomic<bool> _ioChanged{false};
    std::atomic<bool> _ioSuspended{false};
    int _nextNameIndex = 0;  // where the next GUI idle reads parameter names

    // Bounds of the lines the plug-in's calls drive.
    LogLineBound _latencyLines;
    LogLineBound _tailLines;
    LogLineBound _inputCountLines;  // an IO change with other inputs than the module's
    LogLineBound _ioCountLines;     // an IO change to counts the module cannot take
    LogLineBound _ioGateLines;      // an IO change waiting for a render to leave
    LogLineBound _needIdleLines;
    LogLineBound _faultLines;       // faults beyond the first kMaxFaultTexts texts

    // The last saved preset or chunk, handed to the host (host's thread).
    std::unique_ptr<unsigned char[]> _saveBuffer;

    // Fault texts and unknown host-callback opcodes already logged (host's and audio threads).
    std::mutex _faultsLock;
    std::set<std::string> _reportedFaults;
    UnknownOpcodeLog _unknownOpcodes;
};

// The loading record Master answers from while a plug-in is not ready: the
// unique ID and bundle path of the plug-in being loaded or probed. Written on
// the host's thread by loads and scans; never cleared between them.
void resetScanningVariables();
void setCurrentlyLoadingPath(const std::string& path);
void setCurrentlyLoadingId(int32_t id);
int32_t currentlyLoadingId();
std::string currentlyLoadingPath();

}  // namespace orvane
