#pragma once

#include "OrvaneEngine.h"
#include "base/Singleton.h"
#include "base/Thread.h"
#include "context/Context.h"
#include "graph/FXStrip.h"
#include "graph/ReWireChannels.h"
#include "graph/WorkSpreading.h"
#include "modules/LatencyChangeListener.h"
#include "modules/ListenedModule.h"
#include "modules/MIDIEvent.h"
#include "modules/ModuleParameter.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

class AudioDevice;
class DSPInfo;
class GraphLock;
class IPCDevice;
class Module;
class StereoAudioStatKeeper;
class StereoDelayModule;
class StereoFileOutputModule;
class StereoGainModule;

// The engine's processing graph: instruments in numbered slots with their
// compensation delays, insert strips and send gains; the send buses; the
// master strip; the recording tap and meters. The host's thread changes it
// under the "Graph" lock; the audio thread renders it with runGraphStereo,
// which only tries that lock. Bus ids: -1 master, 10000 + k send bus k, any
// other value the insert strip of that slot.
//
// The host gives OVSyncInfo::songPos in milliseconds; the render turns it into
// the block's sample position.
class GraphManager : public Singleton<GraphManager>,
                     public LatencyChangeListener,
                     public FXStripLatencyChangeListener,
                     public NonGUIIdleListener {
public:
    // Compensation delays never grow beyond this (about 23 s at 44.1 kHz),
    // whatever latency a plug-in reports.
    static constexpr unsigned kMaxCompensationSamples = 1u << 20;
    static constexpr unsigned kMaxMIDIEvents = 32768;
    static constexpr int kSendBusBase = 10000;
    static constexpr int kMasterBusId = -1;
    // How long a change waits for the block in progress to end, on the audio thread and on the
    // DSP workers, before it is refused.
    static constexpr uint32_t kBlockEndWaitMs = 10000;

    GraphManager();
    ~GraphManager() override;
    GraphManager(const GraphManager&) = delete;
    GraphManager& operator=(const GraphManager&) = delete;

    // Structure and control (host's thread).
    void init(int numBuses, int positions, const Context* ctx, const DSPInfo* dsp, bool mp);
    // Hands the DSP information to every module and remakes the buffers for it, with the renders
    // held out (RenderHold). False when a block did not end in time: nothing changes.
    bool setDSPInfo(const DSPInfo* dsp);
    void start();
    void stop();
    void enableAudioStat(bool on);
    void enableAudioInputMonitoring(bool on);
    // The graph owns the device it holds; a new one (or null) replaces and
    // deletes the previous one under the graph lock. False when a block did
    // not end: the previous device stays and the new one is deleted.
    bool setAudioDevice(AudioDevice* device);
    AudioDevice* getAudioDevice() const { return _audioDevice.get(); }
    bool addInstrument(int slot, Module* module);
    bool removeInstrument(int slot, bool removeInsertBus);
    bool addInsertBus(int slot);
    bool removeInsertBus(int slot);
    bool getAudioStatForChannel(int channel, bool& clip, float& max, float& hold, float& lastPeak,
                                bool output);
    int getSlotForInstrument(Module* module) const;
    bool getSlotForEffect(Module* module, int& busId, int& position) const;
    // Whether no render is inside runGraphStereo, waiting at most ms for one to leave.
    bool waitForRenderIdle(uint32_t ms) const;
    // Whether, within ms, no render is inside runGraphStereo and no DSP worker is still inside a
    // unit (a plug-in hanging on a worker after its block has left the graph). Only while no
    // render can start a block (playback stopped, the render gate closed or the graph lock held).
    bool waitForBlockEnd(uint32_t ms);
    // The same without waiting or looking again at the workers: whether no render is inside and
    // no worker was found late. Any time on the host's thread.
    bool blockEnded() const;

    // Per-block render (one driver thread at a time).
    void runGraphStereo(float** in, float** out, unsigned n, OVSyncInfo* syncIn, bool process,
                        OVSyncInfo* syncOut, int* transportReq, std::vector<MIDIEvent>* midiOut);
    static void stereoAccum(float** dst, float** src, unsigned n);

    // Delay compensation and tail.
    void calculateLatency();
    void calculateTail();
    void latencyChanged(int id, unsigned samples) override;
    void tailChanged(int id, unsigned samples) override;
    void fxStripLatencyChanged(int busId, unsigned samples) override;
    void fxStripTailChanged(int busId, unsigned samples) override;
    double getGraphLatency() const;
    double getGraphTail() const;
    void enableDelayCompensation(bool on);
    // Host's thread: applies latency and tail notices that came from other threads.
    void nonGUIIdle() override;

    // Effects and bus controls by bus id.
    bool addEffect(int busId, int position, Module* module);
    bool removeEffect(int busId, int position);
    bool showEffectUI(int busId, int position, void* parent);
    bool closeEffectUI(int busId, int position);
    bool isEffectUIShown(int busId, int position, bool& shown);
    bool isEffectUIComposite(int busId, int position, bool& composite);
    bool isEffectUICocoa(int busId, int position, bool& cocoa);
    bool listEffectPresets(int busId, int position, std::map<int, std::string>& presets);
    bool getEffectCurrentPreset(int busId, int position, int& index);
    bool setEffectCurrentPreset(int busId, int position, int index);
    bool setEffectCurrentPresetName(int busId, int position, const std::string& name);
    bool saveEffectChunk(int busId, int position, unsigned char** data, int& size);
    bool saveEffectChunkEnd(int busId, int position);
    bool loadEffectChunk(int busId, int position, unsigned char* data, int size);
    bool saveEffectPreset(int busId, int position, unsigned char** data, int& size);
    bool saveEffectPresetEnd(int busId, int position);
    bool loadEffectPreset(int busId, int position, unsigned char* data, int size);
    bool getEffectPresetPath(int busId, int position, int domain, bool create, std::string& path);
    bool getEffectName(int busId, int position, std::string& name) const;
    bool getEffectUniqueID(int busId, int position, OVPluginUniqueID& id) const;
    bool listEffectParameters(int busId, int position, std::vector<ModuleParameter>& parameters);
    bool setEffectParameterValue(int busId, int position, unsigned int id, float value);
    bool getEffectParameterValue(int busId, int position, unsigned int id, float& value);
    bool setBusPreGain(int busId, float gain);
    bool getBusPreGain(int busId, float& gain) const;
    bool setBusPostGain(int busId, float gain);
    bool getBusPostGain(int busId, float& gain) const;
    bool setBusPan(int busId, float pan);
    bool getBusPan(int busId, float& pan) const;
    bool setBusBypass(int busId, bool bypass);
    bool isBusBypassed(int busId, bool& bypassed);
    bool getBusAudioStat(int busId, int channel, bool& clip, float& max, float& hold, float& lastPeak);

    // Instrument controls by slot.
    bool showInstrumentUI(int slot, void* parentWindow);
    bool closeInstrumentUI(int slot);
    bool isInstrumentUIShown(int slot, bool& shown);
    bool isInstrumentUIComposite(int slot, bool& composite);
    bool isInstrumentUICocoa(int slot, bool& cocoa);
    bool listInstrumentPresets(int slot, std::map<int, std::string>& presets);
    bool getInstrumentCurrentPreset(int slot, int& index);
    bool setInstrumentCurrentPreset(int slot, int index);
    bool setInstrumentCurrentPresetName(int slot, const std::string& name);
    bool saveInstrumentChunk(int slot, unsigned char** data, int& size);
    bool saveInstrumentChunkEnd(int slot);
    bool loadInstrumentChunk(int slot, unsigned char* data, int size);
    bool saveInstrumentPreset(int slot, unsigned char** data, int& size);
    bool saveInstrumentPresetEnd(int slot);
    bool loadInstrumentPreset(int slot, unsigned char* data, int size);
    bool getInstrumentPresetPath(int slot, int domain, bool create, std::string& path);
    bool getInstrumentName(int slot, std::string& name) const;
    bool getInstrumentUniqueID(int slot, OVPluginUniqueID& id) const;
    bool listInstrumentParameters(int slot, std::vector<ModuleParameter>& parameters);
    bool setInstrumentParameterValue(int slot, unsigned int id, float value);
    bool getInstrumentParameterValue(int slot, unsigned int id, float& value);
    bool setInstrumentSendGain(int slot, int bus, float gain);
    bool getInstrumentSendGain(int slot, int bus, float& gain);
    bool callInstrumentVendorSpecific(int slot, int first, int second, void* data, float opt,
                                      void** result);
    // Switches the VST host callback's line per plug-in request.
    static void setVSTDebug(bool on);

    // DSP worker threads (GraphMultiprocessing.cpp): switching, thresholds,
    // loads, single moves, and the two operations the workers run.
    bool enableMPThreads(bool on, unsigned int count);
    bool isMPThreadsEnabled() const { return _mpEnabled.load(); }
    unsigned int getMPThreadsCount() const;
    void setMinimumCPUUsageRebalance(unsigned int index, float value);
    void setRatioCPUUsageRebalance(unsigned int index, float value);
    void setPanicCPUUsageRebalance(unsigned int index, float value);
    void getMPCPUUsage(float* out) const;
    void assignInstrumentToWorkerPool(Module* instrument);
    void assignEffectBusToWorkerPool(FXStrip* strip);
    void releaseInstrumentFromWorkerPool(Module* instrument);
    void releaseEffectBusFromWorkerPool(FXStrip* strip);
    void runInstrumentWork(InstrumentWorkUnit* unit, InstrumentWorkThreadData* data, unsigned int frames);
    void runEffectWork(EffectBusWorkUnit* unit, EffectBusWorkThreadData* data, unsigned int frames);
    const WorkSpreading& getWorkSpreading() const { return _spreading; }

    // Recording tap.
    bool setRecordingFile(const std::string& path, unsigned int fileType, unsigned int waveExtensible,
                          unsigned int bits);
    bool startRecording();
    bool stopRecording();
    bool isRecording() const;
    void getRecordingInfo(unsigned long long& sizeKB, unsigned long long& seconds) const;

    // ReWire channel names and enables.
    bool enableReWireChannel(unsigned int bus, unsigned int channel, bool enable);
    bool nameReWireBus(unsigned int bus, const std::string& name);
    bool nameReWireChannel(unsigned int bus, unsigned int channel, const std::string& name);
    const ReWireChannels& getReWireChannels() const { return _reWireChannels; }

private:
    friend class GraphLock;
    friend class RenderHold;
    friend class WorkSpreading;  // the graph's side of the DSP worker pool

    // A stereo block: two channel pointers into one allocation of 2 x frames,
    // or into two allocations of a block each (data and right).
    struct StereoBlock {
        std::unique_ptr<float[]> data;
        std::unique_ptr<float[]> right;
        float* ch[2] = {nullptr, nullptr};
        float** pair() { return ch; }
        // A send buffer: whether anything may have been sent into it since
        // it was cleared (always with workers, which send on their own), and
        // whether it still holds the +0 of its last clearing.
        bool touched = true;
        bool clean = false;
    };
    // Load of one unit rendered on the audio thread in the last block; the
    // records are made when the unit is added so the render never allocates.
    using UnitLoad = MeasuredLoad;

    // A strip with the graph listening to it under the bus id.
    ListenedStrip newStrip(int busId);

    // One instrument slot: the instrument and everything the graph made for it.
    // The slot's insert strip belongs to _insertStrips, since it can exist
    // without an instrument; removeInsertBus refuses while the slot holds one.
    struct InstrumentSlot {
        ListenedModule instrument;
        std::unique_ptr<StereoDelayModule> preDelay;
        std::unique_ptr<StereoDelayModule> postDelay;
        std::vector<std::unique_ptr<StereoGainModule>> sendGains;  // by send bus index
        std::vector<MIDIEvent> midi;                               // the slot's events of the block
        FXStrip* insert = nullptr;
        UnitLoad load;
    };

    // What the render needs of one instrument slot, gathered whenever the
    // structure changes so that a block walks one list and never searches.
    struct SlotRender {
        int slot = 0;
        Module* instrument = nullptr;
        std::vector<MIDIEvent>* midi = nullptr;
        StereoDelayModule* preDelay = nullptr;
        FXStrip* insert = nullptr;
        StereoDelayModule* postDelay = nullptr;
        std::vector<StereoGainModule*> sends;
        UnitLoad* load = nullptr;
        const int32_t* worker = nullptr;  // the unit's worker, -1 on the audio thread
    };
    // The same for one send bus.
    struct BusRender {
        size_t index = 0;
        FXStrip* strip = nullptr;
        StereoDelayModule* delay = nullptr;
        UnitLoad* load = nullptr;
        const int32_t* worker = nullptr;
    };

    // Latency and tail groups whose notices still wait to be applied.
    enum PendingBits : unsigned {
        kInstrumentLatency = 1u << 0,
        kInstrumentTail = 1u << 1,
        kInsertLatency = 1u << 2,
        kInsertTail = 1u << 3,
        kBusLatency = 1u << 4,
        kBusTail = 1u << 5,
        kMasterLatency = 1u << 6,
        kMasterTail = 1u << 7,
        kOutputPath = 1u << 8,  // a latency notice without a group: recompute the output path
        kGraphTail = 1u << 9,   // a tail notice without a group: recompute the graph's tail
        kAnyLatency = kInstrumentLatency | kInsertLatency | kBusLatency | kMasterLatency | kOutputPath,
    };

    // GraphManager.cpp
    void allocateBuffers(unsigned blockSize);
    void releaseBuffers();
    std::unique_ptr<StereoDelayModule> newDelay();
    std::unique_ptr<StereoGainModule> newGain();
    // The devices go before the rest of the graph: a device still running
    // would render a graph that is being taken apart.
    void releaseDevices();

    // GraphInstruments.cpp
    // Hands the module back to the caller after a failed placement.
    void unplaceInstrument(int slot, bool createdInsertBus);
    // Graph lock held: the render lists follow the slots, buses and workers.
    void rebuildRenderLists();

    // GraphRender.cpp
    void routeHostMIDI(unsigned n, double blockMs, std::vector<MIDIEvent>* midiOut);
    // The render entry of a slot, found in the sorted list; null when empty.
    SlotRender* renderEntryOf(int slot);
    // The units the audio thread renders, each timed from the clock reading
    // in tick (taken just before) to the next; tick ends as the last reading,
    // so one reading ends a unit and starts the next.
    void renderInstruments(float** out, unsigned n, double loadScale, uint64_t& tick);
    // True when the unit's strip can add straight into the mix: adding costs
    // it no more than writing, no delay follows it and no send reads it.
    bool addsStripStraightIntoMix(SlotRender& unit);
    // True when a bus's +0 is still to be added into out: left to the next
    // add into out, which adds it first.
    bool renderSendBuses(float** out, unsigned n, double loadScale, uint64_t& tick);

    // GraphCompensation.cpp
    // Length of a delay that aligns a path of latency own with the longest
    // one: never below 0 and never beyond the compensation limit.
    static unsigned compensation(unsigned longest, unsigned own)
    {
        const unsigned d = longest > own ? longest - own : 0u;
        return d < kMaxCompensationSamples ? d : kMaxCompensationSamples;
    }
    void noticePending(unsigned bits);
    void applyPending();
    void latencyCommonSteps();
    void updateGraphTail();
    void setPostDelays();
    void setSendDelays();
    void readSendBusFigures();
    void notifyHost(int code, unsigned samples);
    void flushHostNotices();
    double samplesToMs(unsigned samples) const;
    bool onHostThread() const;
    bool holdsGraphLock() const;
    // The refusal of a change whose GraphLock or RenderHold was not taken, or that a DSP worker
    // still inside a unit keeps from happening: an error line, the last-error text, false.
    bool refuseWhileRendering(const char* operation, bool workerInside = false) const;
    // Whether no DSP worker is still inside a unit of an earlier block, waiting for them until
    // the deadline. Only while no render can start a block.
    bool lateWorkersGoneBy(std::chrono::steady_clock::time_point deadline);
    // Under the lock, before a change that frees or alters what a unit renders (unitOnLateWorker:
    // the unit is on a worker still inside a unit, or every unit is affected): true when the
    // workers are back within the lock's bound, else the refusal. No module is freed under a
    // worker.
    bool workersOutside(const GraphLock& lock, bool unitOnLateWorker, const char* operation);

    // GraphBusForwarders.cpp
    FXStrip* findStrip(int busId) const;
    // The effect at a position of a bus, or null after the error line and text.
    Module* findEffect(const char* operation, int busId, int position) const;
    bool badBus(const char* operation, int busId, bool logLine = true) const;
    // A meter channel other than 0 (left) and 1 (right): the error line, the text, false.
    bool badChannel(const char* operation, int channel) const;

    // GraphInstrumentForwarders.cpp
    Module* findInstrument(int slot) const;
    bool noInstrument(const char* operation, int slot) const;

    // GraphReWire.cpp
    static void copyName(char* slot, const std::string& name);
    // Render, graph lock held: a changed record goes to the ReWire device.
    void handOffReWireChannels();

    int _numBuses = 0;
    int _numPositions = 0;
    std::unique_ptr<AudioDevice> _audioDevice;
    std::unique_ptr<IPCDevice> _ipcDevice;  // ReWire mode only
    std::vector<ListenedStrip> _sendStrips;
    std::vector<std::unique_ptr<StereoDelayModule>> _sendDelays;  // by send bus index
    std::vector<UnitLoad> _sendBusLoads;                         // by send bus index
    ListenedStrip _masterStrip;
    StereoBlock _scratch;
    std::vector<StereoBlock> _sendBuffers;  // two separately allocated channels each
    int _sendBufferSize = 0;
    std::map<int, InstrumentSlot> _slots;
    std::map<int, ListenedStrip> _insertStrips;
    std::unique_ptr<StereoDelayModule> _dryDelay;
    std::unique_ptr<StereoFileOutputModule> _fileOutput;
    StereoBlock _hostBufferA;
    StereoBlock _hostBufferB;
    std::unique_ptr<StereoDelayModule> _hostADelay;
    std::unique_ptr<StereoDelayModule> _hostBDelay;
    std::unique_ptr<StereoDelayModule> _monitorDelay;
    OVSyncInfo _syncInfo{};
    double _samplePos = 0.0;
    OVMIDIEvents _hostMIDI{};
    const Context* _context = nullptr;
    const DSPInfo* _dspInfo = nullptr;
    Mutex _graphLock;
    unsigned _instrumentLatency = 0, _insertLatency = 0, _busLatency = 0, _masterLatency = 0,
             _graphLatency = 0;
    unsigned _instrumentTail = 0, _insertTail = 0, _busTail = 0, _masterTail = 0, _graphTail = 0;
    std::atomic<bool> _delayCompensation{true};
    std::atomic<bool> _audioStat{true};
    std::atomic<bool> _inputMonitoring{false};
    std::unique_ptr<StereoAudioStatKeeper> _inputStat;
    std::unique_ptr<StereoAudioStatKeeper> _outputStat;
    std::atomic<bool> _mpEnabled{false};
    ReWireChannels _reWireChannels{};

    // Rebuilt under the graph lock; by slot and by send bus index.
    std::vector<SlotRender> _renderList;
    std::vector<BusRender> _busRenderList;
    float _mainCPUUsage = 0.0f;

    // Cross-thread bookkeeping of the compensation and the render gate.
    std::thread::id _hostThread;
    std::atomic<std::thread::id> _lockOwner{};
    std::atomic<unsigned> _pending{0};
    std::vector<std::pair<int, float>> _hostNotices;  // host's thread only
    std::atomic<bool> _gateClosed{false};
    std::atomic<int> _rendersInside{0};
    int _renderHolds = 0;  // RenderHold nesting, host's thread only
    std::atomic<bool> _buffersReady{false};
    bool _idleRegistered = false;

    WorkSpreading _spreading{*this};
};

} // namespace orvane
