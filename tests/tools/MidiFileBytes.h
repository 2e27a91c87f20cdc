#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Standard MIDI Files built byte by byte for the example host's tests.
namespace orvane::test::midi {

using Bytes = std::vector<uint8_t>;

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A variable-length quantity: seven bits a byte, the highest first.
inline Bytes quantity(uint32_t value)
{
    Bytes bytes{static_cast<uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0)
        bytes.insert(bytes.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return bytes;
}

inline Bytes chunk(const char* name, const Bytes& body)
{
    const auto length = static_cast<uint32_t>(body.size());
    Bytes bytes(name, name + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(length >> shift));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division)
{
    return chunk("MThd", {0, static_cast<uint8_t>(format), static_cast<uint8_t>(tracks >> 8),
                          static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8),
                          static_cast<uint8_t>(division)});
}

inline Bytes text(uint8_t type, const std::string& words)
{
    return join({{0xFF, type}, quantity(static_cast<uint32_t>(words.size())), Bytes(words.begin(), words.end())});
}

inline const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// One track: A4 for a quarter note at 96 ticks a quarter note.
inline Bytes oneNoteTrack()
{
    return chunk("MTrk", join({{0x00, 0x90, 69, 100, 0x60, 0x80, 69, 0}, kEndOfTrack}));
}

// A quarter note of A4 at 96 ticks a quarter note, from the track's start.
inline const Bytes kOneNote{0x00, 0x90, 69, 100, 0x60, 0x80, 69, 0};

// A format-0 file at 96 ticks a quarter note whose one track holds these events.
inline Bytes oneTrackFile(const Bytes& events)
{
    return join({header(0, 1, 96), chunk("MTrk", events)});
}

// Files libsmf loads with a warning and reads as something else than they hold.
inline Bytes zeroTempoFile()
{
    return oneTrackFile(join({{0x00, 0xFF, 0x51, 0x03, 0, 0, 0}, kOneNote, kEndOfTrack}));
}
inline Bytes shortTimeSignatureFile()
{
    return oneTrackFile(join({{0x00, 0xFF, 0x58, 0x03, 4, 2, 24}, kOneNote, kEndOfTrack}));
}
inline Bytes twoByteMetaLengthFile()
{
    return oneTrackFile(join({kOneNote, {0x00, 0xFF, 0x01, 0x80, 0x01, 'a'}, kOneNote, kEndOfTrack}));
}

// A format-1 file of three tracks at 120 bpm and 96 ticks a quarter note (a tick is 1/192 s): a
// conductor track (name, tempo, time signature), a piano part with program, controller, running
// status, pitch bend, a system exclusive message and a two-byte delta, and a bass part.
inline Bytes smallFormat1File()
{
    const Bytes conductor = join({{0x00}, text(0x03, "Conductor"), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                                  {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}, kEndOfTrack});
    const Bytes piano = join({{0x00}, text(0x03, "Piano"), {0x00, 0xC0, 0x00, 0x00, 0xB0, 0x07, 100},
                              {0x00, 0x90, 60, 100, 0x00, 64, 90, 0x00, 67, 90},  // running status
                              {0x60, 0x80, 60, 0, 0x00, 64, 0, 0x00, 67, 0},
                              {0x00, 0xE0, 0x00, 0x50, 0x30, 0xE0, 0x00, 0x40},
                              {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                              quantity(200), {0x90, 72, 80}, quantity(300), {0x80, 72, 0}, kEndOfTrack});
    const Bytes bass = join({{0x00}, text(0x03, "Bass"), {0x00, 0xC1, 33},
                             {0x00, 0x91, 36, 110, 0x81, 0x40, 0x81, 36, 0},
                             {0x00, 0x91, 43, 100, 0x81, 0x40, 0x81, 43, 0}, kEndOfTrack});
    return join({header(1, 3, 96), chunk("MTrk", conductor), chunk("MTrk", piano), chunk("MTrk", bass)});
}

}  // namespace orvane::test::midi
