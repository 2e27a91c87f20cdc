#pragma once

#include "OrvaneEngineManager.h"
#include "context/Context.h"
#include "graph/GraphManager.h"
#include "modules/DSPInfo.h"
#include "support/CountingAllocator.h"
#include "support/GraphTestModules.h"
#include "support/LastError.h"
#include "support/SignalAnalysis.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::test {

// The engine context as the graph sees it, with an idle tick the test drives.
class TickingContext : public Context {
public:
    explicit TickingContext(const DSPInfo* dsp) : _dsp(dsp) {}
    void addGUIIdleListener(GUIIdleListener*) const override {}
    bool removeGUIIdleListener(GUIIdleListener*) const override { return false; }
    void addNonGUIIdleListener(NonGUIIdleListener* l) const override { _idle.push_back(l); }
    bool removeNonGUIIdleListener(NonGUIIdleListener* l) const override
    {
        for (auto it = _idle.begin(); it != _idle.end(); ++it)
            if (*it == l) {
                _idle.erase(it);
                return true;
            }
        return false;
    }
    const DSPInfo* getDSPInfo() const override { return _dsp; }
    void pushEvent(EngineEventID, const EngineEventChunk*) const override {}
    void idle() const
    {
        for (NonGUIIdleListener* l : _idle)
            l->nonGUIIdle();
    }

private:
    const DSPInfo* _dsp;
    mutable std::vector<NonGUIIdleListener*> _idle;
};

// One host callback the engine made, with the thread it came on.
struct HostNotice {
    int code;
    float ms;
    std::thread::id thread;
};

// A graph with its context, installed as the process singleton, and a host
// whose process function fills the MIDI block and host buffers as asked.
class GraphFixture : public ::testing::Test {
protected:
    static constexpr int kRate = 44100;
    static constexpr unsigned kBlock = 256;
    static constexpr float kPan = 0.70710677f;  // a centred strip's gain per channel

    void SetUp() override { build(2, 4, kBlock); }
    void TearDown() override { tearDown(); }

    void build(int buses, int positions, unsigned block)
    {
        _dsp = std::make_unique<DSPInfo>(kRate, static_cast<int32_t>(block));
        _context = std::make_unique<TickingContext>(_dsp.get());
        EngineManager* engine = EngineManager::getInstance();
        engine->setProcessFunction(&GraphFixture::process, this);
        engine->setHostCallback(&GraphFixture::callback, this);
        graph = GraphManager::getInstance();
        graph->init(buses, positions, _context.get(), _dsp.get(), false);
    }

    void tearDown()
    {
        GraphManager::deleteInstance();
        graph = nullptr;
        EngineManager* engine = EngineManager::getInstance();
        engine->setProcessFunction(nullptr, nullptr);
        engine->setHostCallback(nullptr, nullptr);
        _context.reset();
        _dsp.reset();
        _otherDSP.clear();
    }

    // Renders one block of n frames; returns the left channel (the right one is
    // checked to be equal).
    std::vector<float> render(unsigned n, float** in = nullptr, std::vector<MIDIEvent>* midiOut = nullptr)
    {
        std::vector<float> left(n, 0.0f), right(n, 0.0f);
        float* out[2] = {left.data(), right.data()};
        graph->runGraphStereo(in, out, n, nullptr, true, nullptr, nullptr, midiOut);
        EXPECT_EQ(left, right);
        return left;
    }

    // Renders blocks until the built-in gain and pan ramps have settled.
    void settle(unsigned blocks = 8)
    {
        for (unsigned b = 0; b < blocks; ++b)
            render(kBlock);
    }

    // Renders settling blocks, then counted blocks that must allocate nothing on
    // this thread (the test links support/CountingAllocator.cpp), the host
    // playing events before each; the loudest left sample.
    float loudestWithoutAllocations(const std::vector<OVMIDIEvent>& events, int settling = 8, int counted = 16)
    {
        float loudest = 0.0f;
        for (int block = -settling; block < counted; ++block) {
            hostEvents = events;
            std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
            float* out[2] = {left.data(), right.data()};
            const size_t before = threadAllocations();
            graph->runGraphStereo(nullptr, out, kBlock, nullptr, true, nullptr, nullptr, nullptr);
            if (block >= 0) {
                EXPECT_EQ(threadAllocations(), before) << "block " << block;
            }
            loudest = std::max(loudest, peak(left, 0, kBlock));
        }
        return loudest;
    }

    void idle() { _context->idle(); }
    DSPInfo& dspInfo() { return *_dsp; }
    DSPInfo& dsp() { return *_dsp; }

    // DSP information that lives as long as the graph that may point at it.
    const DSPInfo* newDSPInfo(int rate, unsigned block)
    {
        _otherDSP.push_back(std::make_unique<DSPInfo>(rate, static_cast<int32_t>(block)));
        return _otherDSP.back().get();
    }

    std::vector<HostNotice> notices()
    {
        std::lock_guard<std::mutex> lock(_noticeLock);
        return _notices;
    }
    void clearNotices()
    {
        std::lock_guard<std::mutex> lock(_noticeLock);
        _notices.clear();
    }

    // What the host's process function writes in the next blocks.
    std::vector<OVMIDIEvent> hostEvents;  // delivered once, then cleared
    uint32_t hostEventCount = 0;          // numEvents override when non-zero
    float hostA = 0.0f, hostB = 0.0f;     // constants written into the two buffers
    int hostImpulseAt = -1;               // else: one sample of hostA / hostB at that frame, once
    std::atomic<int> processCalls{0};
    double songPosMs = 0.0;
    std::function<void()> duringProcess;

    GraphManager* graph = nullptr;

private:
    static void process(OVMIDIEvents* events, OVSyncInfo* sync, double, int frames, float**, float** mixA,
                        float** mixB, void* user)
    {
        auto* self = static_cast<GraphFixture*>(user);
        self->processCalls.fetch_add(1);
        sync->songPos = self->songPosMs;
        events->numEvents = static_cast<uint32_t>(self->hostEvents.size());
        for (size_t i = 0; i < self->hostEvents.size() && i < OV_MAX_MIDI_EVENTS; ++i)
            events->events[i] = self->hostEvents[i];
        if (self->hostEventCount)
            events->numEvents = self->hostEventCount;
        self->hostEvents.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) {
                const bool on = self->hostImpulseAt < 0 || self->hostImpulseAt == i;
                mixA[c][i] = on ? self->hostA : 0.0f;
                mixB[c][i] = on ? self->hostB : 0.0f;
            }
        if (self->hostImpulseAt >= 0)
            self->hostA = self->hostB = 0.0f;
        if (self->duringProcess)
            self->duringProcess();
    }

    static int callback(int code, void*, void*, int, int, int, float f, void* user)
    {
        auto* self = static_cast<GraphFixture*>(user);
        std::lock_guard<std::mutex> lock(self->_noticeLock);
        self->_notices.push_back({code, f, std::this_thread::get_id()});
        return 0;
    }

    std::unique_ptr<DSPInfo> _dsp;
    std::vector<std::unique_ptr<DSPInfo>> _otherDSP;
    std::unique_ptr<TickingContext> _context;
    std::mutex _noticeLock;
    std::vector<HostNotice> _notices;
};

inline OVMIDIEvent noteOn(int slot, double timeMs, uint8_t note = 60, uint8_t outPort = 0)
{
    OVMIDIEvent e{};
    e.status = 0x90;
    e.data1 = note;
    e.data2 = 100;
    e.outPort = outPort;
    e.timeMs = timeMs;
    e.slot = slot;
    return e;
}

} // namespace orvane::test
