#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneEngine.h"
#include "base/LogLineBound.h"
#include "modules/Module.h"
#include "modules/RenderGate.h"
#include "platform/audiounit/AUEventListener.h"
#include "platform/audiounit/AudioComponent.h"

namespace orvane::platform {

// Key order and equality of the module's parameter map: instance, then
// parameter id, then scope, then element.
bool operator<(AudioUnitParameter a, const AudioUnitParameter& b);
bool operator==(const AudioUnitParameter& a, const AudioUnitParameter& b);

}  // namespace orvane::platform

namespace orvane {

class PairMixer;
struct AUPresetTree;
class EngineNSWindowWrapper;

// One hosted instance of one Audio Unit component, used as an instrument in a
// slot or as an effect in a strip. The AU factory constructs it for one scanned
// channel configuration; init opens the component through the component layer,
// lays out its buses and stream formats, initialises it and connects the input
// and transport callbacks, the parameters and the event listener. A failed
// init leaves no instance behind: every later call refuses.
//
// The class is split by concern:
// - AUModuleLoading.cpp: construction, init, bus set-up, DSP changes, destruction;
// - AUModuleProcessing.cpp: transport, rendering per bus, the input and host
//   callbacks, MIDI, start and stop;
// - AUModuleParameters.cpp: the parameter list, values, the event listener's
//   procedures and the vendor-specific property call.
// - AUModulePresets.cpp: factory presets and preset files, the current preset,
//   the state block (chunk and preset) and the preset folders.
// - AUModuleViews.cpp: the view in the host's window, the component's own or
//   the engine's generic one (source/GUI/AUViewWindow.h).
//
// Log lines the component's announcements drive (a changed parameter list, a
// value event for a parameter the module does not know) are bounded per
// module and kind by a LogLineBound: the first few, then at most one a minute
// with the count of those left out. The announcements take effect whether
// their line is written or not.
//
// Threads:
// - the host's thread constructs, inits, starts, stops and destroys the module,
//   changes its DSP information, reads and sets parameters, and receives the
//   listener's events (delivered by the idle opcode on the thread that ran init);
// - the audio thread or one DSP worker at a time runs setSyncInfo,
//   processStereo and processMIDIStereo, and the component calls the input and
//   host callbacks from inside them; they take no lock and allocate nothing
//   (a missing buffer is logged once per bus and channel);
// - the notes-off request and the missing-buffer marks cross between the two
//   as atomics; a DSP change keeps renders away through the render gate.
class AUModule : public Module {
public:
    // A bus's place in the module's flat channel numbering of its side.
    struct BusChan {
        uint32_t firstChannel = 0;
        uint32_t numChannels = 0;

        bool operator==(const BusChan&) const = default;
    };

    // Channels per bus and buses per side at most: larger counts from a
    // component or a scan record are cut to these before they size anything.
    static constexpr uint32_t kMaxChannelsPerBus = 64;
    static constexpr uint32_t kMaxBusses = 64;
    // What a wildcard (negative) channel count of the scan record becomes.
    static constexpr uint32_t kWildcardChannels = 2;

    AUModule(const std::string& id, unsigned type, unsigned subType, unsigned manufacturer, const std::string& name,
             int numInputs, int numOutputs);
    ~AUModule() override;

    // Life cycle (host's thread, AUModuleLoading.cpp).
    bool init(const Context* context, const DSPInfo* dspInfo) override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    void start() override;
    void stop() override;

    // Processing (audio thread, AUModuleProcessing.cpp).
    void setSyncInfo(OVSyncInfo* sync, double samplePosition) override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool accumulate) override;
    void processStereoReplacing(float** in, float** out, unsigned int frames) override;
    void processMIDIStereoReplacing(std::vector<MIDIEvent>& events, float** in, float** out,
                                    unsigned int frames) override;

    // Parameters by module parameter id (host's thread, AUModuleParameters.cpp).
    bool setParameterValue(unsigned int id, float value) override;
    bool getParameterValue(unsigned int id, float& value) override;
    void createParameters(unsigned scope, unsigned element);
    void createAllParameters();
    void deleteAllParameters();
    void deleteParameters(unsigned scope, unsigned element);

