#pragma once

#include <sys/types.h>

#include <cstdint>

#include "ipc/IPCProtocol.h"

// A ReWire peer in a forked process, driven by commands over a pipe: it
// registers the service with ipc::Client and runs buffers at its own pace.
// Create it after the test's folders are set (the peer keeps the environment
// of that moment) and before the test starts any thread, so that the fork
// copies no lock held by another thread.
namespace orvane::test {

struct PeerRun {
    int32_t sampleRate = 44100;
    int32_t maxbufferSize = 512;
    int32_t numFrames = 512;
    uint8_t renderFlag = 0;
    int32_t buffers = 10;      // exchanges to make
    int32_t timeoutMs = 15000;  // give up after this long
    int32_t pauseMs = 2;       // between buffers
    OVSyncInfo syncIn{};
};

// What the peer saw: its exchanges and the outputs of the last one.
struct PeerResult {
    int32_t exchanges = 0;
    int32_t failures = 0;
    float firstLeft = 0, firstRight = 0;  // sample 0 of the last buffer
    float lastLeft = 0, lastRight = 0;    // sample numFrames - 1
    float beyondLeft = 0;                 // sample numFrames (not part of the buffer)
    int32_t transportRequests = 0;
    OVSyncInfo syncOut{};
    int32_t midiCount = 0;
    ipc::IPCMIDIEvent midi[8]{};
    uint32_t namesChangedSeen = 0;  // buffers whose names block said "changed"
    ipc::IPCSharedNamesData names{};  // as the last changed block left it
};

class PeerProcess {
public:
    PeerProcess();
    ~PeerProcess();  // ends the peer (it detaches cleanly)

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Registers the service; false when that failed.
    bool start();
    // Runs buffers until run.buffers exchanges succeeded or the time is up.
    PeerResult run(const PeerRun& run);
    // Ends the peer's process at once, without any detach.
    void kill();

private:
    struct Command;
    bool send(const Command& command);
    template <class T>
    bool receive(T& value, int timeoutMs);

    pid_t _pid = -1;
    int _commands = -1;
    int _results = -1;
};

}  // namespace orvane::test
