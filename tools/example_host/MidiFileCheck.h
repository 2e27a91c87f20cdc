#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::example {

// Checks a Standard MIDI File's structure before libsmf reads it: on a cut or damaged file
// libsmf reads past its buffer, asserts or misreads lengths. Checked are the MThd header chunk,
// the MTrk chunks its header declares (each within the file) and every event of each track up to
// its End of Track: delta times (at most four bytes, a track's time within the int libsmf counts
// it in), channel messages whole and with running status only after one, meta events (a length in
// one byte, as libsmf reads it; a tempo of three bytes and not 0; a time signature of at least
// four) and system exclusive events within their track. Escaped (F7) events and system messages,
// which libsmf cannot read, are refused too. nullopt when the file may be given to libsmf; else
// what is wrong and at which byte.
std::optional<std::string> midiFileDamage(const uint8_t* data, size_t size);

}  // namespace orvane::example
