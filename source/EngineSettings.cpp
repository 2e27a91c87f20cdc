/*
 * Serves the engine's idle call and its mode settings. Idle reports loads to the host and gives
 * editor windows, Audio Unit listeners and the context's idle listeners their turn, so these
 * depend on the host calling it regularly. The offline switch changes the context first, then
 * passes its DSP information to the graph and tells the devices, all under one RenderHold. ReWire
 * mode bars the offline switch and is required for reading the ReWire settings; both answer 9
 * otherwise.
 */
#include "DeviceOpcodes.h"
#include "GUI/AUViewWindow.h"
#include "GUI/VSTEditorWindow.h"
#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "audiofile/Streamer.h"
#include "base/DSPWorkerThreadPool.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "modules/DSPInfo.h"
#include "graph/GraphManager.h"
#include "graph/RenderHold.h"
#include "ipc/ReWireParams.h"
#include "platform/audiounit/AUEventListener.h"

namespace orvane {

int EngineManager::opIdle(const OpcodeArgs&)
{
    // Without a host callback just the reports are skipped; windows and listeners are still served
    // below.
    if (_hostCallback.load() != nullptr) {
        callHost(kOV_Host_AudioLoad, nullptr, nullptr, 0, 0, 0, DeviceManager::getInstance()->getCpuUsage(_context.get()));
        GraphManager& graphManager = engineGraph();
        if (graphManager.isRecording()) {
            callHost(kOV_Host_DiskLoad, nullptr, nullptr, 0, 0, 0, Streamer::getInstance()->getDiskUsage());
            unsigned long long sizeKB = 0, seconds = 0;
            graphManager.getRecordingInfo(sizeKB, seconds);
            callHost(kOV_Host_RecordingInfo, nullptr, nullptr, static_cast<int>(sizeKB), static_cast<int>(seconds));
        } else {
            callHost(kOV_Host_DiskLoad);
        }
        // getMPCPUUsage is passed no separate length, so the array needs room for the largest
        // possible pool. Raising kMaxWorkers alone stops the build here.
        static_assert(std::extent_v<decltype(_workerLoads)> >= DSPWorkerThreadPool::kMaxWorkers);
        if (graphManager.isMPThreadsEnabled()) {
            graphManager.getMPCPUUsage(_workerLoads);
            callHost(kOV_Host_WorkerLoads, _workerLoads, nullptr, static_cast<int>(graphManager.getMPThreadsCount()));
        }
    }
    // Editor windows' events first, so an editor closed by its window gets no idle.
    pumpVSTWindowEvents();
    idleAUViews();
    _context->fireGUIIdle();
    // Audio Unit listener events go to the listeners this thread created.
    platform::AUEventListenersDispatchPending();
    _context->fireNonGUIIdle();
    return 0;
}

int EngineManager::opVSTDebugSet(const OpcodeArgs& args)
{
    // Exactly 1 switches it on; other values, such as 2 or -1, switch it off.
    GraphManager::setVSTDebug(args.i1 == 1);
    return 0;
}

int EngineManager::opOfflineSet(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    if (isPlaying())
        return failWith("Playback is active and should be inactive");
    const bool on = args.i1 == 1;
    const DSPInfo* dsp = _context->getDSPInfo();
    // The coming rate is worked out before anything changes, so a refusal leaves the context as it
    // was. Entering with i2 at 0, or leaving with no saved rate, keeps the current one.
    int32_t nextRate = dsp->_sampleRateInt;
    if (on && args.i2 != 0)
        nextRate = DSPInfo::usedSampleRate(args.i2);
    else if (!on && _savedSampleRate != 0)
        nextRate = _savedSampleRate;
    if (refusesRateWhileRecording(*this, nextRate, "kOV_Engine_Offline_Set"))
        return 1;
    // The graph and its modules take the new rate below, out of reach of a block in progress.
    RenderHold hold(engineGraph());
    // The hold lasts until the function returns, so it also covers the graph and device updates at
    // the end.
    if (!hold.held())
        return refuseDSPChange("kOV_Engine_Offline_Set");
    // Must be read before setOffline, which may change the flag it looks at.
    const bool wasOffline = dsp->_offline;
    _context->setOffline(on);
    // Entering at 44100 with i2 = 96000 saves 44100 before the rate changes. Entering again with
    // 48000 leaves the saved 44100 alone, and switching off returns to it.
    if (on) {
        // A second entry may change the rate again but keeps the one to return to.
        if (!wasOffline)
            _savedSampleRate = _context->getDSPInfo()->_sampleRateInt;
        if (args.i2 != 0)
            _context->setSampleRate(args.i2);
    } else if (_savedSampleRate != 0) {
        _context->setSampleRate(_savedSampleRate);
        // Zero means no rate is saved, so switching off a second time leaves the rate alone.
        _savedSampleRate = 0;
    }
    // Has to follow the context's changes, since the graph takes its information from there.
    engineGraph().setDSPInfo(_context->getDSPInfo());
    DeviceManager::getInstance()->setOffline(_context.get(), on);
    return 0;
}

int EngineManager::opDelayCompensationSet(const OpcodeArgs& args)
{
    engineGraph().enableDelayCompensation(args.i1 == 1);
    return 0;
}

int EngineManager::opReWireModeGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = _reWireMode ? 1 : 0;
    return 0;
}

int EngineManager::opReWireLockFileDelete(const OpcodeArgs&)
{
    std::string common;
    // Without a common folder no deletion is tried; both failures give the same error text.
    if (ipc::getCommonPath(common, 0) && ipc::deleteParamsFile(common + "/" + ipc::kParamsFileName))
        return 0;
    setLastError("File doesn't exist or can't be deleted");
    return 1;
}

int EngineManager::opReWireSettingsGet(const OpcodeArgs& args)
{
    return _reWireMode ? answerDSPSettings(*this, args) : 9;
}

}  // namespace orvane
