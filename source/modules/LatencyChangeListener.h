#pragma once

namespace orvane {

// Told of a module's new latency or tail, in samples, with the id the listener
// registered under. Called on the thread that learnt of the change, with the
// module's listener lock held: a listener must not register or unregister
// itself with the same module from inside the call.
class LatencyChangeListener {
public:
    virtual ~LatencyChangeListener() {}
    virtual void latencyChanged(int id, unsigned int samples) = 0;
    virtual void tailChanged(int id, unsigned int samples) = 0;
};

}  // namespace orvane
