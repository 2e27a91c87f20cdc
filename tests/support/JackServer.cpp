#include "support/JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/audio/AudioLogRouting.h"
#include "support/ScopedLog.h"


namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJackdPath = "/usr/bin/jackd";

std::string uniqueServerName()
{
    static std::atomic<int> counter{0};
    std::ostringstream name;
    name << "orvtest-" << getpid() << "-" << counter++ << "-"
         << (std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
    return name.str();
}

// True once the process ended; killed tells whether SIGKILL ended it.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, bool* killed = nullptr)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (killed != nullptr)
                *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            return true;
        }
        if (done < 0 && errno == ECHILD)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Starts jackd with the dummy backend; its output goes to logPath. The
// server gets SIGTERM when the test process ends, even by a crash, so that
// no server outlives its test.
pid_t spawnServer(const std::string& name, const JackServer::Options& options, const std::string& logPath)
{
    const std::vector<std::string> arguments = {
        "jackd", "-n", name, "--no-realtime", "-t", "10000", "-d", "dummy",
        "-r", std::to_string(options.rate), "-p", std::to_string(options.period),
        "-P", std::to_string(options.playbackPorts), "-C", std::to_string(options.capturePorts)};
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int output = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (output >= 0) {
            dup2(output, 1);
            dup2(output, 2);
        }
        if (input >= 0)
            dup2(input, 0);
        execvp("jackd", argv.data());
        _exit(127);
    }
    if (output >= 0)
        ::close(output);
    if (input >= 0)
        ::close(input);
    return pid;
}

// Ready when a client can connect to the named server; a loaded machine may
// take a while. False when the server ended (it is reaped then).
bool waitUntilReady(pid_t pid, const std::string& name)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        jack_status_t jackStatus{};
        jack_client_t* probe = jack_client_open("orvtest_ready", jack_options_t(JackNoStartServer | JackServerName),
                                                &jackStatus, name.c_str());
        if (probe != nullptr) {
            jack_client_close(probe);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A clean start and stop under a killed server's name frees its slot.
void releaseSlot(const std::string& name, const JackServer::Options& options)
{
    const pid_t cleaner = spawnServer(name, options, "/dev/null");
    if (cleaner <= 0 || !waitUntilReady(cleaner, name))
        return;
    ::kill(cleaner, SIGTERM);
    if (!waitForExit(cleaner, std::chrono::seconds(10))) {
        ::kill(cleaner, SIGKILL);
        waitForExit(cleaner, std::chrono::seconds(10));
    }
}

// The slots of killed test servers (their socket is left and refuses
// connections); only the fixture's own "orvtest-" servers are touched.
void releaseStaleTestSlots(const JackServer::Options& options)
{
    const std::string prefix = "jack_orvtest-";
    const std::string suffix = "_0_0";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) != 0 || file.size() <= prefix.size() + suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", entry.path().c_str());
        const bool refused = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
                             errno == ECONNREFUSED;
        ::close(probe);
        if (refused)
            releaseSlot(file.substr(5, file.size() - 5 - suffix.size()), options);
    }
}

}  // namespace

JackServer::JackServer() : JackServer(Options{}) {}

JackServer::JackServer(const Options& options) : _options(options)
{
    platform::routeAudioLibraryMessagesToLog();
    start();
}

JackServer::~JackServer() { stop(); }

bool JackServer::available() { return access(kJackdPath, X_OK) == 0; }

std::string JackServer::log() const
{
    std::ifstream file(_logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// JACK servers of one user disturb each other (their client opens fail with
// a server error while another server runs), so the machine's test servers
// run one at a time: each holds a lock on the server's program, a file every
// run on the machine sees and none writes, from start to stop.
void JackServer::lockMachine()
{
    _lockFd = open(kJackdPath, O_RDONLY | O_CLOEXEC);
    if (_lockFd < 0)
        return;
    while (flock(_lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void JackServer::unlockMachine()
{
    if (_lockFd < 0)
        return;
    flock(_lockFd, LOCK_UN);
    ::close(_lockFd);
    _lockFd = -1;
}

void JackServer::start()
{
    lockMachine();
    _dir = std::make_unique<ScratchDir>();
    _name = _options.name.empty() ? uniqueServerName() : _options.name;
    _logPath = _dir->path() + "/jackd.log";
    _pid = spawnServer(_name, _options, _logPath);
    if (_pid <= 0)
        return;
    _ready = waitUntilReady(_pid, _name);
    // Killed servers of earlier runs may hold every slot of JACK's registry.
    if (!_ready && log().find("Too many servers already active") != std::string::npos) {
        releaseStaleTestSlots(_options);
        _pid = spawnServer(_name, _options, _logPath);
        if (_pid <= 0)
            return;
        _ready = waitUntilReady(_pid, _name);
    }
    if (!_ready)
        return;
    if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
        _hadPreviousServer = true;
        _previousServer = previous;
    }
    setenv("JACK_DEFAULT_SERVER", _name.c_str(), 1);
}

void JackServer::kill()
{
    if (_pid <= 0)
        return;
    ::kill(_pid, SIGKILL);
    waitForExit(_pid, std::chrono::seconds(10));
    _pid = -1;
    releaseRegistrySlot();
}

void JackServer::releaseRegistrySlot() { releaseSlot(_name, _options); }

void JackServer::stop()
{
    if (_pid > 0) {
        bool killed = false;
        ::kill(_pid, SIGTERM);
        if (!waitForExit(_pid, std::chrono::seconds(10), &killed)) {
            ::kill(_pid, SIGKILL);
            waitForExit(_pid, std::chrono::seconds(10));
            killed = true;
        }
        _pid = -1;
        if (killed)
            releaseRegistrySlot();
    }
    if (_hadPreviousServer)
        setenv("JACK_DEFAULT_SERVER", _previousServer.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    unlockMachine();
}

}  // namespace orvane::test
