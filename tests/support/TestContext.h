#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "context/Context.h"
#include "modules/DSPInfo.h"

namespace orvane::test {

// A context for unit tests: owns its DSP information and records the events
// pushed to it; idle listeners are kept but never ticked.
class TestContext : public Context {
public:
    explicit TestContext(int sampleRate = 44100, int bufferSize = 512);

    void addGUIIdleListener(GUIIdleListener* listener) const override;
    void addNonGUIIdleListener(NonGUIIdleListener* listener) const override;
    bool removeGUIIdleListener(GUIIdleListener* listener) const override;
    bool removeNonGUIIdleListener(NonGUIIdleListener* listener) const override;
    const DSPInfo* getDSPInfo() const override { return _dspInfo.get(); }
    void pushEvent(EngineEventID id, const EngineEventChunk* chunk) const override;

    // Replaces the DSP information (the old one is kept alive until the context goes).
    const DSPInfo* resetDSPInfo(int sampleRate, int bufferSize);
    // Sets the offline flag of the DSP information in place, as the offline opcode does.
    void setOffline(bool offline) { _dspInfo->_offline = offline; }
    std::vector<EngineEventChunk> events() const;

private:
    std::unique_ptr<DSPInfo> _dspInfo;
    std::vector<std::unique_ptr<DSPInfo>> _oldDSPInfos;
    mutable std::mutex _lock;
    mutable std::vector<GUIIdleListener*> _guiListeners;
    mutable std::vector<NonGUIIdleListener*> _nonGuiListeners;
    mutable std::vector<EngineEventChunk> _events;
};

}  // namespace orvane::test
