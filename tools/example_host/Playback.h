#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Phrase.h"

namespace orvane::example {

struct Options;

struct PlaybackResult {
    int status = 1;
    bool fileWritten = false;  // the output file holds a finished recording
    int64_t framesWanted = 0;  // seconds x rate
    // The engine's reason when the recording did not end well (a write failed), else empty.
    std::string recordingFailure;
};

// Plays the phrase (or the test signal without one) to the instrument in slot, offline or through
// the device of the options, and records the master output to the output file. A device that
// does not take the rate is refused before the file is touched; a failed start leaves the output
// as it was (an existing file is replaced once the render has started); a stop signal ends the
// render early with the file closed.
PlaybackResult play(const Options& options, std::optional<Phrase> phrase, int slot);

}  // namespace orvane::example
