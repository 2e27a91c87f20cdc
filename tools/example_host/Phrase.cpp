#include "Phrase.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "MidiFileCheck.h"

namespace orvane::example {

namespace {

constexpr size_t kMessageLimit = 400;
constexpr std::streamsize kMaxFileBytes = 64 << 20;

// libsmf reports through GLib's log: while a file loads, its messages are kept for the host's
// own error text instead of reaching the terminal first.
class LibraryMessages {
public:
    LibraryMessages() : _previous(g_log_set_default_handler(&LibraryMessages::keep, this)) {}
    ~LibraryMessages() { g_log_set_default_handler(_previous, nullptr); }
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

    const std::string& text() const { return _text; }

private:
    static void keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self)
    {
        std::string& text = static_cast<LibraryMessages*>(self)->_text;
        if (message == nullptr || text.size() >= kMessageLimit)
            return;
        text += (text.empty() ? "" : "; ") + std::string(message);
        if (text.size() > kMessageLimit)
            text = text.substr(0, kMessageLimit) + "...";
    }

    GLogFunc _previous;
    std::string _text;
};

// The file's bytes; false with the reason in error when it cannot be read or is too large.
bool readMidiFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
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
    const double end = std::max(seconds - 1.5, kEighth);
    double at = 0.0;
    for (int step = 0; at + kEighth <= end; ++step, at += kEighth) {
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
    LibraryMessages messages;
    std::unique_ptr<smf_t, void (*)(smf_t*)> smf(
        smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())), &smf_delete);
    if (!smf) {
        error = "cannot read " + path + " as a Standard MIDI File" +
                (messages.text().empty() ? "" : ": " + messages.text());
        return std::nullopt;
    }
    Phrase phrase;
    for (smf_event_t* event = smf_get_next_event(smf.get()); event != nullptr;
         event = smf_get_next_event(smf.get())) {
        if (smf_event_is_metadata(event) || event->midi_buffer_length < 1 || event->midi_buffer_length > 3)
            continue;
        const uint8_t status = event->midi_buffer[0];
        const uint8_t kind = status & 0xF0;
        if (kind < 0x80 || kind == 0xF0)
            continue;
        phrase._events.push_back({event->time_seconds, status,
                                  static_cast<uint8_t>(event->midi_buffer_length > 1 ? event->midi_buffer[1] : 0),
                                  static_cast<uint8_t>(event->midi_buffer_length > 2 ? event->midi_buffer[2] : 0)});
    }
    if (phrase._events.empty()) {
        error = path + " holds no notes" + (messages.text().empty() ? "" : ": " + messages.text());
        return std::nullopt;
    }
    return phrase;
}

void Phrase::fill(OVMIDIEvents* events, int64_t fromFrame, int frames, double sampleRate, int slot)
{
    const int64_t blockEnd = fromFrame + frames;
    const double blockMs = 1000.0 * frames / sampleRate;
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
        event.timeMs = k == frames - 1 ? blockMs : (static_cast<double>(k) + 0.5) * blockMs / (frames - 1);
        event.slot = slot;
    }
}

}  // namespace orvane::example
