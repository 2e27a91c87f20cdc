/*
 * Walks a MIDI file's bytes from header to last declared track and returns a description of the
 * first problem, or nullopt. midiFileDamage checks the header, then for each track chunk first
 * proves that it lies within the file and only then hands its range to a TrackReader. The reader
 * moves one cursor, _at, through the events; its helpers share that cursor and advance it past
 * what they accept. Each read is preceded by a bounds check, so the order of the checks matters.
 */
#include "MidiFileCheck.h"

#include <cstdio>
#include <cstring>

namespace orvane::example {

namespace {

// A chunk starts with a four-byte name and a four-byte length; the length does not count these
// eight bytes.
constexpr size_t kChunkHeader = 8;
constexpr size_t kHeaderLength = 6;
constexpr int kMaxQuantityBytes = 4;
// libsmf counts a track's time in an int and asserts past it.
constexpr uint64_t kMaxTrackTicks = 0x7FFFFFFF;
// libsmf takes a meta event's length for one byte: a longer one it misreads.
constexpr uint32_t kMaxMetaLength = 127;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kSystemExclusive = 0xF0;
constexpr uint8_t kEscape = 0xF7;
constexpr uint8_t kEndOfTrack = 0x2F;
constexpr uint8_t kTempo = 0x51;
constexpr uint32_t kTempoLength = 3;
constexpr uint8_t kTimeSignature = 0x58;
constexpr uint32_t kTimeSignatureLength = 4;

// The first byte is the most significant: 07 A1 20 gives 500000. More than four bytes would push
// the first ones out of the 32-bit value.
uint32_t bigEndian(const uint8_t* bytes, uint32_t count)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

std::string hexByte(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string damagedAt(size_t offset, const std::string& what)
{
    return "damaged at byte " + std::to_string(offset) + ": " + what;
}

// The events of one track, [at, end) of the file.
class TrackReader {
public:
    TrackReader(const uint8_t* data, size_t at, size_t end, int track)
        : _data(data), _at(at), _end(end), _track("track " + std::to_string(track))
    {
    }

    // nullopt once the End of Track event is read whole; else what is wrong.
    std::optional<std::string> check()
    {
        // Zero can stand for no status because a real status byte is at least 0x80.
        uint8_t running = 0;  // the status a data byte continues; none after a meta or system exclusive event
        uint64_t ticks = 0;   // from the track's start
        for (;;) {
            if (_at >= _end)
                return damagedAt(_at, _track + " ends without its End of Track event");
            const size_t deltaStart = _at;
            uint32_t delta = 0;
            if (auto damage = readQuantity("a delta time", delta))
                return damage;
            ticks += delta;
            // The sum is 64 bits wide and checked after each delta, so it cannot overflow. A delta
            // is at most 268435455: eight of those make 2147483640 and pass, a ninth is refused.
            if (ticks > kMaxTrackTicks)
                return damagedAt(deltaStart, _track + " runs past " + std::to_string(kMaxTrackTicks) +
                                                 " ticks, more than libsmf counts");
            if (_at >= _end)
                return damagedAt(_at, _track + " ends after a delta time");
            const size_t eventStart = _at;
            uint8_t status = _data[_at];
            if (status < 0x80) {
                // The cursor stays on this byte, since it is already the first data byte of the
                // message. After 90 3C 40, the bytes 3E 40 are read as another 90 message. Only
                // channel statuses are ever stored in running, so a data byte cannot continue a
                // meta event.
                if (running == 0)
                    return damagedAt(eventStart, "a data byte (" + hexByte(status) + ") without a status byte before it");
                status = running;
            } else {
                ++_at;
            }
            if (status == kMeta) {
                bool endOfTrack = false;
                if (auto damage = checkMeta(eventStart, endOfTrack))
                    return damage;
                // Bytes left in the chunk after this event are not looked at; midiFileDamage goes
                // on from the chunk's declared end.
                if (endOfTrack)
                    return std::nullopt;
                running = 0;
            } else if (status == kSystemExclusive) {
                uint32_t length = 0;
                if (auto damage = readQuantity("a system exclusive length", length))
                    return damage;
                // Comparing with the bytes left keeps the cursor inside the track. _at never
                // passes _end, so the subtraction cannot wrap.
                if (length > _end - _at)
                    return damagedAt(eventStart, "a system exclusive event runs past the end of " + _track);
                _at += length;
                running = 0;
            } else if (status == kEscape) {
                return damagedAt(eventStart, "an escaped (F7) event, which libsmf cannot read");
            } else if (status > kSystemExclusive) {
                // FF and F7 are handled by the branches above, so this one gets F1 to F6 and F8 to
                // FE. Moving it before them would refuse meta events.
                return damagedAt(eventStart, "a system message (" + hexByte(status) + "), which a MIDI file does not hold");
            } else {
                if (auto damage = checkChannelData(eventStart, status))
                    return damage;
                running = status;
            }
        }
    }

private:
    // A variable-length quantity of at most four bytes at the cursor.
    std::optional<std::string> readQuantity(const char* what, uint32_t& value)
    {
        // Each byte gives seven bits, high ones first, and a set top bit means another byte
        // follows. 81 48 gives 1 * 128 + 72 = 200. Four bytes hold 28 bits, so value cannot
        // overflow. Damage is reported at the quantity's first byte.
        const size_t start = _at;
        value = 0;
        for (int count = 0; count < kMaxQuantityBytes; ++count) {
            if (_at >= _end)
                return damagedAt(start, _track + " ends inside " + what);
            const uint8_t byte = _data[_at++];
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                return std::nullopt;
        }
        return damagedAt(start, std::string(what) + " longer than four bytes");
    }

    std::optional<std::string> checkMeta(size_t eventStart, bool& endOfTrack)
    {
        if (_at >= _end)
            return damagedAt(eventStart, _track + " ends inside a meta event");
        const uint8_t type = _data[_at++];
        if (type >= 0x80)
            return damagedAt(eventStart, "a meta event of type " + hexByte(type));
        const size_t lengthStart = _at;
        uint32_t length = 0;
        if (auto damage = readQuantity("a meta event's length", length))
            return damage;
        if (length > kMaxMetaLength)
            return damagedAt(eventStart, "a meta event of " + std::to_string(length) +
                                             " bytes; libsmf reads at most " + std::to_string(kMaxMetaLength));
        // A small length can still be padded: 80 05 means 5 but takes two bytes, so the test of
        // the value above does not catch it.
        if (_at - lengthStart > 1)
            return damagedAt(eventStart, "a meta event's length written in " + std::to_string(_at - lengthStart) +
                                             " bytes; libsmf reads it from one");
        if (length > _end - _at)
            return damagedAt(eventStart, "a meta event runs past the end of " + _track);
        if (type == kTempo && length != kTempoLength)
            return damagedAt(eventStart, "a tempo event of " + std::to_string(length) + " bytes, not 3");
        // The three bytes may be read here because the checks above have shown that the length is
        // 3 and that the event fits in the track.
        if (type == kTempo && bigEndian(_data + _at, kTempoLength) == 0)
            return damagedAt(eventStart, "a tempo of 0 microseconds a quarter note");
        if (type == kTimeSignature && length < kTimeSignatureLength)
            return damagedAt(eventStart, "a time signature event of " + std::to_string(length) + " bytes, not 4");
        _at += length;
        // Set only after the whole event, including any data it declares, has been found within
        // the track.
        endOfTrack = type == kEndOfTrack;
        return std::nullopt;
    }

    // The data bytes of a channel message with status, from the cursor.
    std::optional<std::string> checkChannelData(size_t eventStart, uint8_t status)
    {
        // The low four bits are the channel and do not affect the size. C5 has kind C0 and takes
        // one data byte, as D0 does; 80, 90, A0, B0 and E0 take two.
        const uint8_t kind = status & 0xF0;
        const size_t count = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        if (_end - _at < count)
            return damagedAt(eventStart, _track + " ends inside a channel message");
        // The offset reported is that of the wrong byte itself, not of the event's start.
        for (size_t i = 0; i < count; ++i, ++_at)
            if (_data[_at] >= 0x80)
                return damagedAt(_at, "a status byte (" + hexByte(_data[_at]) + ") where a data byte is due");
        return std::nullopt;
    }

    // The whole file, borrowed from the caller. _at and _end are offsets into it, so the positions
    // in messages count from the file's start.
    const uint8_t* _data;
    size_t _at;
    size_t _end;
    std::string _track;
};

// A chunk's four-letter name as text, other bytes as '?'.
std::string chunkName(const uint8_t* id)
{
    std::string name;
    for (int i = 0; i < 4; ++i)
        name += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
    return name;
}

}  // namespace

std::optional<std::string> midiFileDamage(const uint8_t* data, size_t size)
{
    // The size test comes first: memcmp and the fixed header offsets below read as far as byte 13.
    if (size < kChunkHeader + kHeaderLength || std::memcmp(data, "MThd", 4) != 0)
        return std::string("it does not start with an MThd header chunk");
    const uint32_t headerLength = bigEndian(data + 4, 4);
    if (headerLength != kHeaderLength)
        return "its MThd header chunk holds " + std::to_string(headerLength) + " bytes, not 6";
    const uint32_t format = bigEndian(data + 8, 2);
    const uint32_t tracks = bigEndian(data + 10, 2);
    const uint32_t division = bigEndian(data + 12, 2);
    if (format > 2)
        return "format " + std::to_string(format) + ", not 0, 1 or 2";
    if (format == 2)
        return std::string("format 2 (independent sequences), which libsmf cannot read");
    if (tracks == 0)
        return std::string("its header declares no track");
    if (division == 0)
        return std::string("a division of 0 ticks a quarter note");
    // With the top bit clear the value is ticks a quarter note, such as 480 (01 E0).
    if ((division & 0x8000) != 0)
        return std::string("SMPTE time (frames a second), which libsmf cannot read");

    // at stays at or below size through the loop, which keeps size - at from wrapping. Bytes after
    // the last declared track are not checked.
    size_t at = kChunkHeader + kHeaderLength;
    for (uint32_t track = 1; track <= tracks; ++track) {
        if (size - at < kChunkHeader)
            return damagedAt(at, "the file holds " + std::to_string(track - 1) + " of the " + std::to_string(tracks) +
                                     " tracks its header declares");
        const uint32_t length = bigEndian(data + at + 4, 4);
        if (std::memcmp(data + at, "MTrk", 4) != 0)
            return damagedAt(at, "a chunk named " + chunkName(data + at) + " where track " + std::to_string(track) +
                                     " is due");
        // At least eight bytes are left at this point, so the subtraction cannot wrap. With 100
        // bytes left, a length of 92 passes and 93 is refused.
        if (length > size - at - kChunkHeader)
            return damagedAt(at, "track " + std::to_string(track) + "'s chunk claims " + std::to_string(length) +
                                     " bytes; the file holds " + std::to_string(size - at - kChunkHeader) +
                                     " after its header");
        const size_t begin = at + kChunkHeader;
        if (auto damage = TrackReader(data, begin, begin + length, static_cast<int>(track)).check())
            return damage;
        // The next chunk is found from the declared length, wherever End of Track stood.
        at = begin + length;
    }
    return std::nullopt;
}

}  // namespace orvane::example
