#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "OrvaneEngine.h"
#include "base/LogLineBound.h"
#include "base/PeakScan.h"
#include "base/Thread.h"
#include "graph/FXStripLatencyChangeListener.h"
#include "modules/ControlRequest.h"
#include "modules/LatencyChangeListener.h"
#include "modules/ListenedModule.h"
#include "modules/ListenerMap.h"

namespace orvane {

class Context;
class DSPInfo;
class Module;
class StereoAudioStatKeeper;
class StereoDelayModule;
class StereoGainModule;
class StereoPanModule;

// One bus of the mixer: pre-gain, a fixed number of effect positions in
// series, post-gain, pan and a level meter, with a bypass that crossfades
// between the effects' output and a bypass path over the ramp of the DSP
// information. The bypass path is the pre-gain signal delayed by the strip's
// latency, so that a bypassed strip stays aligned with the graph's latency
// compensation and both halves of a crossfade line up.
//
// Threads:
// - processStereo runs once per block on the audio thread or a DSP worker;
// - addEffect, removeEffect, setDSPInfo, start and stop run on the host's
//   thread under the graph lock, which the render only tries, so the effect
//   positions never change while the strip is processed;
// - gain, pan, bypass and meter controls run on the host's thread next to the
//   processing: they publish requests that the processing side takes at the
//   start of its next block;
// - latency and tail notices arrive on any thread; the sums read the effect
//   positions under a lock that removals take before a module is deleted.
class FXStrip : public LatencyChangeListener {
public:
    FXStrip(int positions, const Context* context, const DSPInfo* dspInfo, int busId);
    ~FXStrip() override;

    FXStrip(const FXStrip&) = delete;
    FXStrip& operator=(const FXStrip&) = delete;

    void setDSPInfo(const DSPInfo* dspInfo);
    void start();
    void stop();

    // One block of n frames; in and out may be the same buffers. A block longer
    // than the strip's buffers is processed in parts of the buffer size.
    void processStereo(OVSyncInfo* sync, double samplePosition, float** in, float** out, unsigned int n,
                       bool accumulate);
    // The graph's output block processed in place as processStereo(block,
    // block, false) does, then addend added into it in the pass that pans it
    // where the pan is steady, the meter on and no crossfade runs: true, with
    // the sums' peaks in sumPeaks. False when the block was only processed
    // and the caller still adds.
    bool processStereoAndAdd(OVSyncInfo* sync, double samplePosition, float** block, float** addend, unsigned int n,
                             BlockPeak* sumPeaks);
    // A block of a buffer known to hold +0 only (a send bus nothing was sent
    // into), processed in place. True when the strip leaves it +0 without
    // reading it (nothing in the strip but steady gains and pan whose product
    // is +0): it then only takes its requests and meters silence. Otherwise
    // the block is processed as processStereo(buffer, buffer, false) does, and
    // false.
    bool processSilentBuffer(OVSyncInfo* sync, double samplePosition, float** buffer, unsigned int n);
    // True when adding the block into out costs no more than writing it: the
    // strip's effects write into its own buffers either way.
    bool addsAsCheaplyAsItWrites() const { return hasEffect(); }
    // Multiplies n frames of the buffer by the crossfade ramp at the running
    // crossfade's position.
    void applyFadeWindow(float** buffer, unsigned int n, bool fadeIn);

    // The strip takes over the module on success.
    bool addEffect(int position, Module* module);
    // Unregisters, empties the position, then deletes the module.
    bool removeEffect(int position);
    int getSlotForEffect(Module* module) const;
    // The effect at a position, or null after the error line
    // "FXStrip::<operation> bad slot number: " or " no effect in slot: " and
    // the last errors "Invalid slot" or "No effect in slot". Host's thread.
    Module* findEffect(const char* operation, int position) const;
    int getNumPositions() const { return _positions; }

    // Recompute a sum; the listeners hear of it only when it changed.
    void calculateLatency();
    void calculateTail();
    unsigned int getLatency() const { return _latency.load(std::memory_order_acquire); }
    unsigned int getTail() const { return _tail.load(std::memory_order_acquire); }

    void latencyChanged(int id, unsigned int samples) override;
    void tailChanged(int id, unsigned int samples) override;

    void addFXStripLatencyChangeListener(FXStripLatencyChangeListener* listener, int id);
    bool removeFXStripLatencyChangeListener(FXStripLatencyChangeListener* listener);
    // Tell every listener with its id; each notice is logged once per listener
    // ("latency for bus: <id> changed to ..."), within the strip's bound of
    // such lines: the first few, then at most one a minute with a count.
    void fireFXStripLatencyChanged(unsigned int samples);
    void fireFXStripTailChanged(unsigned int samples);

