/*
 * Has libsmf parse a MIDI file in memory and copies its channel messages into Phrase events. A
 * LibraryWarnings object catches GLib's log for the length of the call; any kept warning turns the
 * result into nullopt, even when events were read.
 */
#include "MidiFileLoad.h"

// smf.h takes glib.h inside its C block, so glib comes first.
#include <glib.h>
#include <smf.h>

#include <memory>

namespace orvane::example {

namespace {

constexpr size_t kMessageLimit = 400;
constexpr GLogLevelFlags kWarnings =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);

// libsmf reports through GLib's log: while a file is read, its warnings are kept for the host's
// own error text instead of reaching the terminal.
class LibraryWarnings {
public:
    // GLib has one default handler for the process, so it is borrowed and put back by the
    // destructor. GLib holds this object's address meanwhile, which is why copying is deleted.
    LibraryWarnings() : _previous(g_log_set_default_handler(&LibraryWarnings::keep, this)) {}
    ~LibraryWarnings() { g_log_set_default_handler(_previous, nullptr); }
    LibraryWarnings(const LibraryWarnings&) = delete;
    LibraryWarnings& operator=(const LibraryWarnings&) = delete;

    bool any() const { return !_text.empty(); }
    const std::string& text() const { return _text; }

private:
    static void keep(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        std::string& text = static_cast<LibraryWarnings*>(self)->_text;
        // Info and debug messages do not count as warnings. Once the text reaches the limit, later
        // warnings are dropped.
        if ((level & kWarnings) == 0 || text.size() >= kMessageLimit)
            return;
        std::string line = message != nullptr && *message != '\0' ? message : "a warning";
        while (line.size() > 1 && (line.back() == '.' || line.back() == '\n'))
            line.pop_back();
        text += (text.empty() ? "" : "; ") + line;
        if (text.size() > kMessageLimit)
            text = text.substr(0, kMessageLimit) + "...";
    }

    GLogFunc _previous;
    std::string _text;
};

}  // namespace

std::optional<std::vector<Phrase::Event>> channelEventsOf(const uint8_t* data, size_t size, std::string& reason)
{
    LibraryWarnings warnings;
    // Declared after warnings, so smf_delete runs first and anything it logs is still caught.
    std::unique_ptr<smf_t, void (*)(smf_t*)> smf(smf_load_from_memory(data, static_cast<int>(size)), &smf_delete);
    std::vector<Phrase::Event> events;
    for (smf_event_t* event = smf ? smf_get_next_event(smf.get()) : nullptr; event != nullptr;
         event = smf_get_next_event(smf.get())) {
        if (smf_event_is_metadata(event) || event->midi_buffer_length < 1 || event->midi_buffer_length > 3)
            continue;
        const uint8_t status = event->midi_buffer[0];
        const uint8_t kind = status & 0xF0;
        // System messages are skipped. Below, absent data bytes become 0: C0 05 is stored as
        // status C0 with 5 and 0.
        if (kind < 0x80 || kind == 0xF0)
            continue;
        events.push_back({event->time_seconds, status,
                          static_cast<uint8_t>(event->midi_buffer_length > 1 ? event->midi_buffer[1] : 0),
                          static_cast<uint8_t>(event->midi_buffer_length > 2 ? event->midi_buffer[2] : 0)});
    }
    // Tested after the loop, so that warnings logged while stepping through the events count too.
    if (!smf || warnings.any()) {
        reason = warnings.any() ? "libsmf: " + warnings.text() : std::string("libsmf cannot read it");
        return std::nullopt;
    }
    return events;
}

}  // namespace orvane::example
