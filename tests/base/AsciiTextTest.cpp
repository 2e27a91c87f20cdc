#include <gtest/gtest.h>

#include <string>

#include "base/AsciiText.h"

namespace {

struct Case {
    const char* text;
    const char* ascii;
};

TEST(AsciiText, TurnsEveryCharacterIntoASCII)
{
    const Case cases[] = {
        {"Drive", "Drive"},
        {"Gr\xC3\xB6\xC3\x9F" "e", "Grosse"},                 // two-byte Latin-1 letters
        {"\xC3\x86ther \xC3\x98l", "AEther Ol"},               // letters that become two
        {"Delay \xC2\xB5s", "Delay us"},                       // the micro sign
        {"Level \xE2\x82\xAC", "Level ?"},                     // three-byte character
        {"Clef \xF0\x9D\x84\x9E!", "Clef ?!"},                 // four-byte character
        {"\xC2\xB0" "C", "?C"},                                // a Latin-1 sign that is no letter
        {"cut \xC3", "cut ?"},                                 // a sequence cut by the end
        {"bad \x80 byte", "bad ? byte"},                       // a lone continuation byte
        {"over \xC0\xAF long", "over ?? long"},                // an overlong form
        {"half \xED\xA0\x80", "half ???"},                     // a surrogate
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvane::asciiFromUtf8(c.text, 1023, 4096), c.ascii) << c.text;
    EXPECT_EQ(orvane::asciiFromUtf8(nullptr, 1023, 4096), "");
}

TEST(AsciiText, StaysWithinItsBounds)
{
    // Output bound: a turned letter that would not fit whole is left out.
    EXPECT_EQ(orvane::asciiFromUtf8("ab\xC3\x9F", 3, 4096), "ab");
    EXPECT_EQ(orvane::asciiFromUtf8("abcdef", 4, 4096), "abcd");
    // Input bound: an unterminated text is read no further than the limit.
    const char unterminated[4] = {'a', 'b', '\xC3', '\xA9'};
    EXPECT_EQ(orvane::asciiFromUtf8(unterminated, 100, 3), "ab?");
    EXPECT_EQ(orvane::asciiFromUtf8(unterminated, 100, 4), "abe");
}

}  // namespace
