#pragma once

namespace orvane {

// Told of an effect strip's new latency or tail sum, in samples, with the id
// it registered under (the graph uses the strip's bus id). Called with the
// strip's listener lock held: a listener must not register or unregister with
// the same strip, nor add or remove its effects, from inside the call.
class FXStripLatencyChangeListener {
public:
    virtual ~FXStripLatencyChangeListener() {}
    virtual void fxStripLatencyChanged(int busId, unsigned int samples) = 0;
    virtual void fxStripTailChanged(int busId, unsigned int samples) = 0;
};

}  // namespace orvane
