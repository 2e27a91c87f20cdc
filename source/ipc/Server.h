#pragma once

#include <cstdint>

namespace orvane::ipc {

struct ServerIPCState;

// Told of the peer's buffers and of the link's end.
class ServerListener {
public:
    virtual ~ServerListener() {}
    // Once per process request, on the server thread: the IPCSharedAudioData
    // block and the IPCSharedNamesData block. The result is not used.
    virtual bool process(unsigned char* audioData, void* namesData) = 0;
    // The link ended: on the server thread for a dead peer, on the detaching
    // thread for a detach.
    virtual void connectionDied() = 0;
};

// The engine's end of the ReWire link: the two shared regions, the port on
// which the peer sends its buffers and the server thread that answers them.
class Server {
public:
    static constexpr uint32_t kWaitForever = UINT32_MAX;

    explicit Server(ServerListener* listener);
    virtual ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Builds the link and sends the attach request; true when the peer answered.
    bool attachToClient();

    // Ends the link: tells the peer, destroys the server port and waits for the
    // server thread's end, at most threadWaitMs. False when the thread did not
    // end in that time; it is then still running, told to end, and a later
    // detach waits for it again.
    bool detachFromClient(uint32_t threadWaitMs = kWaitForever);

    // Whether a server thread is running or has not been joined yet.
    bool hasThread() const;

    // True once the server thread ended the link because the peer is gone (it
    // hung up, or sent only messages that could not be received); cleared by
    // the next attach.
    bool peerGone() const;

    // The IPCSharedAudioData block, null before the first attach.
    unsigned char* audioData() const;

    static void* serverThread(void* server);

private:
    void innerServerThread();
    // The server thread's end of a link whose peer is gone.
    void endForGonePeer();
    bool waitForThreadEnd(uint32_t ms);

    ServerListener* _listener;
    ServerIPCState* _state;
    const char* _serviceName;
};

}  // namespace orvane::ipc
