// The Audio Unit state reader on documents a host or a file may hand it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "modules/AUState.h"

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

}  // namespace
}  // namespace orvane
