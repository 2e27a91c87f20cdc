#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OrvaneEngine.h"
#include "base/LogLineBound.h"
#include "context/Contextual.h"
#include "modules/LatencyChangeListener.h"
#include "modules/ListenerMap.h"
#include "modules/MIDIEvent.h"
#include "modules/ModuleParameter.h"

namespace orvane {

class Context;
class DSPInfo;

// Base of every processing unit: plug-ins, built-in modules, audio devices, the
// ReWire device and the file output. Every operation has a neutral default, so a
// module overrides only what it supports; the defaults of the UI, preset, chunk
// and parameter operations return false and leave out-arguments untouched.
//
// Threads: the audio thread (or a DSP worker) calls setSyncInfo, processStereo
// and processMIDIStereo; the host's thread calls everything else. A derived
// module that learns a new latency (tail) stores it in _latency (_tail) first
// and then calls fireLatencyChanged (fireTailChanged) with the same value.
class Module : public Contextual {
public:
    Module();
    ~Module() override;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Life cycle.
    virtual bool init(const Context* context, const DSPInfo* dspInfo);
    virtual void initialize() {}
    virtual void setDSPInfo(const DSPInfo* dspInfo) { _dspInfo = dspInfo; }
    virtual void start() {}
    virtual void stop() {}

    // Editor.
    virtual bool showUI(void* parent);
    virtual bool closeUI(bool closeWindow);
    virtual bool isUIShown();
    virtual bool isUIComposite();
    virtual bool isUICocoa();

    // Presets and chunks. A save hands out a buffer the module owns until the
    // matching End call.
    virtual void listPresets(std::map<int, std::string>& presets);
    virtual bool getCurrentPreset(int& index);
    virtual bool setCurrentPreset(int index);
    virtual bool setCurrentPresetName(const std::string& name);
    virtual bool saveChunk(unsigned char** data, int& size);
    virtual bool saveChunkEnd();
    virtual bool loadChunk(unsigned char* data, int size);
    virtual bool savePreset(unsigned char** data, int& size);
    virtual bool savePresetEnd();
    virtual bool loadPreset(unsigned char* data, int size);
    virtual bool getPresetPath(int domain, bool create, std::string& path);

    // Processing. Buffers are two channel pointers (left, right); with
    // accumulate false a module writes over out, with true it adds into it.
    // in may be null for modules without input.
    virtual void setSyncInfo(OVSyncInfo* sync, double samplePosition);
    virtual void processStereo(float** in, float** out, unsigned int frames, bool accumulate);
    virtual void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out,
                                   unsigned int frames, bool accumulate);
    // The same block written over out: the samples that clearing out and then
    // processing with accumulate false gives, for callers that would clear
    // first. Modules that add into out override these to skip the clearing.
    // The caller needs in no more afterwards, so a module may hand it to its
    // plug-in to read in place.
    virtual void processStereoReplacing(float** in, float** out, unsigned int frames);
    virtual void processMIDIStereoReplacing(std::vector<MIDIEvent>& events, float** in, float** out,
                                            unsigned int frames);

    // Latency and tail.
    virtual void addLatencyChangeListener(LatencyChangeListener* listener, int id);
    virtual bool removeLatencyChangeListener(LatencyChangeListener* listener);
    virtual unsigned int getLatency() const { return _latency; }
    virtual unsigned int getTail() const { return _tail; }

    // Parameters by engine parameter id.
    virtual bool setParameterValue(unsigned int id, float value);
    virtual bool getParameterValue(unsigned int id, float& value);

    // Tell every registered listener, in map order, with its id; store nothing.
    // Each notice is logged once per listener ("latency for instrument: <id>
    // changed to ..." or "... effect: ..."), within the module's bound of such
    // lines: the first few, then at most one a minute with a count.
    void fireLatencyChanged(unsigned int samples);
    void fireTailChanged(unsigned int samples);

    const std::string& getName() const { return _name; }
    void setUniqueID(const OVPluginUniqueID& id) { _uniqueID = id; }
    const OVPluginUniqueID& getUniqueID() const { return _uniqueID; }

    // Appends a copy of every description in ascending id order.
    void listParameters(std::vector<ModuleParameter>& parameters) const;

    void setSlotID(int slotID) { _slotID = slotID; }
    // Set by the strip that takes the module as an effect.
    void setBusID(int busID)
    {
        _busID = busID;
        _inStrip = true;
    }
    // An effect of a strip; an instrument otherwise (bus id -1 names the
    // master strip as well as an instrument, so the id cannot tell).
    bool isInStrip() const { return _inStrip; }
    int getSlotID() const { return _slotID; }
    int getBusID() const { return _busID; }

    // Transport arithmetic for plug-ins: samples from the quarter-note position
    // to the next bar start, and to the next whole quarter note or bar end,
    // whichever comes first. Tempo in quarter notes per minute; never negative.
    static int samplesToNextBar(double tempo, double position, double barStart, double numerator,
                                double denominator, double sampleRate);
    static int samplesToNextBeat(double tempo, double position, double barStart, double numerator,
                                 double denominator, double sampleRate);

protected:
    const DSPInfo* _dspInfo = nullptr;
    int32_t _numInputs = 0;
    int32_t _numOutputs = 0;
    std::atomic<uint32_t> _latency{0};  // read by strips and the graph on other threads
    std::atomic<uint32_t> _tail{0};
    ListenerMap<LatencyChangeListener> _latencyListeners{"LCListeners"};
    std::atomic<bool> _initialized{true};
    std::string _name;
    OVPluginUniqueID _uniqueID{};
    uint32_t _nextParameterID = 0;
    std::map<uint32_t, ModuleParameter> _parameters;
    int32_t _slotID = -1;
    int32_t _busID = -1;
    bool _inStrip = false;

private:
    LogLineBound _latencyNoticeLines;
    LogLineBound _tailNoticeLines;
};

}  // namespace orvane
