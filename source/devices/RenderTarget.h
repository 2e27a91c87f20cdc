#pragma once

namespace orvane {

// What the render drivers (the audio device's callback, the offline thread)
// render each block into: the graph, unless a test installed a target of its
// own to watch a driver's pacing and buffers.
class RenderTarget {
public:
    virtual ~RenderTarget() {}
    // out: two cleared channels of frames floats; in: two channels or null.
    virtual void render(float** in, float** out, unsigned frames) = 0;
};

// Null restores the graph.
void setRenderTarget(RenderTarget* target);

// One block through the installed target, else the graph's render (no
// transport record in or out, process on, no transport requests, no MIDI
// out). Without a graph the block stays silent.
void renderBlock(float** in, float** out, unsigned frames);

}  // namespace orvane
