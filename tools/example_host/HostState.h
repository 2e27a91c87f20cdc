#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "Phrase.h"
#include "TestSignal.h"

namespace orvane::example {

// What the engine's threads share with the host's main thread during a render.
struct HostState {
    explicit HostState(double rate) : signal(rate) {}
    TestSignal signal;
    std::optional<Phrase> phrase;  // the notes for the instrument, when there is one
    int64_t totalFrames = 0;
    std::atomic<int64_t> framesRendered{0};
    // Set by the first block that starts at or after totalFrames: every earlier block has been
    // rendered and recorded by then.
    std::atomic<bool> reachedEnd{false};
    std::atomic<float> audioLoad{0.0f};
    std::atomic<bool> deviceLost{false};
    // Offline, the engine renders as fast as it can: once the phrase is rendered the audio thread
    // waits in the process function until the main thread stops the audio (released by stopping).
    bool holdWhenDone = false;
    std::atomic<bool> stopping{false};
};

// The host callback the engine is initialised with; it reports to the state set here.
int hostCallback(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData);
void setCallbackState(HostState* state);

}  // namespace orvane::example
