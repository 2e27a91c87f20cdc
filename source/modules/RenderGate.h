#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/WaitUntil.h"

namespace orvane {

// Keeps a module's render away while the host's thread changes what the render
// uses (buffers, DSP settings). One rendering thread at a time enters; close
// waits until a render that already entered has left, and later renders are
// refused until open; the bounded close gives up after its wait and leaves
// the gate open. Nothing here locks or allocates on the rendering side.
//
// Threads: enter and leave on the rendering thread; close and open on the
// host's thread.
class RenderGate {
public:
    // Rendering side: false while the gate is closed (render nothing).
    bool enter()
    {
        _rendering.store(true);
        if (_closed.load()) {
            _rendering.store(false);
            return false;
        }
        return true;
    }
    void leave() { _rendering.store(false); }

    // Host side: after close returns no render runs until open.
    void close()
    {
        _closed.store(true);
        while (_rendering.load())
            std::this_thread::yield();
    }
    // The same within waitMs: false, with the gate open again, while a render
    // is still inside (a plug-in that hangs in its processing).
    bool close(uint32_t waitMs)
    {
        _closed.store(true);
        if (waitUntil(waitMs, [&] { return !_rendering.load(); }, std::chrono::microseconds(100)))
            return true;
        open();
        return false;
    }
    void open() { _closed.store(false); }
    bool isClosed() const { return _closed.load(); }

    // Enters for a scope; entered() tells whether the render may run.
    class Scope {
    public:
        explicit Scope(RenderGate& gate) : _gate(gate), _entered(gate.enter()) {}
        ~Scope()
        {
            if (_entered)
                _gate.leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool entered() const { return _entered; }

    private:
        RenderGate& _gate;
        bool _entered;
    };

private:
    // Sequentially consistent on both sides, so a render that saw the gate
    // open is always seen by close.
    std::atomic<bool> _closed{false};
    std::atomic<bool> _rendering{false};
};

}  // namespace orvane
