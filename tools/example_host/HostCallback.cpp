/*
 * Turns the engine's notifications into console lines or into atomic fields of the current
 * HostState. setCallbackState supplies that state; while it is null, load and device loss are not
 * stored, though messages still print. Each code gets the answer 0.
 */
#include <cstdio>

#include "HostState.h"
#include "OrvaneEngine.h"

namespace orvane::example {

namespace {

std::atomic<HostState*> g_state{nullptr};

}  // namespace

void setCallbackState(HostState* state)
{
    g_state = state;
}

int hostCallback(int code, void* a, void*, int, int i2, int i3, float f, void*)
{
    switch (code) {
    case kOV_Host_AudioLoad:
        if (HostState* state = g_state.load())
            state->audioLoad = f;
        break;
    case kOV_Host_PluginScan_Progress:
        std::printf("  scanning %d/%d: %s\n", i2, i3, a != nullptr ? static_cast<const char*>(a) : "");
        break;
    case kOV_Host_SelectedAudioDeviceUnavailable:
    case kOV_Host_AudioStopped: {
        // A device that goes away sends both.
        static std::atomic<bool> said{false};
        if (HostState* state = g_state.load())
            state->deviceLost = true;
        // exchange returns the old value, so just the first of the two notifications prints. The
        // flag is static and is not reset for a new state.
        if (!said.exchange(true))
            std::printf("\nthe audio device went away\n");
        break;
    }
    case kOV_Host_GraphLatencyChanged:
        std::printf("graph latency %.2f ms\n", static_cast<double>(f));
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace orvane::example
