/*
 * Checks how AU scan records are read from and written to text lines, and how AUFactory keeps its
 * cache and filter files in step with what it holds in memory. The format tests need no factory:
 * they parse single lines and format them back. The fixture tests write files by hand, load them
 * through the factory and compare its tables with the lines on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "factories/AUTestFixture.h"

using orvane::AUFactory;
using orvane::AUInfo;

namespace {

using Line = orvane::scan::RecordLine;

}  // namespace

namespace orvane {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of AUInfo. A failed comparison then shows the record as its cache line.
void PrintTo(const AUInfo& i, std::ostream* out)
{
    *out << AUFactory::CacheFormat::format(i);
}
}  // namespace orvane

namespace {

// The stream is a temporary that closes at the semicolon, so the text is complete before the next
// statement reads the file.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class AUScanCache : public orvane::test::AUFactoryFixture {};

}  // namespace

TEST(AUScanCacheFormat, CacheLinesReadByPositionWithTheirNumbersHeldIn32Bits)
{
    struct Case {
        const char* line;
        bool valid;
        AUInfo expected;
    };
    // Fields in record order: uniqueID, version, type, subtype, manufacturer, ...
    const AUInfo typical{1400466993, 65536, 1635085685, 1400466993, 1298230130, 0, 2,
                         "AU Music Devices", "Maker", "Big Synth", false};
    AUInfo multi = typical;
    multi.multiConfig = true;
    AUInfo negative = typical;
    negative.version = -1;
    negative.numInputs = -2;
    // The line holds -1 in this field; kept in 32 unsigned bits that is 4294967295.
    negative.manufacturer = 4294967295u;
    AUInfo textual = typical;
    textual.uniqueID = 0;
    textual.numOutputs = 12;
    AUInfo empty{};
    // In a line the manufacturer comes third, before type and subtype; in the struct it is fifth.
    // Eleven fields are needed: ten bare separators make a valid empty record, ten fields are
    // refused, a twelfth is ignored. In the last field 2 counts as true, "x" and nothing as false.
    // A number outside 32 bits, such as 4294967296 or -2147483649, rejects the whole line.
    const std::vector<Case> cases = {
        {"1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;0", true, typical},
        {"1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;2", true, multi},
        {"1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;x", true, typical},
        {"1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;", true, typical},
        {"1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;1;extra", true, multi},
        {"1400466993;-1;-1;1635085685;1400466993;-2;2;AU Music Devices;Maker;Big Synth;0", true, negative},
        {"x;65536;1298230130;1635085685;1400466993;0; 12abc;AU Music Devices;Maker;Big Synth;0", true, textual},
        {";;;;;;;;;;", true, empty},
        {"1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth", false, {}},
        {"no separator at all", false, {}},
        {"", false, {}},
        {"4294967296;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;0", false, {}},
        {"1;-2147483649;1;1;1;0;2;c;m;n;0", false, {}},
    };
    for (const Case& c : cases) {
        auto read = AUFactory::CacheFormat::parse(Line{c.line, false});
        ASSERT_EQ(read.has_value(), c.valid) << c.line;
        if (!c.valid)
            continue;
        EXPECT_EQ(*read, c.expected) << c.line;
        // What is written reads back the same.
        EXPECT_EQ(AUFactory::CacheFormat::parse(Line{AUFactory::CacheFormat::format(*read), false}), read) << c.line;
    }
    // The round trip would also pass if reader and writer shared a wrong field order, so the exact
    // text is pinned here.
    EXPECT_EQ(AUFactory::CacheFormat::format(typical),
              "1400466993;65536;1298230130;1635085685;1400466993;0;2;AU Music Devices;Maker;Big Synth;0");
}

TEST(AUScanCacheFormat, FilterLinesHoldFiveFieldsAndAMinusVersionReadsBack)
{
    auto entry = AUFactory::FilterFormat::parse(Line{"1298230130;1635085685;1400466993;-1;Maker", false});
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (AUFactory::OSTypes{1298230130, 1635085685, 1400466993, -1, "Maker"}));
    EXPECT_EQ(AUFactory::FilterFormat::format(*entry), "1298230130;1635085685;1400466993;-1;Maker");
    // 4294967295 has the same 32 bits as -1, and a sixth field is ignored.
    EXPECT_EQ(AUFactory::FilterFormat::parse(Line{"1;2;3;4294967295;M;more", false})->version, -1);
    // The trailing separator makes an empty fifth field, which is enough; without it the line has
    // four fields and is refused.
    EXPECT_EQ(AUFactory::FilterFormat::parse(Line{"1;2;3;4;", false})->manufacturerName, "");
    EXPECT_FALSE(AUFactory::FilterFormat::parse(Line{"1;2;3;4", false}));
}

TEST_F(AUScanCache, ADamagedCacheLosesOnlyItsBadLinesAndKeepsEqualKeysInFileOrder)
{
    AUFactory factory(false);
    const std::string good1 = "7;1;2;1635083896;7;2;2;AU Effects;M;First;0";
    const std::string good2 = "7;1;2;1635083896;7;1;1;AU Effects;M;Second;0";
    const std::string good3 = "3;1;2;1635083896;3;2;2;AU Effects;M;Third;0";
    // The 20000 separators would give enough fields for an empty record, so that line has to be
    // dropped for its length. The last good line has no line feed and must still be read.
    writeFile(cacheFile(), good1 + "\n" + "garbage\n" + std::string(20000, ';') + "\n" + good2 + "\n\xff\xfe;;\n" +
                               "1;2;3\n" + good3);
    factory.loadCache();
    std::vector<std::string> names;
    for (const auto& [key, info] : factory.auInfos())
        names.push_back(info.name);
    // "Third" carries 3 where the other two carry 7, so it sorts first although it stands last in
    // the file.
    EXPECT_EQ(names, (std::vector<std::string>{"Third", "First", "Second"}));

    // Rewritten in table order: ascending key, equal keys in insertion order.
    factory.saveCache();
    EXPECT_EQ(lines(cacheFile()), (std::vector<std::string>{good3, good1, good2}));
    EXPECT_TRUE(log.contains('I', "Saving AU Cache done"));

    factory.clear();
    // Saving an empty table must also empty the file, or the old records would return with the
    // next load.
    factory.saveCache();
    EXPECT_TRUE(lines(cacheFile()).empty());

    std::remove(cacheFile().c_str());
    factory.loadCache();
    EXPECT_TRUE(log.contains('E', "AUFactory::loadCache stream !good"));
    EXPECT_TRUE(factory.auInfos().empty());
}

TEST_F(AUScanCache, TheFilterFileMirrorsEveryChangeAndIsLeftAloneWhenNothingChanges)
{
    AUFactory factory(false);
    const AUFactory::OSTypes a{1, 1635083896, 10, 3, "Maker"}, b{1, 1635083896, 11, -1, "Other"};

    // A missing file keeps what is in memory; an empty one empties it.
    factory.addToFilter(a);
    std::remove(filterFile().c_str());
    factory.loadFilter();
    EXPECT_EQ(factory.filter().size(), 1u);
    writeFile(filterFile(), "");
    factory.loadFilter();
    EXPECT_TRUE(factory.filter().empty());

    factory.addToFilter(a);
    factory.addToFilter(b);
    EXPECT_EQ(lines(filterFile()), (std::vector<std::string>{"1;1635083896;10;3;Maker", "1;1635083896;11;-1;Other"}));
    EXPECT_TRUE(factory.isInFilter(b));
    // An entry matches on the exact name, case included, and on the version: "maker" and version 4
    // both miss.
    EXPECT_FALSE(factory.isInFilter(AUFactory::OSTypes{1, 1635083896, 10, 3, "maker"}));
    EXPECT_FALSE(factory.isInFilter(AUFactory::OSTypes{1, 1635083896, 10, 4, "Maker"}));

    // Removing an entry that is not there writes nothing: a marker line survives.
    writeFile(filterFile(), "marker\n");
    factory.removeFromFilter(AUFactory::OSTypes{9, 9, 9, 9, "Nobody"});
    EXPECT_EQ(lines(filterFile()), (std::vector<std::string>{"marker"}));
    // Removing an entry that is there rewrites the file from memory, so the marker line goes too.
    factory.removeFromFilter(a);
    EXPECT_EQ(lines(filterFile()), (std::vector<std::string>{"1;1635083896;11;-1;Other"}));

    factory.loadFilter();
    ASSERT_EQ(factory.filter().size(), 1u);
    EXPECT_EQ(factory.filter()[0], b);
}
