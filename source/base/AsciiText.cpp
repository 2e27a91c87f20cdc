/*
 * Turns UTF-8 into plain ASCII within a byte limit. The input's end is found first; then ASCII
 * bytes are copied, while other bytes go through decode and asciiOf, which yield a replacement of
 * one or two letters or a question mark.
 */
#include "base/AsciiText.h"

#include <cstdint>

namespace orvane {

namespace {

// The ASCII of U+00C0 to U+00FF, one entry per code point.
const char* const kLatin1Letters[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y"};

// The table index is the distance from U+00C0: é is 0xE9, so entry 41, "e".
const char* asciiOf(std::uint32_t codePoint)
{
    if (codePoint >= 0xC0 && codePoint <= 0xFF)
        return kLatin1Letters[codePoint - 0xC0];
    if (codePoint == 0xB5)
        return "u";
    return "?";
}

// Decodes the character at text[0]; its length in bytes, 0 when the bytes start no valid character.
std::size_t decode(const unsigned char* text, std::size_t available, std::uint32_t& codePoint)
{
    const unsigned char lead = text[0];
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which would otherwise read beyond the input when a character is cut
    // off.
    if (length > available)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static const std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The smallest value is looked up by length: E0 80 80 decodes to 0, below 0x800, and is
    // refused.
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string asciiFromUtf8(const char* text, std::size_t maxBytes, std::size_t inputLimit)
{
    std::string out;
    if (text == nullptr)
        return out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t end = 0;
    // The limit is tested before the byte is read, so text without a terminating zero is not
    // overrun.
    while (end < inputLimit && bytes[end] != 0)
        ++end;
    for (std::size_t at = 0; at < end && out.size() < maxBytes;) {
        if (bytes[at] < 0x80) {
            out.push_back(static_cast<char>(bytes[at++]));
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = decode(bytes + at, end - at, codePoint);
        const std::string ascii = length == 0 ? "?" : asciiOf(codePoint);
        // A replacement goes in whole or ends the text: with one byte left, Æ does not become a
        // lone "A".
        if (out.size() + ascii.size() > maxBytes)
            break;
        out += ascii;
        // After an invalid byte decoding resumes at the very next one, so a cut-off E2 82 yields
        // two question marks, whereas a valid three-byte character yields one.
        at += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace orvane
