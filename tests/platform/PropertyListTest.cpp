/*
 * Checks that a PropertyList tree survives being written as XML, binary and a file, and that
 * parsing refuses malformed or oversized input with a reason. The plain reading tests share one
 * tree: sampleDocument builds it and expectSample checks what comes back. The limit tests instead
 * generate documents at a bound and just past it, as XML text or through BinaryPlistWriter, then
 * look at whether parse gave a result and what it left in the error string.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/plist/PropertyList.h"
#include "support/BinaryPlist.h"
#include "support/ScopedLog.h"

using namespace orvane::platform;
using orvane::test::BinaryPlistWriter;
using orvane::test::ScratchDir;

namespace {

// Covers each value kind that expectSample checks, with awkward values: XML markup characters, a
// negative and the largest 64-bit integer, and data holding 0 and 255. Keep it in step with
// expectSample; other tests also rely on its seven members and their order.
PropertyList sampleDocument()
{
    PropertyList doc = PropertyList::newDict();
    PlistNode root = doc.root();
    root.set("name", "Maker: Plug <&> in");
    root.set("count", int64_t{-7});
    root.set("big", int64_t{0x7FFFFFFFFFFFFFFF});
    root.setBool("flag", true);
    root.setReal("rate", 44100.5);
    root.setData("blob", {0, 1, 2, 255});
    // The returned node refers to the array inside the document, so the appends below fill it in
    // place.
    PlistNode list = root.setArray("list");
    list.append("first");
    list.append(int64_t{2});
    list.appendDict().set("inner", "x");
    return doc;
}

// A failed ASSERT returns from this helper only, so the calling test carries on after it.
void expectSample(const PlistNode& root)
{
    EXPECT_EQ(root.type(), PlistType::Dict);
    EXPECT_EQ(root.get("name").asString(), "Maker: Plug <&> in");
    EXPECT_EQ(root.get("count").asInteger(), -7);
    EXPECT_EQ(root.get("big").asInteger(), 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(root.get("flag").asBool(), true);
    EXPECT_DOUBLE_EQ(*root.get("rate").asReal(), 44100.5);
    EXPECT_EQ(root.get("blob").asData(), (std::vector<uint8_t>{0, 1, 2, 255}));
    PlistNode list = root.get("list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(0).asString(), "first");
    EXPECT_EQ(list.at(1).asInteger(), 2);
    EXPECT_EQ(list.at(2).get("inner").asString(), "x");
    // An index one past the end gives a node that tests false.
    EXPECT_FALSE(list.at(3));
}

}  // namespace

TEST(PropertyListTest, XMLWrittenReadsBackWithEveryType)
{
    const std::string xml = sampleDocument().toXML();
    ASSERT_NE(xml.find("<plist"), std::string::npos);
    std::string error;
    auto read = PropertyList::parse(xml.data(), xml.size(), error);
    ASSERT_TRUE(read) << error;
    expectSample(read->root());
    // Members come back in the order they were set, so index 1 is "count" and index 6 is "list".
    const std::vector<PlistNode> members = read->root().members();
    ASSERT_EQ(members.size(), 7u);
    EXPECT_EQ(members[1].asInteger(), -7);
    EXPECT_EQ(members[6].members().size(), 3u);
}

TEST(PropertyListTest, BinaryDocumentReads)
{
    PropertyList doc = sampleDocument();
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(doc.root().raw()), &bin, &length);
    ASSERT_NE(bin, nullptr);
    std::string error;
    auto read = PropertyList::parse(bin, length, error);
    // Freed before the assertion, which may leave the test early. The checks that follow also show
    // that the parsed tree doesn't depend on the input buffer.
    std::free(bin);
    ASSERT_TRUE(read) << error;
    expectSample(read->root());
}

TEST(PropertyListTest, StringsAndKeysHoldingANulByteAreReadWithoutAborting)
{
    // A binary list {"a\0b": "x\0y"}, as a hostile file may hold it.
    const unsigned char bytes[] = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x53, 0x61,
                                   0x00, 0x62, 0x53, 0x78, 0x00, 0x79, 0x08, 0x0b, 0x0f, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x13};
    std::string error;
    // The length is passed explicitly, so zero bytes inside the array don't end the input.
    auto read = PropertyList::parse(bytes, sizeof(bytes), error);
    ASSERT_TRUE(read) << error;
    const std::vector<PlistNode> members = read->root().members();
    ASSERT_EQ(members.size(), 1u);
    ASSERT_TRUE(members[0].asString());
    // Only the character before the NUL is compared, so the check holds whether the string is cut
    // there or kept whole.
    EXPECT_EQ(members[0].asString()->substr(0, 1), "x");
    EXPECT_FALSE(read->toXML().empty());
}

// A failed lookup gives an empty node that can still be queried, so chained calls need no check
// between steps.
TEST(PropertyListTest, WrongShapesReadAsAbsent)
{
    PropertyList doc = sampleDocument();
    PlistNode root = doc.root();
    EXPECT_FALSE(root.get("name").asInteger());
    EXPECT_FALSE(root.get("count").asString());
    EXPECT_FALSE(root.get("missing"));
    EXPECT_FALSE(root.get("missing").asString());
    EXPECT_FALSE(root.get("name").get("x"));
    // Positions apply to arrays only: a dictionary with members still has nothing at index 0.
    EXPECT_FALSE(root.at(0));
    EXPECT_EQ(root.get("name").size(), 0u);
    // Building on a node of the wrong kind adds nothing.
    EXPECT_FALSE(root.get("name").set("k", "v"));
    EXPECT_FALSE(root.append("v"));
    // The count is still that of sampleDocument, so the refused append left the dictionary
    // unchanged.
    EXPECT_EQ(root.size(), 7u);
}

TEST(PropertyListTest, BytesThatAreNoPropertyListAreRefused)
{
    // The last case gives its length, 8 header characters plus 3 zeros, because a string built
    // from the bare literal would stop at the first zero.
    const std::string cases[] = {"", "garbage", "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                                 std::string("bplist00\0\0\0", 11)};
    for (const std::string& bytes : cases) {
        // Declared inside the loop so that a reason left by an earlier case can't satisfy the
        // check for this one.
        std::string error;
        EXPECT_FALSE(PropertyList::parse(bytes.data(), bytes.size(), error)) << bytes;
        EXPECT_FALSE(error.empty());
    }
}

// The library recurses once per level: a deeply nested document is refused
// before it is read, while one at the bound still reads.
TEST(PropertyListTest, NestingIsBounded)
{
    // Repeats the opening text depth times, then the closing text; an empty close leaves every
    // level open.
    auto nested = [](int depth, const char* open, const char* close) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        for (int i = 0; i < depth; ++i)
            text += open;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text + "</plist>";
    };
    std::string error;
    const std::string atBound = nested(PropertyList::kMaxNesting, "<array>", "</array>");
    EXPECT_TRUE(PropertyList::parse(atBound.data(), atBound.size(), error)) << error;
    // The innermost empty elements sit one level below the bound and the document still reads, so
    // self-closed tags don't count as a level.
    const std::string withEmpties = nested(PropertyList::kMaxNesting, "<array><dict/><array/>", "</array>");
    EXPECT_TRUE(PropertyList::parse(withEmpties.data(), withEmpties.size(), error)) << error;
    // One level too many, then far too many, then many that are never closed. The last must also
    // be refused for its depth, not for its missing end tags.
    for (const std::string& deep : {nested(PropertyList::kMaxNesting + 1, "<array>", "</array>"),
                                    nested(200000, "<dict><key>k</key>", "</dict>"),
                                    nested(200000, "<array>", "")}) {
        EXPECT_FALSE(PropertyList::parse(deep.data(), deep.size(), error));
        EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
    }
}

// A binary document of arrays: array i holds refs references to array i + 1,
// the last one is empty.
std::string binaryChain(int arrays, int refs)
{
    // References name objects by the order in which they are added, and here point forward to
    // arrays not yet written. For example, binaryChain(2, 1) writes array 0 holding 1, array 1
    // holding 2 and an empty array 2: three levels, with object 0 as the root.
    BinaryPlistWriter writer;
    for (int i = 0; i < arrays; ++i)
        writer.array(std::vector<BinaryPlistWriter::Object>(static_cast<std::size_t>(refs), i + 1));
    writer.array({});
    return writer.document(0);
}

// The same bounds for binary documents, whose references the library follows
// by recursion and copies once per reference.
TEST(PropertyListTest, BinaryNestingAndSharingAreBounded)
{
    std::string error;
    // The empty last array is a level too, so kMaxNesting - 1 linked arrays reach exactly
    // kMaxNesting levels.
    const std::string atBound = binaryChain(PropertyList::kMaxNesting - 1, 1);
    auto list = PropertyList::parse(atBound.data(), atBound.size(), error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(list->root().type(), PlistType::Array);
    for (const std::string& deep : {binaryChain(PropertyList::kMaxNesting, 1), binaryChain(200000, 1)}) {
        EXPECT_FALSE(PropertyList::parse(deep.data(), deep.size(), error));
        EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
    }
    // 2^60 copies of one small array.
    const std::string shared = binaryChain(60, 2);
    EXPECT_FALSE(PropertyList::parse(shared.data(), shared.size(), error));
    EXPECT_NE(error.find("objects"), std::string::npos) << error;
    // Removes the eight bytes just before the 32-byte trailer that ends a binary property list, so
    // the trailer describes a longer body than the one left.
    std::string cut = atBound.substr(0, atBound.size() - 40) + atBound.substr(atBound.size() - 32);
    EXPECT_FALSE(PropertyList::parse(cut.data(), cut.size(), error));
}

// The data and text a document's tree would hold are bounded before the tree
// is built: in a binary document a shared object counts at every reference, in
// XML each element as the text it decodes to. A document at the bound reads,
// and so does the XML it is written as.
TEST(PropertyListTest, HeldBytesAreBounded)
{
    constexpr std::size_t kBound = PropertyList::kMaxHeldBytes;
    constexpr std::size_t kObject = 64 << 10;
    // Compared in full below, so a change to the wording of the message must be made here too.
    const std::string tooMuch = "property list holds more than " + std::to_string(kBound) + " bytes of data and text";
    // Writes the data object once and refers to it many times; extra, if given, adds one string to
    // the same array.
    auto sharing = [](std::size_t references, std::size_t objectBytes, const std::string& extra) {
        BinaryPlistWriter writer;
        std::vector<BinaryPlistWriter::Object> members(references, writer.data(std::string(objectBytes, 'x')));
        if (!extra.empty())
            members.push_back(writer.ascii(extra));
        return writer.document(writer.array(members));
    };
    auto stringElement = [](const std::string& contents) { return "<string>" + contents + "</string>"; };
    auto xmlString = [&](const std::string& contents) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + stringElement(contents) + "</array></plist>";
    };
    std::string error;

    // A 1 KiB object referenced a million times from a file of a few KiB.
    BinaryPlistWriter writer;
    const auto kilobyte = writer.data(std::string(1024, 'x'));
    // The row is shared as well, so the counts multiply: 1000 * 1000 * 1024 is 1,024,000,000 bytes
    // held.
    const auto row = writer.array(std::vector<BinaryPlistWriter::Object>(1000, kilobyte));
    const std::string bomb = writer.document(writer.array(std::vector<BinaryPlistWriter::Object>(1000, row)));
    EXPECT_LT(bomb.size(), 4096u);
    EXPECT_FALSE(PropertyList::parse(bomb.data(), bomb.size(), error));
    EXPECT_EQ(error, tooMuch);

    // Reaches the bound exactly only while kBound is a multiple of kObject. With a remainder, the
    // one-byte "y" added below would still fit.
    const std::string atBound = sharing(kBound / kObject, kObject, "");
    auto read = PropertyList::parse(atBound.data(), atBound.size(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->root().size(), kBound / kObject);
    EXPECT_EQ(read->root().at(kBound / kObject - 1).asData()->size(), kObject);
    const std::string asXML = read->toXML();
    // Releases the large tree before the XML is parsed into another one.
    read.reset();
    // Base64 spends four characters on three bytes, so the text is longer than the bound while the
    // data it decodes to is not.
    EXPECT_GT(asXML.size(), kBound);
    EXPECT_TRUE(PropertyList::parse(asXML.data(), asXML.size(), error)) << error;

    for (const std::string& over :
         {sharing(kBound / kObject, kObject, "y"), sharing(kBound / kObject + 1, kObject, "")}) {
        EXPECT_FALSE(PropertyList::parse(over.data(), over.size(), error));
        EXPECT_EQ(error, tooMuch);
    }

    auto repeated = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // Only the start of this reason is fixed. It is expected for 70000 entities in one text of
    // over a mebibyte, while a million spread over texts of 1000 each still read: the limit
    // depends on entities and text length together.
    const std::string manyEntities = "property list text of ";
    struct Case {
        const char* label;
        std::function<std::string()> xml;  // made when its turn comes: each is large
        const std::string* error;  // the start of the reason; null when the document reads
    };
    // Sizes are counted after decoding. "&amp;" is five characters but counts as one, so kBound -
    // 16 letters plus 16 entities fit exactly, and kBound - 15 plus 16 is one too many. The CDATA
    // and key cases also go over by one, through the "b" after the section and the value "v".
    const Case cases[] = {
        {"text at the bound", [&] { return xmlString(std::string(kBound, 'a')); }, nullptr},
        {"text past the bound", [&] { return xmlString(std::string(kBound + 1, 'a')); }, &tooMuch},
        {"an entity counts as its character",
         [&] { return xmlString(std::string(kBound - 16, 'a') + repeated("&amp;", 16)); }, nullptr},
        {"and past the bound", [&] { return xmlString(std::string(kBound - 15, 'a') + repeated("&lt;", 16)); },
         &tooMuch},
        {"CDATA counts", [&] { return xmlString("<![CDATA[" + std::string(kBound, 'a') + "]]>b"); }, &tooMuch},
        {"keys count",
         [&] { return "<plist><dict><key>" + std::string(kBound, 'k') + "</key><string>v</string></dict></plist>"; },
         &tooMuch},
        // The library moves the rest of a text for each entity in it.
        {"entities a long text may hold",
         [&] { return xmlString(std::string(1 << 20, 'a') + repeated("&amp;", 8000)); }, nullptr},
        {"too many for its length", [&] { return xmlString(std::string(1 << 20, 'a') + repeated("&#38;", 70000)); },
         &manyEntities},
        {"as many spread over short texts",
         [&] { return "<plist><array>" + repeated(stringElement(repeated("&gt;", 1000)), 1000) + "</array></plist>"; },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string xml = c.xml();
        // Taking only has_value() lets the parsed tree go at the end of this statement, before the
        // next large case is built.
        const bool reads = PropertyList::parse(xml.data(), xml.size(), error).has_value();
        EXPECT_EQ(reads, c.error == nullptr) << error;
        if (c.error != nullptr) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(error.rfind(*c.error, 0), 0u) << error;
        }
    }
}

TEST(PropertyListTest, FilesAreReadWithinTheirLimit)
{
    ScratchDir dir;
    const std::string path = dir.path() + "/Info.plist";
    ASSERT_TRUE(sampleDocument().writeXMLFile(path));
    std::string error;
    auto read = PropertyList::readFile(path, 1 << 20, error);
    ASSERT_TRUE(read) << error;
    expectSample(read->root());

    // The same file that read above is refused under a smaller limit, and the reason states that
    // limit.
    EXPECT_FALSE(PropertyList::readFile(path, 64, error));
    EXPECT_NE(error.find("larger than 64 bytes"), std::string::npos) << error;
    EXPECT_FALSE(PropertyList::readFile(dir.path() + "/missing.plist", 1 << 20, error));
    EXPECT_NE(error.find("missing.plist"), std::string::npos) << error;
    // A path that exists but is a directory is refused like a missing file.
    EXPECT_FALSE(PropertyList::readFile(dir.path(), 1 << 20, error));
    // Writing doesn't create missing parent folders; it reports failure.
    EXPECT_FALSE(sampleDocument().writeXMLFile(dir.path() + "/no/such/folder.plist"));
}
