#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/machport/Bootstrap.h"
#include "platform/machport/MachPort.h"
#include "support/ScopedHome.h"

// Helpers of the ReWire link tests: a peer in a forked process and its service.
namespace orvane::test {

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
