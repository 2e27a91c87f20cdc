#pragma once

#include <atomic>
#include <cstdint>

#include "modules/ControlRequest.h"
#include "modules/Module.h"
#include "modules/StereoRamp.h"

namespace orvane {

// A stereo module whose two channel gains follow one control value (a gain, a
// pan position) through the built-in ramp of about 5.8 ms.
//
// The value is set on the host's thread while the module processes: it is
// published, and processStereo takes it at the start of its next block.
class RampedStereoModule : public Module {
public:
    ~RampedStereoModule() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;
    // A block without accumulating, each channel's written samples measured
    // for a level meter as they are written.
    void processStereoScanned(float** in, float** out, unsigned int frames, BlockPeak* peaks);
    // Processing side, instead of a block: take a pending change, then tell
    // whether a block would apply fixed gains (which, if so), or leave the
    // signal as it is (steady unity gains).
    bool steadyGains(float& left, float& right);
    bool passesThrough();
    // Whether an accumulating block would add nothing: both gains held at 0
    // and no change pending. Takes nothing, so a change published after the
    // look waits for the block that takes it.
    bool addsNothing() const;
    // An accumulating block that takes a pending change once: false, with
    // nothing written, when both gains are held at 0.
    bool addStereo(float** in, float** out, unsigned int frames);

    // Test seam: runs on the processing thread right after each look for a
    // pending change, where another thread may publish one. Null otherwise.
    using LookHook = void (*)(const RampedStereoModule&);
    static std::atomic<LookHook> afterLook;

protected:
    // The module starts from silence towards the gains of the initial value.
    RampedStereoModule(float initialValue, float initialLeft, float initialRight);

    // Ignored when equal to the value last set or not a number.
    void setValue(float value);
    float getValue() const { return _request.floatValue(); }

    // The left and right gains of a value.
    virtual float leftGainOf(float value) const = 0;
    virtual float rightGainOf(float value) const = 0;

private:
    void takeRequest();
    void looked() const;

    StereoRamp _ramp;  // owned by the processing side
    ControlRequest _request;
    uint32_t _requestSeen = 0;
};

}  // namespace orvane