    // Presets and state (host's thread, AUModulePresets.cpp). The state block is
    // saved as the unit's class info in an XML property list; blocks and preset
    // files are read in XML or binary form; one that is neither, or is another
    // component's, is refused and changes nothing.
    void listPresets(std::map<int, std::string>& presets) override;
    bool getCurrentPreset(int& index) override;
    bool setCurrentPreset(int index) override;
    bool setCurrentPresetName(const std::string& name) override;
    bool saveChunk(unsigned char** data, int& size) override;
    bool saveChunkEnd() override;
    bool loadChunk(unsigned char* data, int size) override;
    bool savePreset(unsigned char** data, int& size) override;
    bool savePresetEnd() override;
    bool loadPreset(unsigned char* data, int size) override;
    bool getPresetPath(int domain, bool create, std::string& path) override;

    // Views (host's thread, AUModuleViews.cpp). window is the host's X11 Window.
    bool showUI(void* window) override;
    bool closeUI(bool closeWindow) override;
    bool isUIShown() override;
    bool isUIComposite() override;
    bool isUICocoa() override;
    // Reports the view's size to the host; sizes with a 0 side are not reported.
    bool onWindowSizeChanged(unsigned width, unsigned height);
    EngineNSWindowWrapper* windowWrapper() const { return _windowWrapper.get(); }

    // The preset number of a preset file in the preset list.
    static constexpr int kPresetFileNumber = -2;
    // Factory presets read at most; preset folder paths are shorter than this.
    static constexpr uint32_t kMaxFactoryPresets = 4096;
    static constexpr size_t kMaxPresetPathBytes = OV_PATH_FIELD_SIZE;

    // Sets a global property of the unit from size bytes at data; true on success.
    bool callVendorSpecific(int property, void* data, int size);

    // The event listener's procedure and the module's handlers of its events.
    static void AUDispatchEventListenerProc(void* userData, void* object, const platform::AudioUnitEvent* event,
                                            uint64_t hostTime, float value);
    void AUParameterListenerProc(const platform::AudioUnitParameter* parameter, float value);
    void AUPropertyListenerProc(platform::AudioUnit unit, unsigned property, unsigned scope, unsigned element);

    // The component's callbacks (audio thread, inside AudioUnitRender).
    static OSStatus AUInputCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                    uint32_t bus, uint32_t frames, AudioBufferList* data);
    void AUFillBuffers(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                       uint32_t frames, AudioBufferList* data);
    static OSStatus AUDispatchGetBeatAndTempoCallback(void* user, double* beat, double* tempo);
    static OSStatus AUDispatchGetMusicalTimeLocation(void* user, uint32_t* samplesToNextBeat, float* numerator,
                                                     uint32_t* denominator, double* measureDownBeat);
    static OSStatus AUDispatchGetTransportState(void* user, Boolean* playing, Boolean* stateChanged,
                                                double* sampleInTimeLine, Boolean* cycling, double* cycleStart,
                                                double* cycleEnd);
    void AUGetBeatAndTempo(double* beat, double* tempo) const;
    void AUGetMusicalTimeLocation(uint32_t* samplesToNextBeat, float* numerator, uint32_t* denominator,
                                  double* measureDownBeat) const;
    void AUGetTransportState(Boolean* playing, Boolean* stateChanged, double* sampleInTimeLine, Boolean* cycling,
                             double* cycleStart, double* cycleEnd) const;

    // What the module holds, for the graph's callers and tests.
    platform::AudioUnit audioUnit() const { return _audioUnit; }
    const std::map<uint32_t, BusChan>& inputBusChans() const { return _inputBusChans; }
    const std::map<uint32_t, BusChan>& outputBusChans() const { return _outputBusChans; }
    uint32_t numOutputBusses() const { return _numOutputBusses; }
    int32_t numInputChannels() const { return _numInputs; }
    int32_t numOutputChannels() const { return _numOutputs; }
    bool isInitialized() const { return _initialized.load(); }
    bool isBypassed() const { return _bypassed.load(); }
    double renderSampleTime() const { return _timeStamp.mSampleTime; }

