#include "OrvaneEngineManager.h"

#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "graph/GraphManager.h"
#include "graph/RenderHold.h"

namespace orvane {

// The ReWire peer asked for another rate or block size: playback stops, the
// context and the graph take the new DSP information, the host hears of it,
// and playback starts again if it ran. A block that does not end (a plug-in
// hanging in its processing) still uses the old information: it then stays,
// and so does the play state.
bool EngineManager::resetDSPInfo(unsigned int sampleRate, unsigned int bufferSize)
{
    if (!_context)
        return false;
    DeviceManager* devices = DeviceManager::getInstance();
    const bool wasPlaying = devices->isPlaying(_context.get(), true);
    if (wasPlaying && !devices->playStopReq(_context.get(), false)) {
        ORV_LOG_E("resetDSPInfo: playback did not stop, the DSP information stays as it is");
        return false;
    }
    {
        RenderHold hold(engineGraph());
        if (!hold.held()) {
            ORV_LOG_E("resetDSPInfo: an audio block has not ended after " << GraphManager::kBlockEndWaitMs
                                                                          << " ms, the DSP information stays as it is");
            if (wasPlaying)
                devices->playStopReq(_context.get(), true);
            return false;
        }
        if (wasPlaying)
            engineGraph().stop();
        _context->resetDSP(static_cast<int32_t>(sampleRate), static_cast<int32_t>(bufferSize));
        engineGraph().setDSPInfo(_context->getDSPInfo());
    }
    if (_reWireMode)
        callHost(kOV_Host_DSPInfoReset, nullptr, nullptr, static_cast<int>(sampleRate), static_cast<int>(bufferSize));
    if (wasPlaying) {
        engineGraph().start();
        devices->playStopReq(_context.get(), true);
    }
    return true;
}

}  // namespace orvane
