#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace orvane::test {

class ScratchDir;

// A JACK server with the dummy backend under a name of its own, for the life
// of the object: `jackd -n NAME --no-realtime -t 10000 -d dummy -r RATE -p
// PERIOD -P PLAYBACK -C CAPTURE`. The long client timeout keeps a loaded
// machine from failing client opens (JACK's default is 500 ms).
// JACK_DEFAULT_SERVER names it for this process while it runs (and is
// restored afterwards). Stopped by its pid. One test server runs at a time
// on the machine (a lock file), since JACK servers disturb each other.
class JackServer {
public:
    struct Options {
        int rate = 44100;
        int period = 512;
        int playbackPorts = 2;
        int capturePorts = 2;
        // A fixed name instead of a unique one, for a server that a test
        // kills: JACK frees a killed server's registry slot only when a
        // server of the same name runs again (the fixture does that when it
        // finds its server killed). Safe since test servers run one at a time.
        std::string name;
    };

    JackServer();
    explicit JackServer(const Options& options);
    ~JackServer();

    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // True once a client could connect; false when jackd failed to start
    // (its output is in log()).
    bool ready() const { return _ready; }
    const std::string& name() const { return _name; }
    pid_t pid() const { return _pid; }
    const Options& options() const { return _options; }
    std::string log() const;

    // Ends the server at once (SIGKILL), as a crash would.
    void kill();

    // Whether jackd is installed here.
    static bool available();

private:
    void lockMachine();
    void unlockMachine();
    void start();
    void stop();
    // Starts and cleanly stops a server of the same name, so that JACK frees
    // the registry slot a killed server left behind.
    void releaseRegistrySlot();

    Options _options;
    std::unique_ptr<ScratchDir> _dir;
    std::string _name;
    std::string _logPath;
    std::string _previousServer;
    bool _hadPreviousServer = false;
    pid_t _pid = -1;
    int _lockFd = -1;
    bool _ready = false;
};

}  // namespace orvane::test