    // Ramped changes.
    void setPreGain(float gain);
    void setPostGain(float gain);
    float getPreGain() const;
    float getPostGain() const;
    void setPan(float pan);
    float getPan() const;

    int getBusId() const { return _busId; }

    void enableAudioStat(bool on);
    bool getAudioStat(int channel, bool& clip, float& max, float& hold, float& lastPeak);

    // Every call starts a crossfade from its beginning; isBypassed follows at once.
    void setBypass(bool bypass);
    bool isBypassed() const { return _bypassRequest.bits() != 0; }

    // Host's thread: grows the bypass delay line to the strip's latency. Latency
    // notices only ask for the new delay, since they may come from an audio
    // thread; a longer line than the current one waits for this call (made by
    // addEffect, setBypass, setDSPInfo and start), and the bypass path is
    // shortened to the line meanwhile.
    void updateBypassDelay();

private:
    struct StereoBuffer {
        std::unique_ptr<float[]> data;
        float* channels[2] = {nullptr, nullptr};
        void allocate(uint32_t frames);
    };

    // A block to add into the output as it is written, and the sums' peaks.
    struct Addend {
        float** samples;
        BlockPeak* peaks;
        bool added = false;
    };

    // With silentIn the input is known to be +0; true when a block in place
    // left its +0 as it was. With addend, it is added in the pan's pass where
    // that is possible (addend->added tells).
    bool processBlock(OVSyncInfo* sync, double samplePosition, float** in, float** out, unsigned int n,
                      bool accumulate, bool silentIn = false, Addend* addend = nullptr);
    void takeBypassRequest();
    bool hasEffect() const;
    // The pan from in to out, then (with meter) the level meter of out.
    void panAndMeter(float** in, float** out, unsigned int n, bool meter, double rate, double elapsedMs);
    // With the pan steady: adds the panned block into out in one pass, the
    // meter taking the panned samples' peaks; false (nothing done) while the
    // pan ramps.
    bool panAddAndMeter(float** in, float** out, unsigned int n, double rate, double elapsedMs);
    // With the pan steady: pans in into out plus addend in one pass, the
    // meter taking the panned samples' peaks and sumPeaks the sums'; false
    // (nothing done) while the pan ramps.
    bool panAddendAndMeter(float** in, float** addend, float** out, unsigned int n, BlockPeak* sumPeaks, double rate,
                           double elapsedMs);
    // A block of exact silence (known, or found by a scan) through a strip of
    // steady gains only: out gets the zeros the gains would make of it,
    // without processing; untouched tells whether in place they left the +0
    // as it was. False, with nothing done, when the block needs the full path.
    bool passSilence(float** in, float** out, unsigned int n, bool accumulate, bool meter, double rate,
                     double elapsedMs, bool silentIn, bool& untouched);
    // Sum of one value of every effect present; under _effectsLock.
    uint32_t sumOfEffects(unsigned int (Module::*value)() const) const;
    void allocateBuffers();

    const int _positions;
    std::vector<ListenedModule> _effects;  // changed under _effectsLock and the graph lock
    const Context* _context;
    const DSPInfo* _dspInfo;
    std::unique_ptr<StereoGainModule> _preGain;
    std::unique_ptr<StereoGainModule> _postGain;
    std::unique_ptr<StereoPanModule> _pan;
    StereoBuffer _bufferA;
    StereoBuffer _bufferB;
    StereoBuffer _bypassBuffer;
    uint32_t _bufferFrames = 0;
    std::atomic<uint32_t> _latency{0};
    std::atomic<uint32_t> _tail{0};
    ListenerMap<FXStripLatencyChangeListener> _listeners{"FXLC"};
    LogLineBound _latencyNoticeLines;
    LogLineBound _tailNoticeLines;
    mutable Mutex _effectsLock;
    const int _busId;
    std::unique_ptr<StereoAudioStatKeeper> _audioStatKeeper;
    std::atomic<bool> _audioStat{true};
    std::unique_ptr<StereoDelayModule> _bypassDelay;

    // Bypass state, owned by the processing side.
    bool _bypassed = false;
    bool _fadingOut = false;
    bool _fadingIn = false;
    uint32_t _fadePosition = 0;

    // The last bypass request (1 bypassed) with its change count.
    ControlRequest _bypassRequest{0};
    uint32_t _bypassSeen = 0;
};

// A strip owned by the graph, which hears its latency and tail notices.
using ListenedStrip = std::unique_ptr<
    FXStrip, StopListeningAndDelete<FXStrip, FXStripLatencyChangeListener, &FXStrip::removeFXStripLatencyChangeListener>>;

}  // namespace orvane
