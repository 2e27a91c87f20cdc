#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace orvane::test {

// A virtual X server for the life of the object: `Xvfb -displayfd 3 -screen 0
// 1280x1024x24 -nolisten tcp`, on a free display number the server picks and
// reports. DISPLAY names it for this process while it runs (and is restored
// afterwards). Stopped by its pid.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // True once the server reported its display.
    bool ready() const { return !_display.empty(); }
    // ":N".
    const std::string& display() const { return _display; }
    pid_t pid() const { return _pid; }

    // Ends the server at once (SIGKILL), as a crash would, and removes the socket it left.
    void kill();

private:
    void stop();

    pid_t _pid = 0;
    std::string _display;
    std::optional<std::string> _savedDisplay;
};

// The server a test program's suites share, started at first use and stopped
// when the program ends: the engine keeps its X connection to the first server
// it met for the life of the process, so a suite (or a repeat of one) that
// started a server of its own once another had gone would find no connection.
XvfbServer& sharedXvfbServer();

}  // namespace orvane::test