protected:
    // One side's bus layout and the fields it fills (AUModuleLoading.cpp).
    struct Side {
        AudioUnitScope scope;
        const char* word;  // "input" or "output"
        uint32_t& busses;
        uint32_t& channelsPerBus;
        std::map<uint32_t, BusChan>& busChans;
        int32_t& channels;
    };
    Side inputSide();
    Side outputSide();
    bool layOutBusses(Side side);
    void layOutFromUnitFormats(Side side);
    void setFormatsAgain(Side side);
    OSStatus setStreamFormat(AudioUnitScope scope, uint32_t bus, uint32_t channels);
    void readBusCount(Side side);
    void allocateOutputBuffers();
    void allocateInputSupply();
    void setOfflineRender(bool on);
    // Latency and tail read from the unit, in samples (0 for unusable answers).
    uint32_t readSeconds(AudioUnitPropertyID property);
    void refreshLatencyAndTail();
    bool failInit(const std::string& text, bool logIt);
    void disposeUnit();
    void registerPropertyEvent(AudioUnitPropertyID property);

    // Presets (AUModulePresets.cpp): the factory presets and preset files, read by init.
    void readFactoryPresets();
    void addPresetFiles();
    void processCFTreeNode(const AUPresetTree& node);
    void processCFURLRef(const std::string& path);
    AudioUnitPropertyID currentPresetProperty() const;
    // Tells the parameter and event listeners that every value may have changed.
    void announceNewValues();

    // Rendering (AUModuleProcessing.cpp).
    // One block added into out or, replacing, written over it; false when
    // nothing was written. Render gate entered.
    bool renderBlock(float** in, float** out, unsigned int frames, bool replacing);
    void renderBusses(PairMixer& mixer, unsigned int frames);
    // The block's events to the unit; false when the block is not rendered.
    // Render gate entered.
    bool deliverMIDI(std::vector<MIDIEvent>& events, unsigned int frames);
    void sendNotesOff();
    void bypassAfterFault(const char* call);
    bool faulted() const;

    // Parameters (AUModuleParameters.cpp).
    void tellParameterValue(uint32_t id, float value);
    void tellParameterListChanged();

    // An AudioBufferList with room for its buffers, freed with free().
    struct FreeList {
        void operator()(AudioBufferList* list) const { std::free(list); }
    };
    using BufferList = std::unique_ptr<AudioBufferList, FreeList>;
    static BufferList makeBufferList(uint32_t buffers, uint32_t byteSize);

    // Identity and scanned configuration.
    std::string _id;
    uint32_t _type = 0;
    uint32_t _subType = 0;
    uint32_t _manufacturer = 0;
    int32_t _scannedInputs = 0;   // channels per bus of the scanned record
    int32_t _scannedOutputs = 0;

    // The instance and its layout (host's thread; read by renders).
    platform::AudioUnit _audioUnit = nullptr;
    uint32_t _numInputBusses = 0;
    uint32_t _numOutputBusses = 0;
    uint32_t _inputChannelsPerBus = 0;
    uint32_t _outputChannelsPerBus = 0;
    std::map<uint32_t, BusChan> _inputBusChans;
    std::map<uint32_t, BusChan> _outputBusChans;
    std::vector<BufferList> _outputBufferLists;       // one per output bus
    std::vector<uint32_t> _outputBufferCounts;        // buffers each list holds
    std::unique_ptr<std::atomic<uint64_t>[]> _missingBuffersLogged;  // per output bus, a bit per channel
    uint32_t _bufferFrames = 0;
    // Per input bus, its channels' samples side by side: lent to a unit that pulls its input
    // without buffers of its own.
    std::map<uint32_t, std::vector<float>> _inputSupply;

    // Listener (host's thread).
    platform::AUEventListenerRef _eventListener = nullptr;
    std::map<platform::AudioUnitParameter, uint32_t> _parameterIds;
    bool _noParameterListChanges = false;

    // Presets and state (host's thread). Indices are never reused while the module lives.
    std::map<int, int> _presetNumbers;               // index -> preset number; kPresetFileNumber for a file
    std::map<int, int> _factoryPresetIndices;        // factory preset number -> index
    std::map<int, std::string> _factoryPresetNames;  // factory preset number -> name
    std::map<int, std::string> _presetFileURLs;      // index -> preset file path
    std::map<int, std::string> _presetFileNames;     // index -> shown name
    std::map<std::string, int> _presetFileIndices;   // the kit's name of a file -> index
    bool _usesCurrentPreset = false;
    std::unique_ptr<unsigned char[]> _chunkData;     // the last block saveChunk handed out

    // View (host's thread): open exactly while _window is set.
    bool _uiOpened = false;
    std::unique_ptr<EngineNSWindowWrapper> _windowWrapper;
    void* _window = nullptr;

    // Block state (audio thread).
    AudioTimeStamp _timeStamp{};
    const float* _hostInputs[2] = {nullptr, nullptr};
    unsigned int _hostFrames = 0;
    OVSyncInfo _syncInfo{};
    double _samplePosition = 0.0;
    uint32_t _samplesToNextBeat = 0;
    std::atomic<bool> _offlineRender{false};
    std::atomic<bool> _notesOffPending{false};
    std::atomic<bool> _bypassed{false};
    RenderGate _renderGate;

    // Bounds of the lines the component's announcements drive.
    LogLineBound _parameterListLines;
    LogLineBound _unknownParameterLines;
};

}  // namespace orvane
