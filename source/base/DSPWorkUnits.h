#pragma once

#include <cstdint>
#include <vector>

// The records the graph hands to the DSP worker threads, and the interface a
// worker renders them through. The graph builds, owns and frees the records;
// the workers only point to them. A stereo buffer is two channel pointers
// (left, right) of at least the engine's block size in frames.
namespace orvane {

class FXStrip;
class Module;
class StereoDelayModule;
class StereoGainModule;
struct MIDIEvent;

// One instrument's chain: instrument, pre-delay, insert strip, post-delay,
// then its sends.
struct InstrumentWorkUnit {
    Module* instrument = nullptr;
    std::vector<MIDIEvent>* midi = nullptr;  // owned; the slot's events of the block
    StereoDelayModule* preDelay = nullptr;
    StereoGainModule** sends = nullptr;      // owned array of numSends, in bus order
    FXStrip* insert = nullptr;
    StereoDelayModule* postDelay = nullptr;
    uint32_t numSends = 0;
    bool faulted = false;  // threw on a worker: bypassed from then on
};

// One send bus: its strip, its compensation delay and its input.
struct EffectBusWorkUnit {
    FXStrip* strip = nullptr;
    StereoDelayModule* busDelay = nullptr;
    float** bus = nullptr;  // the bus's input: the sum of all sends into it
    bool faulted = false;
};

// One worker's buffers for the instrument phase.
struct InstrumentWorkThreadData {
    float** scratch = nullptr;  // one instrument's block
    float** dry = nullptr;      // sum of this worker's instruments
    float*** buses = nullptr;   // per send bus, this worker's sends into it
    uint32_t numBuses = 0;
};

// One worker's buffer for the send-bus phase.
struct EffectBusWorkThreadData {
    float** out = nullptr;  // sum of this worker's send buses
};

// Renders one unit into a worker's buffers; called on the worker's thread.
class DSPWorkRenderer {
public:
    virtual ~DSPWorkRenderer() = default;
    // Opens a worker's block before its instruments: the worker clears its own
    // sums, in parallel with the others. Either buffer may be null.
    virtual void beginWorkerBlock(InstrumentWorkThreadData* /*instrument*/, EffectBusWorkThreadData* /*effect*/,
                                  unsigned /*frames*/)
    {
    }
    virtual void runInstrumentWork(InstrumentWorkUnit* unit, InstrumentWorkThreadData* data,
                                   unsigned frames) = 0;
    virtual void runEffectWork(EffectBusWorkUnit* unit, EffectBusWorkThreadData* data,
                               unsigned frames) = 0;
};

// Identity of a unit in the load figures: its instrument or its strip.
inline int64_t workIdentity(const InstrumentWorkUnit* unit)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(unit->instrument));
}
inline int64_t workIdentity(const EffectBusWorkUnit* unit)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(unit->strip));
}

}  // namespace orvane
