#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/DSPWorkUnits.h"

// Work units for the pool's tests: each unit adds its integer value into the
// worker's buffers and may run a hook (to block, throw or look at the thread).
// A thread-local fake clock lets a unit "spend" an exact number of ticks.
namespace orvane::test {

struct FakeClock {
    static uint64_t now();
    static void advance(uint64_t ticks);
};

struct TestInstrumentUnit : InstrumentWorkUnit {
    float value = 0.0f;          // added into dry and into every bus
    uint64_t cost = 0;           // fake ticks spent per run
    std::atomic<int> runs{0};
    std::function<void()> hook;  // runs on the worker
    int identity = 0;            // its address is the unit's identity

    TestInstrumentUnit() { instrument = reinterpret_cast<Module*>(&identity); }
};

struct TestBusUnit : EffectBusWorkUnit {
    float value = 0.0f;  // added into out
    uint64_t cost = 0;
    std::atomic<int> runs{0};
    std::function<void()> hook;
    int identity = 0;

    TestBusUnit() { strip = reinterpret_cast<FXStrip*>(&identity); }
};

class TestRenderer : public DSPWorkRenderer {
public:
    void runInstrumentWork(InstrumentWorkUnit* unit, InstrumentWorkThreadData* data,
                           unsigned frames) override;
    void runEffectWork(EffectBusWorkUnit* unit, EffectBusWorkThreadData* data, unsigned frames) override;
};

// A stereo buffer of one block, zeroed.
class StereoBlockBuffer {
public:
    explicit StereoBlockBuffer(unsigned frames) : _data(2 * frames, 0.0f), _frames(frames)
    {
        _ch[0] = _data.data();
        _ch[1] = _data.data() + frames;
    }
    float** pair() { return _ch; }
    void clear() { std::fill(_data.begin(), _data.end(), 0.0f); }
    float at(int channel, unsigned frame) const { return _ch[channel][frame]; }

private:
    std::vector<float> _data;
    unsigned _frames;
    float* _ch[2];
};

// One worker's buffers for both phases, with numBuses send sums.
struct TestWorkerData {
    TestWorkerData(unsigned frames, unsigned numBuses);
    void clear();

    StereoBlockBuffer scratch, dry, out;
    std::vector<std::unique_ptr<StereoBlockBuffer>> busSums;
    std::vector<float**> busPairs;
    InstrumentWorkThreadData instrument;
    EffectBusWorkThreadData effect;
};

}  // namespace orvane::test
