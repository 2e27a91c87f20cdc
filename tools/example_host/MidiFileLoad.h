#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Phrase.h"

namespace orvane::example {

// The note, controller, program and pitch-bend messages of a Standard MIDI File as libsmf reads
// it, in time order. nullopt with the reason when libsmf refuses the file or warns while reading
// it (a track it truncates, a tempo it ignores): the host plays only a file libsmf reads whole.
// libsmf is given the bytes as they are: midiFileDamage decides first whether it may read them.
std::optional<std::vector<Phrase::Event>> channelEventsOf(const uint8_t* data, size_t size, std::string& reason);

}  // namespace orvane::example
