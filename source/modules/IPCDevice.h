#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "context/Context.h"
#include "graph/ReWireChannels.h"
#include "ipc/Server.h"
#include "modules/MIDIEvent.h"
#include "modules/Module.h"

namespace orvane {

class Semaphore;

namespace ipc {
struct IPCSharedAudioData;
}

// The ReWire-mode device: while playing it owns a link server, renders the
// graph once per peer buffer on the shared block, hands transport and MIDI
// back, and publishes the ReWire channel names; during non-GUI idle it
// follows changes of the ReWire parameters file and, when the peer went away
// while playing, stops the audio and tells the host.
class IPCDevice : public Module, public ipc::ServerListener, public NonGUIIdleListener {
public:
    // How long a stop waits for the server thread's end.
    static constexpr uint32_t kStopWaitMs = 2500;
    static constexpr uint32_t kStartSemaphoreWaitMs = 5000;

    // Modification time (seconds) of the parameters file as last seen.
    static long LastKnownClientDate;

    IPCDevice();
    ~IPCDevice() override;

    void initialize() override;

    void nonGUIIdle() override;
    bool process(unsigned char* audioData, void* namesData) override;
    void connectionDied() override;

    bool onPlay();
    bool onStop();
    bool killServer();

    void innerCallback(ipc::IPCSharedAudioData* data);
    void initShmPtrs(ipc::IPCSharedAudioData* data);
    void logShared(const ipc::IPCSharedAudioData* data);
    void setReWireChannelsInfo(ReWireChannels* channels);

    bool isPlaying() const { return _playing.load(); }
    bool isServerRunning() const { return _serverRunning.load(); }
    bool isCrashed() const { return _crashed.load(); }

private:
    // Checks the peer's buffer; false (after the logging and scheduling that
    // the case needs) when it must not be rendered.
    bool acceptBuffer(ipc::IPCSharedAudioData* data, unsigned& frames);
    void render(ipc::IPCSharedAudioData* data, unsigned frames);
    void publishNames(void* namesData);
    // Ends a leftover server whose thread has not ended yet; false when it still runs.
    bool retireServer();

    std::atomic<bool> _playing{false};
    std::vector<MIDIEvent> _midiOut;
    float* _outputs[2] = {nullptr, nullptr};
    ipc::Server* _server = nullptr;
    std::atomic<bool> _firstCallback{false};
    std::atomic<bool> _crashed{false};
    Semaphore* _semaphore = nullptr;
    std::atomic<bool> _serverRunning{false};
    double _hostClockFrequency = 0;
    double _cpuLoad = 0;
    std::atomic<bool> _resetPending{false};
    std::atomic<uint32_t> _pendingBufferSize{0};
    std::atomic<uint32_t> _pendingSampleRate{0};
    std::string _paramsFilePath;
    ReWireChannels _reWireChannels{};
    // Set once a link's out-of-range buffer was logged.
    bool _badBufferLogged = false;
    // The values of the last reset that a render mismatch asked for: the same
    // mismatch again after it is not followed by another reset.
    uint32_t _mismatchResetRate = 0;
    uint32_t _mismatchResetSize = 0;
};

}  // namespace orvane
