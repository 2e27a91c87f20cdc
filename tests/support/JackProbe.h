#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace orvane::test {

// A JACK client of the test's own: input ports that measure what reaches
// them, output ports that play a constant each, and connection helpers. It
// is a device of the engine's device list while it has ports.
class JackProbe {
public:
    JackProbe(const std::string& name, int inputs, int outputs);
    ~JackProbe();

    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;

    bool ok() const { return _client != nullptr; }
    int openStatus() const { return _status; }
    std::string name() const;
    // The ports' full names ("client:in_1", ...).
    std::string inputPort(int index) const;
    std::string outputPort(int index) const;

    void setOutputValue(int index, float value);
    // The largest magnitude seen on an input since the last reset.
    float peak(int index) const;
    void resetPeaks();
    int cycles() const { return _cycles.load(); }

    bool connect(const std::string& source, const std::string& destination);
    // The ports connected to a port, by full name.
    std::vector<std::string> connections(const std::string& port) const;
    // The server's ports matching a pattern and flags (JackPortIsInput, ...).
    std::vector<std::string> ports(const std::string& pattern, unsigned long flags) const;

    // Stands between the server's ports and their clients: input k hears
    // what is played to system:playback_k+1, output k (value 0.1 x (k+1))
    // reaches every reader of system:capture_k+1.
    bool tapSystemPorts(int ports);
    // Lets some cycles pass, then measures peaks over ten more.
    bool measurePeaks();

    // Unregisters the ports and leaves the server.
    void close();

private:
    static int process(unsigned frames, void* self);

    jack_client_t* _client = nullptr;
    std::vector<jack_port_t*> _inputs;
    std::vector<jack_port_t*> _outputs;
    std::unique_ptr<std::atomic<float>[]> _peaks;
    std::unique_ptr<std::atomic<float>[]> _values;
    std::atomic<int> _cycles{0};
    int _status = 0;
};

}  // namespace orvane::test
