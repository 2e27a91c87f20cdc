#pragma once

#include <cstddef>
#include <string>

namespace orvane {

// A component's UTF-8 text as the ASCII text the host shows, at most maxBytes long: ASCII
// characters stay, a Latin-1 letter loses its accent (é gives e, Æ gives AE, ß gives ss, µ gives u),
// and every other character, or a byte that starts no valid UTF-8 character, becomes '?'. Reads
// no further than the terminating zero or inputLimit bytes.
std::string asciiFromUtf8(const char* text, std::size_t maxBytes, std::size_t inputLimit);

}  // namespace orvane
