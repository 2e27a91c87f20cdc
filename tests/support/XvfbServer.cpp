/*
 * Runs an Xvfb child process and points DISPLAY at it. The constructor spawns the server and reads
 * the display number it picks from a pipe; if that fails, _display stays empty and DISPLAY is left
 * alone. _pid is above 0 only while there is a child to end, which makes stop and kill harmless to
 * repeat.
 */
#include "support/XvfbServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

extern char** environ;

namespace orvane::test {

XvfbServer::XvfbServer()
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 3 lacks close-on-exec, so it alone of the pipe reaches the server,
    // matching "-displayfd 3".
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1280x1024x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    const int spawned = ::posix_spawnp(&_pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (spawned != 0) {
        // Zero keeps stop and kill from signalling a process that was never started.
        _pid = 0;
        ::close(report[0]);
        return;
    }
    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Short polls let the loop notice the deadline. The parent has closed its write end, so a
        // server that dies early gives end of file here instead of a long wait.
        pollfd ready{report[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0)
            continue;
        char c;
        const ssize_t n = ::read(report[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    ::close(report[0]);
    if (number.empty()) {
        stop();
        return;
    }
    // A server that writes "99" and a newline gives ":99"; kill later drops the colon to name the
    // socket X99.
    _display = ":" + number;
    if (const char* old = std::getenv("DISPLAY"))
        _savedDisplay = old;
    ::setenv("DISPLAY", _display.c_str(), 1);
}

XvfbServer& sharedXvfbServer()
{
    // Started by the first call and shared by later ones, until static destruction ends it.
    static XvfbServer server;
    return server;
}

XvfbServer::~XvfbServer()
{
    stop();
    if (!_display.empty()) {
        if (_savedDisplay)
            ::setenv("DISPLAY", _savedDisplay->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
}

void XvfbServer::kill()
{
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = 0;
        // A server ended so leaves its socket behind (one that stops removes it).
        if (!_display.empty())
            ::unlink(("/tmp/.X11-unix/X" + _display.substr(1)).c_str());
    }
}

void XvfbServer::stop()
{
    if (_pid <= 0)
        return;
    ::kill(_pid, SIGTERM);
    // Allows about 5 seconds (100 waits of 50 ms) for an orderly exit before resorting to SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
            _pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill();
}

}  // namespace orvane::test
