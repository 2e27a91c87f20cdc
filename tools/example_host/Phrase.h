#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneEngine.h"

namespace orvane::example {

// The notes the example host plays to its instrument: a built-in phrase or the
// channel messages of a Standard MIDI File, each at its time in seconds.
// fill runs on the engine's audio thread and allocates nothing.
class Phrase {
public:
    struct Event {
        double seconds;
        uint8_t status, data1, data2;
    };

    // Arpeggios of C, F and G major at 120 bpm, repeated to fill seconds less
    // a second and a half left for the release; every note ends.
    static Phrase builtIn(double seconds);
    // The file's note, controller, program and pitch-bend messages; nullopt
    // with the reason in error when the file is damaged or libsmf cannot read
    // it whole.
    static std::optional<Phrase> fromMidiFile(const std::string& path, std::string& error);

    // Seconds from the start to the last event.
    double length() const { return _events.empty() ? 0.0 : _events.back().seconds; }
    size_t size() const { return _events.size(); }

    // Appends the events of the frames [fromFrame, fromFrame + frames) to
    // events for the instrument in slot, each timed to play at the frame
    // nearest its time.
    void fill(OVMIDIEvents* events, int64_t fromFrame, int frames, double sampleRate, int slot);

private:
    std::vector<Event> _events;  // in time order
    size_t _next = 0;
};

}  // namespace orvane::example
