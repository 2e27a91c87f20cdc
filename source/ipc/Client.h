#pragma once

#include <cstdint>

namespace orvane::ipc {

struct ClientIPCState;
struct IPCSharedAudioData;
struct IPCSharedNamesData;

// The work a peer does on the shared blocks around one exchange, run while
// the link cannot be detached.
class ClientBufferHandler {
public:
    virtual ~ClientBufferHandler() {}
    virtual void writeInputs(IPCSharedAudioData* audio) = 0;
    virtual void readOutputs(const IPCSharedAudioData* audio, const IPCSharedNamesData* names) = 0;
};

// The peer's end of the ReWire link: registers the service, answers the
// engine's attach and detach requests on a thread of its own, and exchanges
// one buffer per process call. The engine itself never creates one.
class Client {
public:
    Client();
    virtual ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Registers the service and starts the client thread.
    bool initialize();

    // The IPCSharedAudioData block / the names block while mapped, else null.
    // A detach may unmap them at any time; process(handler) is the safe way
    // to touch them.
    unsigned char* getSharedMem();
    void* getSharedNamesMem();

    // One buffer exchange; the caller wrote the inputs before and reads the
    // outputs after a true result.
    bool process();

    // The same with the inputs written and the outputs read by the handler
    // while the mapping is held. False without an exchange while the client
    // thread is attaching or detaching.
    bool process(ClientBufferHandler* handler);

    // Releases the link; always true.
    bool detachFromServer();

    static void* clientThread(void* client);

private:
    void innerClientThread();
    bool detachLocked();
    void handleAttach(const unsigned char* request, uint32_t size);

    ClientIPCState* _state;
    const char* _serviceName;
};

}  // namespace orvane::ipc
