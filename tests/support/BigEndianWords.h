#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace orvane::test {

// The big-endian 32-bit word or float at offset at of a byte block.
inline std::uint32_t beWord(const std::vector<unsigned char>& b, size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

inline float beFloat(const std::vector<unsigned char>& b, size_t at)
{
    const std::uint32_t v = beWord(b, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

}  // namespace orvane::test
