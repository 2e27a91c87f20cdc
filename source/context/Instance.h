#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <vector>

#include "context/Context.h"

namespace orvane {

class DSPInfo;
class GUIIdleGenerator;
class Mutex;
class NonGUIIdleGenerator;

// The engine context: DSP information, the two idle generators, the engine
// event queue and the main-thread test. Created by the engine manager on the
// host's thread, which init records as the main thread.
class Instance : public Context, public GUIIdleListener {
public:
    static constexpr const char* DEFAULT_HOST_APPLICATION_NAME = "Scorra 2013";
    static constexpr const char* DEFAULT_HOST_COMPANY_NAME = "Lumetra";

    // Tells the host that a plug-in bypassed itself: an effect of bus busID
    // when inStrip (bus -1 the master strip), else the instrument in slotID.
    using BypassReporter = void (*)(int busID, int slotID, bool inStrip);

    Instance();
    ~Instance() override;

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void init(int32_t sampleRate, int32_t bufferSize);
    void resetDSP(int32_t sampleRate, int32_t bufferSize);
    void setOffline(bool offline);
    void setSampleRate(int32_t sampleRate);

    void addGUIIdleListener(GUIIdleListener* listener) const override;
    void addNonGUIIdleListener(NonGUIIdleListener* listener) const override;
    bool removeGUIIdleListener(GUIIdleListener* listener) const override;
    bool removeNonGUIIdleListener(NonGUIIdleListener* listener) const override;
    const DSPInfo* getDSPInfo() const override;
    void pushEvent(EngineEventID id, const EngineEventChunk* chunk) const override;

    void guiIdle(double elapsedMs) override;

    // One GUI-idle pass and the delivery of the queued events; does nothing
    // unless called on the main thread.
    void fireGUIIdle();
    void fireNonGUIIdle();
    bool inMainThread() const;

    // Hooks of the device manager around playback.
    void start() {}
    void stop() {}

    // Replaces where bypass events go (the engine manager by default).
    void setBypassReporter(BypassReporter reporter) { _bypassReporter = reporter; }

private:
    void deliver(const EngineEventChunk& chunk) const;

    GUIIdleGenerator* _guiIdleGenerator;
    NonGUIIdleGenerator* _nonGUIIdleGenerator;
    std::atomic<DSPInfo*> _dspInfo;  // read by audio threads
    std::deque<EngineEventChunk> _deliveryQueue;
    // Filled by other threads under _eventLock; reserved so that a push
    // normally allocates nothing. _spareQueue is swapped in at each pass.
    mutable std::vector<EngineEventChunk> _pendingQueue;
    std::vector<EngineEventChunk> _spareQueue;
    Mutex* _eventLock;
    pthread_t _mainThread;
    BypassReporter _bypassReporter;
};

// Sends a bypass report to the host through the engine manager.
void reportPluginBypassedToHost(int busID, int slotID, bool inStrip);

}  // namespace orvane
