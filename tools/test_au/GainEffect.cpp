#include "TestUnit.h"

namespace orvane::testau {

namespace {

// An effect that pulls its input through the host's render callback and scales
// it: parameter 0 is the gain, parameter 1 mutes. Takes 1 or 2 channels on
// either side (its channel list is the wildcard (-1, -1)).
class GainEffect : public TestUnit {
public:
    GainEffect(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h) : TestUnit(d, s, h)
    {
        _channelList = {{-1, -1}};
        _parameters.push_back({0, kAudioUnitScope_Global, "Gain", 0.0f, 2.0f, 1.0f, 1.0f});
        _parameters.push_back({1, kAudioUnitScope_Global, "Mute", 0.0f, 1.0f, 0.0f, 0.0f});
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, uint32_t bus, uint32_t frames,
                    AudioBufferList* data) override
    {
        if (!_initialized)
            return kAudioUnitErr_Uninitialized;
        const AURenderCallbackStruct& input = _inputCallbacks[0];
        if (input.inputProc == nullptr)
            return kAudioUnitErr_NoConnection;
        const OSStatus pulled = input.inputProc(input.inputProcRefCon, flags, stamp, 0, frames, data);
        if (pulled != noErr)
            return pulled;
        (void)bus;
        const float gain = _parameters[1].value >= 0.5f ? 0.0f : _parameters[0].value;
        for (uint32_t b = 0; b < data->mNumberBuffers; ++b) {
            float* samples = static_cast<float*>(data->mBuffers[b].mData);
            if (samples == nullptr)
                continue;
            for (uint32_t i = 0; i < frames; ++i)
                samples[i] *= gain;
        }
        return noErr;
    }
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneGainEffectFactory, orvane::testau::GainEffect)
