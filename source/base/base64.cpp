/*
 * Converts bytes to Base64 text and back, three bytes to four characters, summing the bytes as
 * signed values on the way. Both directions compute the sum over the raw bytes, so a complete
 * decode yields the checksum that encode returned. encode builds its text aside and hands it over
 * at the end, while decode writes straight into the caller's buffer and keeps what it wrote before
 * stopping.
 */
#include "base/base64.h"

#include <new>

#include "base/ConsoleLoggerMacro.h"

namespace orvane {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of a character, or -1 outside the alphabet.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

int64_t Base64::encode(const uint8_t* data, uint64_t length, std::string& output)
{
    // Rounds up without adding to length first, which could wrap: 4 bytes make 1 + 1 = 2 groups,
    // hence 8 characters.
    const uint64_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    std::string text;
    try {
        // Dividing the limit keeps groups * 4 from overflowing, and sends an impossible size to
        // the same handler as a failed reserve.
        if (groups > text.max_size() / 4)
            throw std::bad_alloc();
        text.reserve(groups * 4);
    } catch (const std::bad_alloc&) {
        ORV_LOG_E("base64.encode running out of memory!");
        return 0;
    }
    int64_t checksum = 0;
    for (uint64_t i = 0; i < length; ++i)
        checksum += static_cast<int8_t>(data[i]);
    // Missing bytes of the last group count as zero bits. The single byte 0x4D gives 77 >> 2 = 19
    // (T) and (77 & 3) << 4 = 16 (Q), so the text is "TQ==".
    for (uint64_t i = 0; i < length; i += 3) {
        const uint64_t left = length - i;
        const uint32_t b0 = data[i];
        const uint32_t b1 = left > 1 ? data[i + 1] : 0;
        const uint32_t b2 = left > 2 ? data[i + 2] : 0;
        text.push_back(kAlphabet[b0 >> 2]);
        text.push_back(kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
        text.push_back(left > 1 ? kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=');
        text.push_back(left > 2 ? kAlphabet[b2 & 0x3f] : '=');
    }
    output.swap(text);
    return checksum;
}

void Base64::decode(const std::string& input, uint64_t& byteCount, int64_t& checksum, uint8_t* output,
                    uint64_t capacity)
{
    byteCount = 0;
    checksum = 0;
    // Writes one byte and counts it in both results, or returns false once the buffer is full;
    // 0xFF adds -1 to the checksum.
    auto store = [&](uint32_t value) {
        if (byteCount >= capacity)
            return false;
        output[byteCount++] = static_cast<uint8_t>(value);
        checksum += static_cast<int8_t>(static_cast<uint8_t>(value));
        return true;
    };
    const size_t length = input.size();
    // A group needs two characters to give a byte, so a single leftover character is ignored.
    for (size_t i = 0; i + 1 < length; i += 4) {
        const int v0 = sextet(input[i]);
        const int v1 = sextet(input[i + 1]);
        if (v0 < 0 || v1 < 0)
            return;
        if (!store((static_cast<uint32_t>(v0) << 2) | (static_cast<uint32_t>(v1) >> 4)))
            return;
        // Input may end without padding: "TQ" gives 0x4D just as "TQ==" does.
        if (i + 2 >= length)
            return;
        const int v2 = sextet(input[i + 2]);
        if (v2 < 0)
            return;
        // The mask drops the upper bits of v1, which already went into the first byte.
        if (!store(((static_cast<uint32_t>(v1) << 4) | (static_cast<uint32_t>(v2) >> 2)) & 0xff))
            return;
        if (i + 3 >= length)
            return;
        const int v3 = sextet(input[i + 3]);
        if (v3 < 0)
            return;
        if (!store(((static_cast<uint32_t>(v2) << 6) | static_cast<uint32_t>(v3)) & 0xff))
            return;
    }
}

}  // namespace orvane
