// The Audio Unit state reader on documents a host or a file may hand it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/AUState.h"
#include "support/BinaryPlist.h"

namespace orvane {
namespace {

// 'aumu', 'PrSy', 'Orvn': the identity the corpus documents carry.
const AUClassIdentity kIdentity{0x61756D75, 0x50725379, 0x4F72766E};

std::string corpusFile(const std::string& name)
{
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/modules/austate-corpus/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string stateWith(const std::string& extra)
{
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>type</key><integer>1635085685</integer>\n"
           "<key>subtype</key><integer>1349669753</integer>\n"
           "<key>manufacturer</key><integer>1332901486</integer>\n"
           "<key>name</key><string>Untitled</string>\n" +
           extra + "</dict>\n</plist>\n";
}

TEST(AUState, AcceptedStateReadsBackToTheSameDocument)
{
    const std::string state = corpusFile("state.xml");
    ASSERT_FALSE(state.empty());
    std::string error;
    const auto document = readAUState(state.data(), state.size(), kIdentity, error);
    ASSERT_TRUE(document) << error;
    const auto again = readAUState(document->xml.data(), document->xml.size(), kIdentity, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->xml, document->xml);
    EXPECT_EQ(again->name, document->name);
}

TEST(AUState, AValueTheLibraryCannotWriteBackIsRefused)
{
    // A date the library reads but writes back as another date each time.
    const std::string state = stateWith("<key>x</key><array><date>00-0:00:00Z</date></array>\n");
    std::string error;
    EXPECT_FALSE(readAUState(state.data(), state.size(), kIdentity, error));
    EXPECT_EQ(error, "state holds a value that cannot be saved as it was read");
    const std::string plain = stateWith("<key>x</key><array><real>1.5</real><true/></array>\n");
    EXPECT_TRUE(readAUState(plain.data(), plain.size(), kIdentity, error)) << error;
}

// A binary document, as other programs save presets, reads as the same
// document its XML form gives, with the same checks; the unit gets XML. The
// binary forms: libplist's, and the corpus seed another writer made.
TEST(AUState, BinaryStateReadsAsItsXMLForm)
{
    struct Case {
        const char* file;
        const char* seed;   // the binary seed of the same document, or null
        const char* error;  // null when accepted
    };
    const Case cases[] = {
        {"state.xml", "state.bplist", nullptr},
        {"named-preset.aupreset", "named-binary.aupreset", nullptr},
        {"nested-extras.xml", "nested-extras.bplist", nullptr},
        {"other-subtype.xml", "other-subtype.bplist", "state is for another subtype"},
        {"array-root.xml", nullptr, "state is not a dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string xml = corpusFile(c.file);
        std::string xmlError;
        const auto fromXML = readAUState(xml.data(), xml.size(), kIdentity, xmlError);
        EXPECT_EQ(xmlError, c.error != nullptr ? c.error : "");
        std::vector<std::string> binaries = {test::binaryPlist(xml)};
        if (c.seed != nullptr)
            binaries.push_back(corpusFile(c.seed));
        for (const std::string& binary : binaries) {
            ASSERT_EQ(binary.rfind("bplist00", 0), 0u);
            std::string error;
            const auto fromBinary = readAUState(binary.data(), binary.size(), kIdentity, error);
            if (c.error != nullptr) {
                EXPECT_FALSE(fromBinary);
                EXPECT_EQ(error, c.error);
                continue;
            }
            ASSERT_TRUE(fromXML) << xmlError;
            ASSERT_TRUE(fromBinary) << error;
            EXPECT_EQ(fromBinary->xml, fromXML->xml);
            EXPECT_EQ(fromBinary->xml.rfind("<?xml", 0), 0u);
            EXPECT_EQ(fromBinary->name, fromXML->name);
        }
    }
    // A binary header over bytes that are no document is refused with a reason.
    std::string damaged = test::binaryPlist(corpusFile("state.xml"));
    damaged.resize(damaged.size() - 8);
    std::string error;
    EXPECT_FALSE(readAUState(damaged.data(), damaged.size(), kIdentity, error));
    EXPECT_EQ(error.rfind("state is not a property list", 0), 0u) << error;
}

}  // namespace
}  // namespace orvane
