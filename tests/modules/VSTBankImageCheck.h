#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::test {

// Feeds bytes to a bank image as the host would hand them in and checks what
// every accepted image must keep: its exchanged form gives back the very bytes
// read, accessors stay inside the image, and a refused image leaves the held
// one untouched. Answers the first broken rule, or an empty text.
std::string checkBankImage(const std::uint8_t* data, std::size_t size);

}  // namespace orvane::test
