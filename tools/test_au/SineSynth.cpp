/*
 * A polyphonic test instrument in which MIDI calls only change a table of voices and render turns
 * that table into sound. A velocity above zero is what marks a note as held, so there is no
 * separate list of active notes. Each held note is added onto the silence that TestUnit::render
 * leaves in the buffers.
 */
#include <cmath>

#include "TestUnit.h"

namespace orvane::testau {

namespace {

// An instrument that plays one sine per held note and MIDI channel on both
// outputs; all notes off and all sound off end the notes of their channel.
// Parameter 0 is its volume.
class SineSynth : public TestUnit {
public:
    SineSynth(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h) : TestUnit(d, s, h)
    {
        _channelList = {{0, 2}};
        _parameters.push_back({0, kAudioUnitScope_Global, "Volume", 0.0f, 1.0f, 1.0f, 1.0f});
    }

    OSStatus midiEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t) override
    {
        // The high four bits are the kind of message, the low four the channel: 0x93 is a note on
        // for index 3.
        const uint32_t kind = status & 0xF0;
        Voice* channel = _voices[status & 0x0F];
        const uint32_t note = data1 & 0x7F;
        if (kind == 0xB0 && (note == 123 || note == 120)) {  // all notes off, all sound off
            for (uint32_t n = 0; n < 128; ++n)
                channel[n] = Voice{};
            return noErr;
        }
        // A note on with velocity 0 falls through to the note off below. Striking a held note
        // again changes its velocity but keeps its phase.
        if (kind == 0x90 && data2 > 0) {
            channel[note].velocity = static_cast<float>(data2 & 0x7F) / 127.0f;
        } else if (kind == 0x80 || kind == 0x90) {
            // Clears the phase too, so the note next starts from zero.
            channel[note] = Voice{};
        }
        return noErr;
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, uint32_t bus, uint32_t frames,
                    AudioBufferList* data) override
    {
        const OSStatus cleared = TestUnit::render(flags, stamp, bus, frames, data);
        if (cleared != noErr)
            return cleared;
        const double rate = _outputFormats[0].mSampleRate;
        const float volume = _parameters[0].value;
        bool sounding = false;
        // Walks both table dimensions in one loop: key 453 is channel 3, note 69.
        for (uint32_t key = 0; key < 16 * 128; ++key) {
            const uint32_t note = key % 128;
            Voice& voice = _voices[key / 128][note];
            if (voice.velocity <= 0.0f)
                continue;
            sounding = true;
            // Equal temperament around note 69 at 440 Hz; note 81 gives 880 Hz.
            const double step = 2.0 * M_PI * 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0) / rate;
            for (uint32_t i = 0; i < frames; ++i) {
                // At a quarter of full scale each, four notes at full velocity and volume reach at
                // most 1.0.
                const float sample = 0.25f * volume * voice.velocity * static_cast<float>(std::sin(voice.phase));
                for (uint32_t b = 0; b < data->mNumberBuffers; ++b)
                    if (data->mBuffers[b].mData != nullptr)
                        static_cast<float*>(data->mBuffers[b].mData)[i] += sample;
                voice.phase = std::fmod(voice.phase + step, 2.0 * M_PI);
            }
        }
        // With no note held, the silence flag set by the base stays.
        if (sounding && flags != nullptr)
            *flags &= ~static_cast<AudioUnitRenderActionFlags>(kAudioUnitRenderAction_OutputIsSilence);
        return noErr;
    }

private:
    struct Voice {
        float velocity = 0.0f;
        double phase = 0.0;
    };
    // A voice at velocity 0 is silent and skipped.
    Voice _voices[16][128];  // per MIDI channel and note
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneSineSynthFactory, orvane::testau::SineSynth)
