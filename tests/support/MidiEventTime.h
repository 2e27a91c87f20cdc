#pragma once

#include <cstdint>

namespace orvane::test {

// The OVMIDIEvent.timeMs that lands an event on frame k of a block of frames
// lasting blockMs: (k + 0.5) x blockMs / (frames - 1), as include/OrvaneEngine.h
// gives it (the last frame's time is past blockMs, which the engine reads as
// the last frame). A block of one frame has frame 0 only.
inline double eventTimeMs(int64_t k, double blockMs, int frames)
{
    return frames > 1 ? (static_cast<double>(k) + 0.5) * blockMs / (frames - 1) : 0.0;
}

}  // namespace orvane::test
