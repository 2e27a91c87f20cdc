#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

namespace orvane::platform {

// Told of JACK events, on JACK's notification thread: keep it short.
class JackMonitorListener {
public:
    virtual ~JackMonitorListener() {}
    virtual void jackDevicesChanged() = 0;  // a client or an audio port came or went
    virtual void jackServerDied() = 0;
    virtual void jackSampleRateChanged(int rate) = 0;
};

// A JACK client of the engine's own, without ports, that watches the server
// PortAudio uses: clients and ports coming and going, the sample rate, the
// server's death. It never starts a server (JackNoStartServer). Every JACK
// call the device layer makes outside PortAudio goes through it.
class JackMonitor {
public:
    JackMonitor();
    ~JackMonitor();

    JackMonitor(const JackMonitor&) = delete;
    JackMonitor& operator=(const JackMonitor&) = delete;

    // Connects to the server; false (with a log line) when none runs.
    bool open(JackMonitorListener* listener);
    // Disconnects; a client of a dead server is left alone.
    void close();
    bool isOpen() const;
    bool serverDied() const { return _died.load(std::memory_order_acquire); }
    // True when the server the monitor connected to died, even before JACK
    // told us: it no longer answers a request. False when never connected.
    bool serverLost();

    // The names of the clients that own audio ports, in the order JACK lists
    // their ports (PortAudio's devices), leaving out the given clients.
    bool clientsWithAudioPorts(const std::vector<std::string>& excluded, std::vector<std::string>& out);

    int sampleRate();
    int bufferSize();
    // The largest latency of the client's audio ports in one direction, in
    // frames: playback latency of its input ports (output), capture latency
    // of its output ports (input). False when the client has no such ports.
    bool clientLatency(const std::string& client, bool output, unsigned& frames);
    // The server's name: JACK_DEFAULT_SERVER, else "default".
    static std::string serverName();

    // JACK's shutdown notification (public for the C callback's sake).
    static void onShutdownFromJack(int code, const char* reason, void* self);

private:
    JackMonitorListener* listener() const { return _listener.load(std::memory_order_acquire); }
    static void onClientRegistration(const char* name, int registered, void* self);
    static void onPortRegistration(unsigned port, int registered, void* self);
    static int onSampleRate(unsigned rate, void* self);

    mutable std::mutex _lock;
    jack_client_t* _client = nullptr;
    std::atomic<JackMonitorListener*> _listener{nullptr};
    std::atomic<bool> _died{false};
    std::atomic<int> _lastRate{0};
};

}  // namespace orvane::platform
