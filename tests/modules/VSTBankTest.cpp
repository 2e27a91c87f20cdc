/*
 * Builds bank and program images by hand, big-endian and without help from VSTBank, then checks
 * that VSTBank reads them, refuses the malformed ones and writes the same bytes back. An image
 * goes in through load and comes out through exchanged, and most expectations compare the two byte
 * vectors. The small builders take the declared counts and sizes apart from the data really
 * present, which is how an image that contradicts itself is made. Refusals are judged by the image
 * held before and after the call. The refused, accepted and corpus images also go through
 * checkBankImage, the check the fuzz target uses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/VSTBank.h"
#include "support/BigEndianWords.h"
#include "support/ScopedLog.h"
#include "modules/VSTBankImageCheck.h"

using orvane::VSTBank;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds big-endian images byte by byte, apart from the class under test.
struct BigEndian {
    Bytes bytes;
    // Appends the most significant byte first: 0x43636E4B is stored as 43 63 6E 4B, whatever the
    // byte order of the machine running the test. The narrowing cast keeps the low eight bits
    // after each shift.
    BigEndian& u32(std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(v >> shift));
        return *this;
    }
    BigEndian& f32(float f)
    {
        // The bit pattern is copied, not the value converted: 0.5f goes out as 0x3F000000, while a
        // cast to an integer would give 0.
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    // Fills exactly field bytes, with zeros after the text. A text as long as the field leaves no
    // terminator, which the edge case with the 28-character name relies on.
    BigEndian& text(const char* s, std::size_t field)
    {
        for (std::size_t i = 0; i < field; ++i)
            bytes.push_back(i < std::strlen(s) ? static_cast<unsigned char>(s[i]) : 0);
        return *this;
    }
    BigEndian& zeros(std::size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // Writes seven words, 28 bytes. The second one, the size, stays 0, so an accepted image built
    // here has to come back with that 0 and not with a recomputed size.
    BigEndian& header(std::uint32_t magic, std::int32_t count, std::int32_t version = 1)
    {
        return u32(0x43636E4B).u32(0).u32(magic).u32(static_cast<std::uint32_t>(version)).u32(0x4B617273).u32(7)
            .u32(static_cast<std::uint32_t>(count));
    }
    // The image takes 28 + 28 + 4 * n bytes for n values, 64 for two. The count in the header is
    // the number of values, so a wrong count has to be patched in afterwards with withWord.
    BigEndian& program(const char* name, std::vector<float> values, std::uint32_t magic = 0x4678436B)
    {
        header(magic, static_cast<std::int32_t>(values.size())).text(name, 28);
        for (float v : values)
            f32(v);
        return *this;
    }
};

using orvane::test::beFloat;
using orvane::test::beWord;

// The bank's written form as a vector. The array that saveBankToChar hands out belongs to the
// caller, and the unique_ptr releases it with delete[] after the copy. A refused save gives an
// empty vector, so two refused saves would compare equal.
Bytes exchanged(const VSTBank& bank)
{
    unsigned char* out = nullptr;
    int length = -1;
    if (!bank.saveBankToChar(out, length))
        return {};
    std::unique_ptr<unsigned char[]> owned(out);
    return Bytes(out, out + length);
}

bool load(VSTBank& bank, const Bytes& b)
{
    return bank.loadBank(b.data(), static_cast<int>(b.size()));
}

TEST(VSTBank, ProgramImageHasTheExchangedLayoutAndReadsBack)
{
    VSTBank bank;
    ASSERT_TRUE(bank.setSize(1, 3, true));
    bank.getProgramFxID(0x4B617273);
    bank.getProgramFxVersion(1200);
    bank.setProgramPresetName("Bright Keys");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(bank.setProgPresetParm(i, 0.25f * static_cast<float>(i + 1)));

    unsigned char* raw = nullptr;
    int length = 0;
    ASSERT_TRUE(bank.saveProgramToChar(raw, length));
    std::unique_ptr<unsigned char[]> owned(raw);
    const Bytes b(raw, raw + length);
    // 28 bytes of header, 28 of name and 3 * 4 of parameters make 68. The size word leaves out the
    // first two words, hence 68 - 8 = 60 at offset 4.
    ASSERT_EQ(68, length);
    EXPECT_EQ(0, std::memcmp(b.data(), "CcnK", 4));
    EXPECT_EQ(60u, beWord(b, 4));
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "FxCk", 4));
    EXPECT_EQ(1u, beWord(b, 12));
    EXPECT_EQ(0x4B617273u, beWord(b, 16));
    EXPECT_EQ(1200u, beWord(b, 20));
    EXPECT_EQ(3u, beWord(b, 24));
    EXPECT_STREQ("Bright Keys", reinterpret_cast<const char*>(b.data() + 28));
    // Parameters start at offset 56, so parameter 1 is at 56 + 4 = 60 and was set to 0.25 * 2 =
    // 0.5.
    EXPECT_FLOAT_EQ(0.5f, beFloat(b, 60));
    EXPECT_FLOAT_EQ(0.75f, beFloat(b, 64));

    VSTBank back;
    ASSERT_TRUE(load(back, b));
    EXPECT_FALSE(back.isChunk());
    EXPECT_EQ(0x4B617273, back.getFxID());
    EXPECT_EQ(1200, back.getFxVersion());
    EXPECT_EQ("Bright Keys", back.getProgramPresetName());
    EXPECT_EQ(3, back.getNumPresetParams());
    EXPECT_FLOAT_EQ(0.25f, back.getProgPresetParm(0));
    EXPECT_FLOAT_EQ(0.75f, back.getProgPresetParm(2));
}

TEST(VSTBank, RegularBankCarriesItsIdentityIntoEveryProgram)
{
    VSTBank bank(4, 2);
    ASSERT_TRUE(bank.isLoaded());
    // The bank header is 28 + 128 = 156 bytes, and a program with two parameters is 56 + 2 * 4 =
    // 64.
    ASSERT_EQ(156 + 4 * 64, bank.size());
    bank.setFxID(0x33424551);
    bank.setFxVersion(3);
    ASSERT_TRUE(bank.setProgramName(2, "Third"));
    ASSERT_TRUE(bank.setProgParm(2, 1, -0.5f));

    const Bytes b = exchanged(bank);
    ASSERT_EQ(412u, b.size());
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "FxBk", 4));
    EXPECT_EQ(404u, beWord(b, 4));
    EXPECT_EQ(4u, beWord(b, 24));
    // The id and version were set on the bank after its programs had been made, so finding them in
    // each program shows that the setters reach the programs too. The size word of a program is 64
    // - 8 = 56.
    for (std::size_t p = 0; p < 4; ++p) {
        const std::size_t at = 156 + p * 64;
        EXPECT_EQ(0, std::memcmp(b.data() + at, "CcnK", 4)) << p;
        EXPECT_EQ(56u, beWord(b, at + 4)) << p;
        EXPECT_EQ(0, std::memcmp(b.data() + at + 8, "FxCk", 4)) << p;
        EXPECT_EQ(0x33424551u, beWord(b, at + 16)) << p;
        EXPECT_EQ(3u, beWord(b, at + 20)) << p;
        EXPECT_EQ(2u, beWord(b, at + 24)) << p;
    }
    EXPECT_FLOAT_EQ(-0.5f, beFloat(b, 156 + 2 * 64 + 60));

    VSTBank back;
    ASSERT_TRUE(load(back, b));
    EXPECT_EQ(4, back.getNumPrograms());
    EXPECT_EQ(2, back.getNumParams());
    EXPECT_EQ("Third", back.getProgramName(2));
    EXPECT_FLOAT_EQ(-0.5f, back.getProgParm(2, 1));
    // Index 4 is the first one past the four programs, and parameter 2 the first past the two.
    // Reads answer null or 0 there, and the write answers false.
    EXPECT_EQ(nullptr, back.getProgram(4));
    EXPECT_FLOAT_EQ(0.0f, back.getProgParm(4, 0));
    EXPECT_FALSE(back.setProgParm(1, 2, 1.0f));
    EXPECT_EQ(b, exchanged(back));
}

TEST(VSTBank, ChunkImagesKeepTheirBytesUnconverted)
{
    // Seven bytes is no multiple of four, and the bytes all differ, so a payload treated as words
    // and swapped would not compare equal.
    const unsigned char payload[] = {1, 2, 3, 4, 5, 0xFF, 0x80};
    VSTBank program;
    ASSERT_TRUE(program.setSize(static_cast<int>(sizeof payload), true));
    ASSERT_TRUE(program.setChunkPreset(payload));
    ASSERT_TRUE(program.setChunkPresetName("Pad"));
    Bytes b = exchanged(program);
    // A program chunk has 28 bytes of header, 28 of name and a 4-byte size before the payload. The
    // size word is then 60 + 7 - 8 = 59, which is 52 + 7.
    ASSERT_EQ(60 + sizeof payload, b.size());
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "FPCh", 4));
    EXPECT_EQ(52u + sizeof payload, beWord(b, 4));
    EXPECT_EQ(1u, beWord(b, 24));
    EXPECT_EQ(sizeof payload, beWord(b, 56));
    EXPECT_EQ(0, std::memcmp(b.data() + 60, payload, sizeof payload));

    VSTBank back;
    ASSERT_TRUE(load(back, b));
    EXPECT_TRUE(back.isChunk());
    EXPECT_EQ("Pad", back.getChunkPresetName());
    ASSERT_EQ(static_cast<int>(sizeof payload), back.getChunkPresetSize());
    EXPECT_EQ(0, std::memcmp(back.getChunkPreset(), payload, sizeof payload));
    EXPECT_EQ(nullptr, back.getChunk());
    EXPECT_FALSE(back.setChunk(payload));

    VSTBank bank(static_cast<int>(sizeof payload));
    ASSERT_TRUE(bank.setChunk(payload));
    b = exchanged(bank);
    // The bank form has 156 + 4 bytes before the payload, as it carries 128 bytes where the
    // program form has its 28-byte name.
    ASSERT_EQ(160 + sizeof payload, b.size());
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "FBCh", 4));
    EXPECT_EQ(sizeof payload, beWord(b, 156));
    // The same object still holds the program chunk. Loading the bank chunk has to replace it, so
    // the preset accessor answers null afterwards.
    ASSERT_TRUE(load(back, b));
    EXPECT_EQ(static_cast<int>(sizeof payload), back.getChunkSize());
    EXPECT_EQ(0, std::memcmp(back.getChunk(), payload, sizeof payload));
    EXPECT_EQ(nullptr, back.getChunkPreset());
    EXPECT_EQ(nullptr, back.getProgram(0));
}

// An image and the words that name it in a failure. The accepted images further down use the same
// type.
struct RefusedCase {
    const char* what;
    Bytes image;
};

Bytes truncated(Bytes b, std::size_t drop)
{
    // Dropping more bytes than there are gives an empty image, as min keeps the iterator from
    // going before the start.
    b.erase(b.end() - static_cast<std::ptrdiff_t>(std::min(drop, b.size())), b.end());
    return b;
}

// Overwrites one big-endian word in a copy. The four bytes from at on must exist, since the index
// is not checked.
Bytes withWord(Bytes b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    return b;
}

// The count goes into the header as given and is not tied to the number of programs, so a bank can
// declare three and hold two.
Bytes bankOf(std::int32_t count, std::vector<Bytes> programs)
{
    BigEndian b;
    b.header(0x4678426B, count).zeros(128);
    for (auto& p : programs)
        b.bytes.insert(b.bytes.end(), p.begin(), p.end());
    return b.bytes;
}

Bytes programOf(std::vector<float> values, std::uint32_t magic = 0x4678436B)
{
    return BigEndian().program("p", std::move(values), magic).bytes;
}

// Declares one payload size and appends another number of bytes: 8 declared with 7 present is one
// byte short. A negative size is written as its two's complement word.
Bytes programChunkOf(std::int32_t declared, std::size_t present)
{
    return BigEndian().header(0x46504368, 1).text("c", 28).u32(static_cast<std::uint32_t>(declared)).zeros(present)
        .bytes;
}

Bytes bankChunkOf(std::int32_t declared, std::size_t present)
{
    return BigEndian().header(0x46424368, 1).zeros(128).u32(static_cast<std::uint32_t>(declared)).zeros(present).bytes;
}

TEST(VSTBank, RefusedImagesLeaveTheHeldImageAsItWas)
{
    const Bytes good = programOf({0.1f, 0.2f});
    // The good image is 64 bytes with two parameters. The count 0x40000001 times 4 is 0x100000004,
    // which cut to 32 bits is 4 and would seem to fit into the 8 bytes present, so the length has
    // to be worked out in a wider type or by division.
    const std::vector<RefusedCase> cases = {
        {"shorter than the header", Bytes(27, 0)},
        {"not CcnK", withWord(good, 0, 0x43636E4C)},
        {"version 2", withWord(good, 12, 2)},
        {"unknown magic", withWord(good, 8, 0x46784378)},
        {"parameters past the end", truncated(good, 1)},
        {"negative parameter count", withWord(good, 24, 0xFFFFFFFF)},
        {"parameter count that overflows 32 bits", withWord(good, 24, 0x40000001)},
        {"program chunk one byte short", programChunkOf(8, 7)},
        {"program chunk with negative size", programChunkOf(-1, 8)},
        {"program chunk without its size word", truncated(programChunkOf(0, 0), 1)},
        {"bank chunk one byte short", bankChunkOf(5, 4)},
        {"bank chunk with negative size", bankChunkOf(std::numeric_limits<std::int32_t>::min(), 0)},
        {"bank shorter than its header", truncated(bankOf(0, {}), 1)},
        {"bank with negative program count", bankOf(-1, {})},
        {"bank with more programs than present", bankOf(3, {programOf({1}), programOf({1})})},
        {"bank whose program is a chunk", bankOf(1, {programOf({1}, 0x46504368)})},
        {"bank whose program is not CcnK", bankOf(1, {withWord(programOf({1}), 0, 0)})},
        {"bank whose program's parameters run past the end", bankOf(1, {truncated(programOf({1, 2}), 2)})},
        {"bank whose program has a negative count", bankOf(1, {withWord(programOf({}), 24, 0x80000000)})},
    };
    for (const auto& c : cases) {
        // A new bank for each case gives a known image to compare against, with a parameter set so
        // that a cleared bank would also be noticed.
        VSTBank bank(2, 3);
        bank.setProgParm(1, 1, 0.75f);
        const Bytes before = exchanged(bank);
        EXPECT_FALSE(load(bank, c.image)) << c.what;
        EXPECT_EQ(before, exchanged(bank)) << c.what;
        EXPECT_FALSE(bank.isChunk()) << c.what;
        // The checker has to answer an empty text for a refused image as well: a refusal breaks no
        // rule as long as the held image stays.
        EXPECT_EQ("", orvane::test::checkBankImage(c.image.data(), c.image.size())) << c.what;
    }
    VSTBank bank;
    // A null pointer with a positive length, then valid bytes with a negative length. Nothing was
    // loaded before, so the bank must still report that it holds nothing.
    EXPECT_FALSE(bank.loadBank(nullptr, 100));
    EXPECT_FALSE(bank.loadBank(good.data(), -1));
    EXPECT_FALSE(bank.isLoaded());
}

TEST(VSTBank, AcceptedEdgeImagesRoundTripByteForByte)
{
    // The order matters below, where the mixed bank is taken as cases[3] and the unterminated name
    // as the last entry. Add new cases between those two.
    const std::vector<RefusedCase> cases = {
        {"version 0", withWord(programOf({0.5f}), 12, 0)},
        {"negative version", withWord(programOf({0.5f}), 12, 0xFFFFFFF0)},
        {"bank without programs", bankOf(0, {})},
        {"mixed bank", bankOf(2, {programOf({0.1f, 0.2f}), programOf({1, 2, 3, 4, 5})})},
        {"trailing bytes after a program", BigEndian{programOf({0.5f})}.zeros(9).bytes},
        {"empty program chunk", programChunkOf(0, 0)},
        {"bank chunk", bankChunkOf(3, 3)},
        {"name without a terminator", BigEndian().header(0x4678436B, 0).text("0123456789012345678901234567", 28).bytes},
    };
    for (const auto& c : cases) {
        VSTBank bank;
        ASSERT_TRUE(load(bank, c.image)) << c.what;
        EXPECT_EQ(c.image, exchanged(bank)) << c.what;
        EXPECT_EQ("", orvane::test::checkBankImage(c.image.data(), c.image.size())) << c.what;
    }

    VSTBank mixed;
    ASSERT_TRUE(load(mixed, cases[3].image));
    // The bank's own count is that of its first program, 2, though the second has 5. Callers that
    // walk a mixed bank have to ask each program for its count.
    EXPECT_EQ(2, mixed.getNumParams());
    EXPECT_EQ(5, mixed.getProgNumParams(1));
    EXPECT_EQ(0, mixed.getProgNumParams(2));
    EXPECT_FLOAT_EQ(0.2f, mixed.getProgParm(0, 1));
    EXPECT_FLOAT_EQ(5.0f, mixed.getProgParm(1, 4));
    EXPECT_FLOAT_EQ(0.0f, mixed.getProgParm(1, 5));

    VSTBank unterminated;
    ASSERT_TRUE(load(unterminated, cases.back().image));
    // The image ends right after the name, 56 bytes in all, so a reader that looked for a zero
    // byte would run past its end. The length of the field has to bound the read.
    EXPECT_EQ("0123456789012345678901234567", unterminated.getProgramPresetName());
}

TEST(VSTBank, ParameterAndNameAccessStaysInsideTheImage)
{
    VSTBank bank;
    ASSERT_TRUE(bank.setSize(1, 10, true));
    for (int i = 0; i < 10; ++i)
        bank.setProgPresetParm(i, static_cast<float>(i));
    EXPECT_FLOAT_EQ(9.0f, bank.getProgPresetParm(9));
    const Bytes before = exchanged(bank);
    // Index 10 is the first one outside. The extreme values catch an offset computed as 56 + 4 * i
    // in int, which would overflow before any range check on the offset.
    for (int i : {10, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_FLOAT_EQ(0.0f, bank.getProgPresetParm(i)) << i;
        EXPECT_FALSE(bank.setProgPresetParm(i, 1.0f)) << i;
    }
    EXPECT_EQ(before, exchanged(bank));

    ASSERT_TRUE(bank.setProgramPresetName("0123456789012345678901234567890123456789"));
    // The 40 characters are cut to 27, which leaves the last byte of the 28-byte field for the
    // terminator. A null name is accepted and clears the field.
    EXPECT_EQ("012345678901234567890123456", bank.getProgramPresetName());
    EXPECT_TRUE(bank.setProgramPresetName(nullptr));
    EXPECT_EQ("", bank.getProgramPresetName());
    EXPECT_EQ("", bank.getChunkPresetName());
    EXPECT_FALSE(bank.setChunkPresetName("x"));
    EXPECT_EQ(nullptr, bank.getProgram(0));
    EXPECT_FALSE(bank.setProgramName(0, "x"));

    VSTBank empty;
    EXPECT_EQ(0, empty.getNumPrograms());
    EXPECT_EQ(0, empty.getNumParams());
    EXPECT_EQ("", empty.getProgramPresetName());
    EXPECT_FALSE(empty.setProgramPresetName("x"));
    // Any address that is not null will do as a marker, and it is never read through. It shows
    // that a refused save leaves the caller's pointer alone.
    unsigned char* out = reinterpret_cast<unsigned char*>(&empty);
    int length = 5;
    EXPECT_FALSE(empty.saveProgramToChar(out, length));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&empty), out);
}

TEST(VSTBank, SizesThatCannotBeHeldAreRefused)
{
    VSTBank bank;
    // No programs is a valid bank: the 156-byte header alone, with the parameter count lost
    // because there is no program to hold it.
    ASSERT_TRUE(bank.setSize(0, 5, false));
    EXPECT_EQ(156, bank.size());
    EXPECT_EQ(0, bank.getNumPrograms());
    EXPECT_EQ(0, bank.getNumParams());
    EXPECT_EQ(nullptr, bank.getProgram(0));

    const Bytes before = exchanged(bank);
    const int big = std::numeric_limits<int>::max();
    EXPECT_FALSE(bank.setSize(big, big, false));
    EXPECT_FALSE(bank.setSize(1, big, true));
    EXPECT_FALSE(bank.setSize(-1, 2, false));
    EXPECT_FALSE(bank.setSize(1, -2, true));
    // Each is one byte too many for an int length: 60 + (max - 59) and 160 + (max - 159) both give
    // max + 1.
    EXPECT_FALSE(bank.setSize(big - 59, true));
    EXPECT_FALSE(bank.setSize(big - 159, false));
    EXPECT_FALSE(bank.setSize(-1, false));
    EXPECT_EQ(before, exchanged(bank));

    // A constructor has no result to answer, so a refused size shows up in isLoaded.
    VSTBank chunk(-5);
    EXPECT_FALSE(chunk.isLoaded());
}

TEST(VSTBank, FileFormsWriteAndReadTheExchangedBytes)
{
    const orvane::test::ScratchDir scratch;
    const std::string& folder = scratch.path();
    const std::string path = folder + "/bank.fxb";

    VSTBank bank(3, 4);
    bank.setFxID(42);
    bank.setProgParm(2, 3, 0.5f);
    ASSERT_TRUE(bank.saveBank(path));
    std::ifstream in(path, std::ios::binary);
    const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(exchanged(bank), onDisk);

    VSTBank back(path);
    ASSERT_TRUE(back.isLoaded());
    EXPECT_EQ(42, back.getFxID());
    EXPECT_FLOAT_EQ(0.5f, back.getProgParm(2, 3));

    // One byte less makes the last program's parameters run past the end. The bank read earlier
    // must survive this failed load, as it does for images in memory.
    std::filesystem::resize_file(path, onDisk.size() - 1);
    EXPECT_FALSE(back.loadBank(path));
    EXPECT_TRUE(back.isLoaded());
    EXPECT_FALSE(back.loadBank(folder + "/missing.fxb"));
    EXPECT_FALSE(bank.saveProgram(folder + "/no/such/folder.fxp"));
}

// Every image of the seed corpus passes the same checks the fuzz target makes.
TEST(VSTBank, SeedCorpusPassesTheImageChecks)
{
    const std::filesystem::path corpus = std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/modules/vstbank-corpus";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        VSTBank bank;
        EXPECT_TRUE(load(bank, b)) << entry.path();
        EXPECT_EQ("", orvane::test::checkBankImage(b.data(), b.size())) << entry.path();
        ++seen;
    }
    // Guards against an emptied corpus folder, for which the loop would pass without checking
    // anything.
    EXPECT_GE(seen, 6);
}

}  // namespace
