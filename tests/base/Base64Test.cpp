/*
 * Checks Base64 encoding and decoding against fixed vectors, a round trip and small output
 * buffers. Both directions also give a checksum, the sum of the raw bytes taken as signed values,
 * so the two can be compared. The decoding tests go through a helper that places guard bytes
 * behind the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "support/ScopedLog.h"

using orvane::Base64;

namespace {

std::vector<uint8_t> bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct Decoded {
    std::string data;
    uint64_t count;
    int64_t checksum;
};

Decoded decode(const std::string& text, uint64_t capacity = 1024)
{
    // The spare bytes keep their 0xAA unless decode writes past capacity; the first of them is
    // checked below.
    std::vector<uint8_t> out(capacity + 8, 0xAA);
    Decoded d{{}, 0, 0};
    Base64::decode(text, d.count, d.checksum, out.data(), capacity);
    d.data.assign(out.begin(), out.begin() + static_cast<long>(d.count));
    EXPECT_EQ(out[capacity], 0xAA) << "wrote past the capacity for " << text;
    return d;
}

}  // namespace

TEST(Base64, EncodeVectors)
{
    struct Case {
        std::vector<uint8_t> data;
        std::string text;
        int64_t checksum;
    };
    // Bytes from 128 up count as negative in the checksum: 255 adds -1 and 0xfb adds -5.
    const std::vector<Case> cases = {
        {{}, "", 0},
        {bytes("a"), "YQ==", 97},
        {bytes("ab"), "YWI=", 97 + 98},
        {bytes("abc"), "YWJj", 294},
        {{255}, "/w==", -1},
        {bytes("foobar"), "Zm9vYmFy", 633},
        {bytes("fooba"), "Zm9vYmE=", 519},
        {{0xfb, 0xff, 0xbf}, "+/+/", -5 - 1 - 65},
    };
    for (const auto& c : cases) {
        // The old content must be replaced, not appended to.
        std::string text = "old";
        EXPECT_EQ(Base64::encode(c.data.data(), c.data.size(), text), c.checksum) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(Base64, DecodeVectors)
{
    struct Case {
        std::string text;
        std::string data;
    };
    // Each character carries 6 bits, and a byte needs 8. YW before the star therefore gives one
    // byte, while a single Y gives none.
    const std::vector<Case> cases = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"Zm9vYmFy", "foobar"},
        {"YQ==YWJj", "a"},       // stops at the first padding
        {"YWI=YWJj", "ab"},
        {"", ""},
        {"YWJjZ", "abc"},        // a lone last character gives nothing
        {"YWJjZA", "abcd"},
        {"YW*j", "a"},           // stops at a character outside the alphabet
        {"Y Jj", ""},
        {"YWJj\nZGVm", "abc"},
        {"=WJj", ""},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.text);
        EXPECT_EQ(d.data, c.data) << c.text;
        EXPECT_EQ(d.count, c.data.size()) << c.text;
    }
}

TEST(Base64, DecodeChecksumMatchesEncode)
{
    std::vector<uint8_t> data;
    // As 37 is odd, the values run through all 256 bytes. A length of 1000 leaves one byte over
    // after groups of three, so padding is covered too.
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<uint8_t>(i * 37 + 11));
    std::string text;
    const int64_t checksum = Base64::encode(data.data(), data.size(), text);
    const Decoded d = decode(text, Base64::decodedCapacity(text.size()));
    EXPECT_EQ(d.count, data.size());
    EXPECT_EQ(d.checksum, checksum);
    EXPECT_EQ(std::vector<uint8_t>(d.data.begin(), d.data.end()), data);
    EXPECT_EQ(decode("YWJj").checksum, 294);
}

TEST(Base64, DecodeStopsWhenTheOutputIsFull)
{
    // The limit falls inside the second group: its first byte still fits, and the checksum covers
    // just the four bytes written.
    const Decoded d = decode("Zm9vYmFy", 4);
    EXPECT_EQ(d.data, "foob");
    EXPECT_EQ(d.checksum, 'f' + 'o' + 'o' + 'b');
    EXPECT_EQ(decode("YWJj", 0).count, 0u);
}
