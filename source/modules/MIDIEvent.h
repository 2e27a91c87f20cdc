#pragma once

#include <cstdint>

namespace orvane {

// One MIDI event of a block as the engine hands it to instruments and to the
// ReWire device's MIDI-out list.
struct MIDIEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t port = 0;          // 0 for events to an instrument; MIDI-out: the host's port & 0x0F
    int32_t sampleOffset = 0;  // frame of the event within the block
};

}  // namespace orvane
