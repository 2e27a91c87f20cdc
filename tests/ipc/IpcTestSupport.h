#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/machport/Bootstrap.h"
#include "platform/machport/MachPort.h"

// Helpers of the ReWire link tests: private folders per test and a peer in a
// forked process.
namespace orvane::test {

// A fresh folder for HOME, XDG_RUNTIME_DIR and XDG_DATA_HOME while it lives;
// the old values come back afterwards.
class ScopedHome {
public:
    ScopedHome()
    {
        char pattern[] = "/tmp/orvane-ipc-XXXXXX";
        _root = mkdtemp(pattern);
        _runtime = _root + "/run";
        _data = _root + "/data";
        std::system(("mkdir -p -m 700 '" + _runtime + "' '" + _data + "'").c_str());
        save("HOME", _root);
        save("XDG_RUNTIME_DIR", _runtime);
        save("XDG_DATA_HOME", _data);
    }

    ~ScopedHome()
    {
        for (int i = _count - 1; i >= 0; --i) {
            if (_had[i])
                setenv(_names[i], _old[i].c_str(), 1);
            else
                unsetenv(_names[i]);
        }
        std::system(("rm -rf '" + _root + "'").c_str());
    }

    const std::string& root() const { return _root; }
    const std::string& runtime() const { return _runtime; }
    const std::string& data() const { return _data; }

private:
    void save(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        _names[_count] = name;
        _had[_count] = old != nullptr;
        _old[_count] = old != nullptr ? old : "";
        ++_count;
        setenv(name, value.c_str(), 1);
    }

    std::string _root, _runtime, _data;
    const char* _names[3] = {};
    bool _had[3] = {};
    std::string _old[3];
    int _count = 0;
};

// A one-way signal between a parent and its forked child.
class Signal {
public:
    Signal() { (void)!pipe2(_fds, O_CLOEXEC); }
    ~Signal()
    {
        close(_fds[0]);
        close(_fds[1]);
    }
    void post(char value = 1) { (void)!write(_fds[1], &value, 1); }
    // The posted value, or 0 after timeoutMs without one.
    char wait(int timeoutMs = 10000)
    {
        pollfd p{_fds[0], POLLIN, 0};
        char value = 0;
        if (poll(&p, 1, timeoutMs) == 1 && read(_fds[0], &value, 1) == 1)
            return value;
        return 0;
    }

private:
    int _fds[2] = {-1, -1};
};

// Runs body in a forked child, whose result becomes its exit status.
inline pid_t forkChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        int status = 100;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    return pid;
}

// A receive right with a send right, registered under the service name; null
// when any step failed.
inline machport::PortName registerServicePort(const char* serviceName)
{
    using namespace machport;
    PortName port = kNullPort;
    if (allocateReceive(port) != kSuccess)
        return kNullPort;
    if (insertRight(port, kMakeSend) != kSuccess || bootstrapRegister(serviceName, port) != kSuccess) {
        destroyPort(port);
        return kNullPort;
    }
    return port;
}

// The child's exit status, or -1 when it did not exit normally.
inline int waitChild(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace orvane::test
