/*
 * Builds a time-ordered list of MIDI events, from a fixed chord pattern or from a file, and hands
 * it out block by block. A file passes through a size limit, a damage check and the event reader
 * before a Phrase exists, and the first failure ends the load with its reason. fill then walks the
 * list once through _next, which only moves forward, so blocks must be asked for in rising order.
 */
#include "Phrase.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "MidiFileCheck.h"
#include "MidiFileLoad.h"

namespace orvane::example {

namespace {

constexpr std::streamsize kMaxFileBytes = 64 << 20;

// The file's bytes; false with the reason in error when it cannot be read or is too large.
bool readMidiFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    // Opened at its end, the file gives its size through tellg, so the limit is checked before any
    // memory is taken. Exactly 64 MiB still passes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::streamsize size = file.tellg();
    if (size < 0 || size > kMaxFileBytes) {
        error = "cannot read " + path + " as a Standard MIDI File: " +
                (size < 0 ? std::string("not a file") : "larger than 64 MiB");
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

Phrase Phrase::builtIn(double seconds)
{
    static const uint8_t kChords[3][4] = {{60, 64, 67, 72}, {65, 69, 72, 77}, {67, 71, 74, 79}};
    constexpr double kEighth = 0.25;  // 120 bpm
    Phrase phrase;
    // For 4 seconds end is 2.5, so ten notes start at 0.0 to 2.25 and the last is released at
    // 2.475. Below 1.75 seconds end stays at one eighth, which still gives one note.
    const double end = std::max(seconds - 1.5, kEighth);
    double at = 0.0;
    for (int step = 0; at + kEighth <= end; ++step, at += kEighth) {
        // Eight steps stay on one chord, going twice through its four keys: step 9 takes chord 1,
        // key 1, which is 69.
        const uint8_t key = kChords[(step / 8) % 3][step % 4];
        const uint8_t velocity = static_cast<uint8_t>(step % 4 == 0 ? 110 : 90);
        phrase._events.push_back({at, 0x90, key, velocity});
        phrase._events.push_back({at + kEighth * 0.9, 0x80, key, 0});
    }
    std::stable_sort(phrase._events.begin(), phrase._events.end(),
                     [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
    return phrase;
}

std::optional<Phrase> Phrase::fromMidiFile(const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!readMidiFile(path, bytes, error))
        return std::nullopt;
    // libsmf is given only what it reads safely.
    if (const std::optional<std::string> damage = midiFileDamage(bytes.data(), bytes.size())) {
        error = "cannot read " + path + " as a Standard MIDI File: " + *damage;
        return std::nullopt;
    }
    std::string reason;
    std::optional<std::vector<Event>> events = channelEventsOf(bytes.data(), bytes.size(), reason);
    if (!events) {
        error = "cannot read " + path + " as a Standard MIDI File: " + reason;
        return std::nullopt;
    }
    if (events->empty()) {
        error = path + " holds no notes";
        return std::nullopt;
    }
    Phrase phrase;
    phrase._events = std::move(*events);
    return phrase;
}

void Phrase::fill(OVMIDIEvents* events, int64_t fromFrame, int frames, double sampleRate, int slot)
{
    const int64_t blockEnd = fromFrame + frames;
    const double blockMs = 1000.0 * frames / sampleRate;
    // Events are appended after those already in the list, so the caller resets numEvents for each
    // block. When the list is full, the rest wait at _next and come out as late events at the
    // start of the next block.
    while (_next < _events.size() && events->numEvents < OV_MAX_MIDI_EVENTS) {
        const Event& source = _events[_next];
        const int64_t frame = std::llround(source.seconds * sampleRate);
        if (frame >= blockEnd)
            break;
        ++_next;
        // The engine puts an event at frame trunc(timeMs / blockMs x (frames - 1)) of the block,
        // and at its last frame from blockMs on: frame k is reached with
        // timeMs = (k + 0.5) x blockMs / (frames - 1). A late event plays at the block's start.
        const int64_t k = std::clamp<int64_t>(frame - fromFrame, 0, frames - 1);
        OVMIDIEvent& event = events->events[events->numEvents++];
        event = OVMIDIEvent{};
        event.status = source.status;
        event.data1 = source.data1;
        event.data2 = source.data2;
        // With 512 frames at 48000 Hz a block lasts 10.667 ms, and k = 100 gives 2.098 ms, which
        // the engine turns back into 100.5 and truncates to 100. The added half keeps rounding
        // from landing on frame 99. A block of one frame takes the first branch, so nothing is
        // divided by zero.
        event.timeMs = k == frames - 1 ? blockMs : (static_cast<double>(k) + 0.5) * blockMs / (frames - 1);
        event.slot = slot;
    }
}

}  // namespace orvane::example
