#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "factories/ScanRecordFile.h"
#include "factories/VSTScanRecords.h"

namespace orvane {
namespace {

std::optional<VSTInfo> parseInfo(const std::string& text) { return VSTInfoLineFormat::parse({text, false}); }

TEST(VSTScanRecords, ScanRecordsComeBackAsTheyWereWritten)
{
    const VSTInfo records[] = {
        {"/vst/Synth.so", "Synth", "Synth", "Maker", "", 1234, true},
        {"/vst/Brand/Fx/Delay.so", "Delay", "", "", "Brand/Fx", -5, false},
        {"/vst/a;b/c:d/My;Plug.vst", "My;Plug", "Name", "Vendor", "a;b/c:d", INT32_MIN, false},
        {"/vst/x;y.so", "x;y", "N", "V", "", INT32_MAX, true},
        // 16 ';' in the path, 8 of them in the sub-folder and 8 in the file name
        {"/vst/x;x;x;x;x;x;x;x;d/y;y;y;y;y;y;y;y;p.so", "y;y;y;y;y;y;y;y;p", "N", "V", "x;x;x;x;x;x;x;x;d", 7, false},
    };
    for (const VSTInfo& record : records) {
        const std::string line = VSTInfoLineFormat::format(record);
        std::optional<VSTInfo> back = parseInfo(line);
        ASSERT_TRUE(back) << line;
        EXPECT_TRUE(*back == record) << line;
    }
    EXPECT_EQ(VSTInfoLineFormat::format(records[1]), "/vst/Brand/Fx/Delay.so;Delay;;;Brand/Fx;-5;0");
}

TEST(VSTScanRecords, ScanCacheLinesReadLikeTheCLibraryOrAreBad)
{
    struct Case {
        const char* line;
        bool valid;
        int32_t id;
    };
    const Case cases[] = {
        {"/p.so;p;n;v;s;1234;1", true, 1234},
        {"/p.so;p;n;v;s;abc;0", true, 0},       // letters read as 0
        {"/p.so;p;n;v;s;-5x;0", true, -5},      // digits up to the first other character
        {"/p.so;p;n;v;;1;0", true, 1},
        {"/p.so;p;n;v;1;0", false, 0},          // six fields
        {"no separator at all", false, 0},
        {"", false, 0},
        {";p;n;v;s;1;0", false, 0},             // no path
        {"/p.so;p;n;v;s;2147483648;0", false, 0},   // unique ID out of range
        {"/p.so;p;n;v;s;-99999999999999999999;0", false, 0},
        {"/p.so;p;n;v;s;12;", false, 0},        // cut inside the last field
        {"/p.so;p;n;v;s;12;2", false, 0},
        {"/p.so;p;n;v;s;12;1 ", false, 0},
        {"/p.so;p;na;me;v;s;12;1", false, 0},   // a ';' that belongs to no path text
    };
    for (const Case& c : cases) {
        std::optional<VSTInfo> info = parseInfo(c.line);
        EXPECT_EQ(info.has_value(), c.valid) << c.line;
        if (info && c.valid) {
            EXPECT_EQ(info->uniqueID, c.id) << c.line;
        }
    }
    // A damaged line of nothing but separators is bad at once (the search for the path's end
    // is not run over thousands of fields).
    EXPECT_FALSE(parseInfo(std::string(scan::kMaxLineBytes - 4, ';') + "12;1"));
}

TEST(VSTScanRecords, FileListAndFilterLinesAreParsedFromTheRight)
{
    const FileListLineFormat::Record entry{"/vst/a:b;c/p.so", FileInfo{"4096", "1700000000"}};
    EXPECT_EQ(FileListLineFormat::format(entry), "/vst/a:b;c/p.so:4096:1700000000");
    EXPECT_EQ(FileListLineFormat::parse({FileListLineFormat::format(entry), false}), entry);

    const FileInfoFilter filter{"12", "-3", "/vst/x:y.so"};
    EXPECT_EQ(FilterLineFormat::parse({FilterLineFormat::format(filter), false}), filter);

    for (const char* bad : {"/p.so:12", "/p.so", ":12:13", "/p.so:abc:13", "/p.so:12:13x", "/p.so:-1:13",
                            "/p.so:12:99999999999999999999", "/p.so::13", "/p.so:12:"}) {
        EXPECT_FALSE(FileListLineFormat::parse({bad, false})) << bad;
        EXPECT_FALSE(FilterLineFormat::parse({bad, false})) << bad;
    }
}

}  // namespace
}  // namespace orvane
