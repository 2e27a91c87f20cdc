/*
 * Checks the helpers that carry the engine's answers into a host's memory: copying a text into a
 * field of fixed size, and answering a list call that either asks for the number of entries or has
 * records filled. The text tests fill the field with a marker byte first, so a stray write shows.
 * The list tests go through answer(), which feeds a fixed list to answerListCall, and compare the
 * result, the count, the records and the error text. That text lives in the EngineManager
 * singleton, so it must be cleared before a case that checks it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostFields.h"
#include "OrvaneEngineManager.h"

using orvane::EngineManager;

namespace {

// Fetches the text through the opcode that a host would call. strnlen keeps the read inside the
// array even if no zero byte was written.
std::string takeLastError()
{
    char text[OV_LAST_ERROR_FIELD_SIZE] = {};
    EngineManager::getInstance()->opcode(kOV_Engine_LastError_Get, text, nullptr, 0, 0, 0, 0.0f);
    return std::string(text, strnlen(text, sizeof text));
}

// copied is the smaller of textLength and fieldSize - 1, since one byte is kept for the
// terminator: 300 characters in a field of 128 leave 127.
struct TextCase {
    std::size_t fieldSize;
    std::size_t textLength;
    std::size_t copied;
};

}  // namespace

TEST(TextField, FitsWholeOrIsCutWithTheLastByteZero)
{
    const std::vector<TextCase> cases = {
        {128, 0, 0}, {128, 126, 126}, {128, 127, 127}, {128, 128, 127}, {128, 300, 127},
        {256, 255, 255}, {256, 256, 255}, {256, 300, 255}, {13, 12, 12},
    };
    for (const auto& c : cases) {
        // The two extra bytes lie past the size passed to copyTextField. The text holds only
        // letters, so '#' can't come from it.
        std::vector<char> field(c.fieldSize + 2, '#');
        std::string text(c.textLength, 'n');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + i % 26);
        orvane::copyTextField(field.data(), c.fieldSize, text);
        SCOPED_TRACE(std::to_string(c.fieldSize) + "/" + std::to_string(c.textLength));
        EXPECT_EQ(std::string(field.data()), text.substr(0, c.copied));
        EXPECT_EQ(field[c.copied], '\0');
        // Nothing after the terminator is written, and nothing past the field.
        for (std::size_t i = c.copied + 1; i < field.size(); ++i)
            ASSERT_EQ(field[i], '#') << i;
    }
}

// A text cut to its field never ends inside a UTF-8 character.
TEST(TextField, CutsBetweenCharacters)
{
    struct Case {
        std::string text;
        std::size_t fieldSize;
        std::string copied;
    };
    // These take two, three and four bytes in UTF-8. In a field of 4, "a" plus the three-byte
    // character would need four bytes before the terminator, but only three fit, so the whole
    // character is dropped and "a" remains.
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
    for (const Case& c : std::vector<Case>{{"ab" + e, 4, "ab"},
                                           {"ab" + e, 5, "ab" + e},
                                           {"a" + euro + "b", 4, "a"},
                                           {"a" + euro + "b", 5, "a" + euro},
                                           {clef + clef, 7, clef},
                                           {euro, 3, ""},
                                           {"abc", 3, "ab"}}) {
        std::vector<char> field(c.fieldSize, '#');
        orvane::copyTextField(field.data(), field.size(), c.text);
        EXPECT_EQ(std::string(field.data()), c.copied) << c.text << " in " << c.fieldSize;
    }
}

TEST(TextField, ArrayOverloadUsesTheArraySize)
{
    OVPresetRecord record;
    // With all bytes set to 0x11, the index reads 0x11111111 for as long as the copy stays inside
    // name.
    std::memset(&record, 0x11, sizeof record);
    orvane::copyTextField(record.name, std::string(200, 'p'));
    EXPECT_EQ(strnlen(record.name, sizeof record.name), 127u);
    EXPECT_EQ(record.name[127], '\0');
    EXPECT_EQ(+record.index, 0x11111111) << "neighbouring fields are not touched";
}

namespace {

// One list call and its expected outcome; written counts the records changed at the front of the
// array.
struct ListCall {
    const char* what;
    bool records;
    bool count;
    int capacity;
    int result;
    int answered;  // -1: *count not written
    int written;
};

// Runs the protocol on plain integers: the first lambda fetches the list and reports success with
// 0, the second turns one entry into a record.
int answer(const std::vector<int>& entries, OVPresetRecord* records, int* count, int capacity,
           int emptyCountResult = 0)
{
    return orvane::answerListCall<OVPresetRecord, int>(
        records, count, capacity,
        [&](std::vector<int>& out) {
            out = entries;
            return 0;
        },
        [](OVPresetRecord& record, const int& entry) {
            record.index = entry;
            orvane::copyTextField(record.name, "preset " + std::to_string(entry));
        },
        emptyCountResult);
}

}  // namespace

TEST(ListProtocol, CountAndFillCalls)
{
    const std::vector<int> entries = {7, 8, 9};
    // Null records make it a count call, which answers 3 whatever the capacity. With records
    // given, the count is the number filled, so capacity 0 answers 0 and not 3. A fill call with a
    // null count still fills its records, yet returns 1 and sets the error text.
    const std::vector<ListCall> calls = {
        {"count", false, true, 0, 0, 3, 0},
        {"count without b", false, false, 0, 1, -1, 0},
        {"capacity 0", true, true, 0, 0, 0, 0},
        {"negative capacity", true, true, -4, 0, 0, 0},
        {"smaller capacity", true, true, 2, 0, 2, 2},
        {"exact capacity", true, true, 3, 0, 3, 3},
        {"larger capacity", true, true, 10, 0, 3, 3},
        {"fill without b", true, false, 10, 1, -1, 3},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        EngineManager::getInstance()->setLastError("");
        // Twelve records exceed the largest capacity used, 10, so a write past the list's three
        // entries is seen. No entry is 0, so index 0 marks an untouched record.
        std::vector<OVPresetRecord> records(12);
        std::memset(records.data(), 0, records.size() * sizeof(OVPresetRecord));
        int count = -1;
        EXPECT_EQ(answer(entries, c.records ? records.data() : nullptr, c.count ? &count : nullptr, c.capacity),
                  c.result);
        EXPECT_EQ(count, c.answered);
        for (int i = 0; i < static_cast<int>(records.size()); ++i) {
            if (i < c.written) {
                EXPECT_EQ(+records[i].index, entries[i]);
                EXPECT_STREQ(records[i].name, ("preset " + std::to_string(entries[i])).c_str());
            } else {
                EXPECT_EQ(+records[i].index, 0) << "record " << i << " written";
            }
        }
        EXPECT_EQ(takeLastError(), c.count ? "" : "Input parameter is null");
    }
}

// An empty list gives the caller's own result, here 8, when records is null; a fill call on the
// same list returns 0. Both write 0 to the count.
TEST(ListProtocol, EmptyCountResultAppliesOnlyToTheCountCall)
{
    int count = -1;
    EXPECT_EQ(answer({}, nullptr, &count, 0, 8), 8);
    EXPECT_EQ(count, 0);
    OVPresetRecord record{};
    count = -1;
    EXPECT_EQ(answer({}, &record, &count, 4, 8), 0);
    EXPECT_EQ(count, 0);
}

TEST(ListProtocol, FetchFailureAnswersItsResultAndWritesNothing)
{
    OVPresetRecord record{};
    int count = -1;
    auto failing = [](std::vector<int>&) { return 1; };
    auto fill = [](OVPresetRecord& r, const int& e) { r.index = e; };
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((orvane::answerListCall<OVPresetRecord, int>(nullptr, &count, 0, failing, fill)), 1);
    EXPECT_EQ((orvane::answerListCall<OVPresetRecord, int>(&record, &count, 1, failing, fill)), 1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(+record.index, 0);
    EngineManager::deleteInstance();
}
