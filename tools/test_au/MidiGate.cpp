/*
 * Counts held notes in midiEvent and lets render choose by that count: with a note held and an
 * input connected it pulls the host's input straight into the output buffers, otherwise TestUnit
 * renders the block.
 */
#include "TestUnit.h"

namespace orvane::testau {

namespace {

// A music effect: passes its stereo input while at least one note is held and
// is silent otherwise.
class MidiGate : public TestUnit {
public:
    MidiGate(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h) : TestUnit(d, s, h)
    {
        _channelList = {{2, 2}};
    }

    OSStatus midiEvent(uint32_t status, uint32_t, uint32_t data2, uint32_t) override
    {
        const uint32_t kind = status & 0xF0;
        // The mask drops the MIDI channel, so 0x93 counts as 0x90. A note-on with velocity 0 is a
        // note-off, and a stray note-off cannot take the count below zero.
        if (kind == 0x90 && data2 > 0)
            ++_held;
        else if ((kind == 0x80 || kind == 0x90) && _held > 0)
            --_held;
        return noErr;
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, uint32_t bus, uint32_t frames,
                    AudioBufferList* data) override
    {
        if (_held == 0 || _inputCallbacks[0].inputProc == nullptr)
            return TestUnit::render(flags, stamp, bus, frames, data);
        if (!_initialized)
            return kAudioUnitErr_Uninitialized;
        return _inputCallbacks[0].inputProc(_inputCallbacks[0].inputProcRefCon, flags, stamp, 0, frames, data);
    }

private:
    int _held = 0;
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneMidiGateFactory, orvane::testau::MidiGate)
