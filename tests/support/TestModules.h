#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "factories/BaseFactory.h"
#include "modules/Module.h"

namespace orvane::test {

// An instrument that emits a constant on each channel (adding into out with
// accumulate) and keeps the MIDI events of its last block.
class ConstantInstrument : public Module {
public:
    ConstantInstrument(float left, float right);

    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool accumulate) override;

    std::vector<MIDIEvent> lastEvents;
    std::atomic<int> blocks{0};

private:
    float _value[2];
};

// An effect that multiplies its input by a factor. It remembers the last sync
// record and position it was given, counts its blocks, starts and stops.
class ScaleEffect : public Module {
public:
    explicit ScaleEffect(float factor);

    void setSyncInfo(OVSyncInfo* sync, double samplePosition) override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void setDSPInfo(const DSPInfo* dspInfo) override;

    float factor;
    // Frames written per block; the rest of out is left as it was.
    unsigned int framesWritten = ~0u;
    OVSyncInfo* lastSync = nullptr;
    double lastSamplePosition = -1.0;
    std::atomic<int> blocks{0};
    int starts = 0;
    int stops = 0;
    int dspInfoChanges = 0;
};

// An effect with a latency (and tail) of its own that delays its input by
// exactly that latency, so that paths through it can be aligned.
class LatencyEffect : public Module {
public:
    explicit LatencyEffect(unsigned int latency, unsigned int tail = 0);

    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;

    // Store, then announce, as plug-in modules do.
    void changeLatency(unsigned int latency);
    void changeTail(unsigned int tail);

private:
    std::deque<float> _history[2];  // the last `latency` input frames, oldest first
};

// A module whose processing throws.
class ThrowingModule : public Module {
public:
    void processStereo(float**, float**, unsigned int, bool) override { throw std::runtime_error("process"); }
    void processMIDIStereo(std::vector<MIDIEvent>&, float**, float**, unsigned int, bool) override
    {
        throw std::runtime_error("process");
    }
};

// Counts the modules of a kind alive, to check who deletes what.
class CountedModule : public Module {
public:
    explicit CountedModule(std::atomic<int>& alive) : _alive(alive) { ++_alive; }
    ~CountedModule() override { --_alive; }

private:
    std::atomic<int>& _alive;
};

// A factory with a settable list; newInstance makes a module through the
// maker for any id it lists (null for others).
class TestFactory : public BaseFactory {
public:
    using Maker = std::function<Module*(const Context*, const std::string&)>;

    explicit TestFactory(std::vector<ModuleInfo> modules, Maker maker = nullptr);
    ~TestFactory() override;

    std::vector<ModuleInfo> listModules() override { return modules; }
    Module* newInstance(const Context* context, const std::string& id) override;
    Module* newInstanceByName(const Context* context, const std::string& name) override;
    void clear() override;

    std::vector<ModuleInfo> modules;
    std::vector<std::string> created;  // ids asked of newInstance
    std::vector<std::string> createdByName;
    bool createsByName = false;
    int clears = 0;
    // Set to a counter that the destructor increments.
    int* deleted = nullptr;

private:
    Maker _maker;
};

}  // namespace orvane::test
