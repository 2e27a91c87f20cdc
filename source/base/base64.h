#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Base64 with the standard alphabet and "=" padding, no line breaks, and an
// additive checksum: the sum of the bytes, each taken as a signed 8-bit value.
class Base64 {
public:
    // Replaces output with the encoding of data and returns the checksum; on
    // shortage of memory logs, leaves output alone and returns 0.
    static int64_t encode(const uint8_t* data, uint64_t length, std::string& output);

    // Decodes input into output, writing at most capacity bytes. Stops at the
    // first "=" in the third or fourth place of a group, at the first other
    // character outside the alphabet, and when output is full. byteCount and
    // checksum describe the bytes written.
    static void decode(const std::string& input, uint64_t& byteCount, int64_t& checksum, uint8_t* output,
                       uint64_t capacity);

    // Bytes that decoding input can give at most.
    static uint64_t decodedCapacity(uint64_t inputLength) { return (inputLength + 3) / 4 * 3; }
};

}  // namespace orvane
