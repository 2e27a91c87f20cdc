/*
 * Probes single components and checks which channel configurations, names and log lines come out.
 * The fixture builds its factory while no component is installed, so the probes and host events
 * seen here come from the tests' own calls. Each test installs a bundle, asks for a component by
 * its codes and compares the returned entries, an empty list meaning that it could not be used.
 * The splitting of names and the printing of codes need no component and are tested without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "factories/AUTestFixture.h"
#include "platform/audiounit/AudioComponent.h"

using orvane::AUFactory;
using orvane::AUInfo;

namespace {

uint32_t code(const char* text) { return OV_FOUR_CC(text[0], text[1], text[2], text[3]); }

// A pair of channel counts. Negative numbers are the wildcards of a component's channel list, and
// can turn up in a result when the fallback takes an entry unchanged.
struct Config {
    int32_t in, out;
    bool operator==(const Config&) const = default;
};

// Lets the test framework print a failed comparison as (2, 2) instead of raw bytes. It is found
// because it stands in the same namespace as Config.
std::ostream& operator<<(std::ostream& out, const Config& config)
{
    return out << "(" << config.in << ", " << config.out << ")";
}

class AUProbe : public orvane::test::AUFactoryFixture {
protected:
    // Takes type, subtype, manufacturer, while the factory wants the manufacturer first. 3 and 9
    // are the progress position and total; they return unchanged in the host event checked further
    // down.
    std::vector<AUInfo> probe(uint32_t type, uint32_t subtype, uint32_t manufacturer)
    {
        std::vector<AUInfo> infos;
        factory->getAUInfos(manufacturer, type, subtype, infos, 3, 9);
        return infos;
    }

    void SetUp() override
    {
        AUFactoryFixture::SetUp();
        // Built before anything is installed: its own scan probes nothing.
        factory = std::make_unique<AUFactory>(false);
    }
    void TearDown() override
    {
        // The factory goes before the base fixture takes down what it was built on, the reverse of
        // the order in SetUp().
        factory.reset();
        AUFactoryFixture::TearDown();
    }

    std::unique_ptr<AUFactory> factory;
};

}  // namespace

TEST_F(AUProbe, ChannelListsYieldTheConfigurationsTheirRulesGive)
{
    components.install("WildcardChannels");
    const uint32_t fx = AUFactory::kTypeEffect, mu = AUFactory::kTypeMusicDevice;
    struct Case {
        const char* subtype;
        uint32_t type;
        std::vector<Config> expected;
        const char* why;
    };
    // Each subtype names one channel list. The walk tries its entries in turn, and if it yields
    // nothing the fallback looks at the list again. So w112 passes over (1, 1) and takes (2, 2),
    // while w1-1 ends in the fallback with (1, -1) as written. w004 gives (0, 4) for both types,
    // but by different ways: an instrument takes it in the walk, an effect in the fallback. w0-2
    // is the one that yields two configurations, and their order counts.
    const std::vector<Case> cases = {
        {"w-11", fx, {{2, 2}}, "(-1, -1) tries stereo"},
        {"w-12", fx, {{2, 2}}, "(-1, -2) tries stereo"},
        {"w-1f", fx, {}, "(-1, -1) refused, and no entry for the fallback"},
        {"w-10", fx, {}, "(-1, 0) gives nothing, also in the fallback"},
        {"w-21", fx, {{2, 2}}, "(-2, -1) tries stereo"},
        {"w-22", fx, {{-2, 2}}, "(-2, 2) only in the fallback, unchanged"},
        {"w-24", fx, {{-2, 4}}, "(-2, 4) only in the fallback, unchanged"},
        {"w-33", fx, {{2, 2}}, "(-3, -3) tries stereo"},
        {"w-32", fx, {}, "(-3, -2) gives nothing"},
        {"w0-1", mu, {{0, 2}}, "(0, -1) tries 0 in, 2 out"},
        {"w0-2", mu, {{0, 1}, {0, 2}}, "(0, -2) tries mono then stereo outputs"},
        {"w0-s", mu, {{0, 2}}, "(0, -2) where only stereo outputs are taken"},
        {"w004", mu, {{0, 4}}, "(0, 4) taken by an instrument"},
        {"w004", fx, {{0, 4}}, "(0, 4) not for an effect: the fallback takes it"},
        {"w1-1", fx, {{1, -1}}, "(1, -1) gives nothing in the walk; the fallback takes it"},
        {"w2-1", fx, {{2, 2}}, "(2, -1) tries stereo"},
        {"w022", fx, {{2, 2}}, "(2, 2) taken by an effect"},
        {"w022", mu, {{2, 2}}, "(2, 2) not for an instrument: the fallback takes it"},
        {"w112", fx, {{2, 2}}, "(1, 1) gives nothing, (2, 2) is taken"},
        {"wm12", fx, {{2, 2}}, "(-1, 2) yields, so (0, -2) is never walked"},
    };
    for (const Case& c : cases) {
        const std::vector<AUInfo> infos = probe(c.type, code(c.subtype), code("OrvW"));
        std::vector<Config> got;
        for (const AUInfo& info : infos) {
            got.push_back({info.numInputs, info.numOutputs});
            // True for each configuration when there are several, so both entries of w0-2 carry it
            // and single ones do not.
            EXPECT_EQ(info.multiConfig, c.expected.size() > 1) << c.subtype;
            EXPECT_EQ(info.uniqueID, info.subType);
            EXPECT_EQ(info.type, c.type);
            EXPECT_EQ(info.version, 0x10000);
            EXPECT_EQ(info.manufacturerName, "Orvane Wild");
            EXPECT_EQ(info.category, c.type == fx ? "AU Effects" : "AU Music Devices");
        }
        EXPECT_EQ(got, c.expected) << c.subtype << ": " << c.why;
    }
    const auto messages = log.messages('I');
    // Asks for a whole message equal to the text, so extra words before or after it would fail.
    auto has = [&](const std::string& text) { return std::find(messages.begin(), messages.end(), text) != messages.end(); };
    EXPECT_TRUE(has("about to load AU: OrvW - aufx - w112"));
    // Entries are logged with their index as they stand in the list, so the (1, 1) that yields
    // nothing appears as well.
    EXPECT_TRUE(has("infos[ 0] ins: 1 out: 1"));
    EXPECT_TRUE(has("infos[ 1] ins: 2 out: 2"));
    EXPECT_TRUE(has("w112 aufx by Orvane Wild begin"));
    EXPECT_TRUE(has("w112 aufx by Orvane Wild ok"));
}

TEST_F(AUProbe, ComponentsWithoutAChannelListAreProbedThroughTheirFormats)
{
    components.install("NoChannelList");
    const std::vector<AUInfo> synth = probe(AUFactory::kTypeMusicDevice, code("NoCs"), code("Orvn"));
    ASSERT_EQ(synth.size(), 1u);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces. The counts come from two steps: the input format
    // cannot be read, which leaves 0 inputs, and outputs still at 0 are forced to 2.
    EXPECT_EQ((Config{synth[0].numInputs, synth[0].numOutputs}), (Config{0, 2}));
    EXPECT_FALSE(synth[0].multiConfig);
    EXPECT_TRUE(log.contains('I', "not implemented for MusicDevice, take current streamformat"));
    EXPECT_TRUE(log.contains('E', "AudioUnitGetProperty input kAudioUnitProperty_StreamFormat failed"));
    EXPECT_TRUE(log.contains('E', "numOuts is still 0! forcing it to 2"));

    const std::vector<AUInfo> effect = probe(AUFactory::kTypeEffect, code("NoCe"), code("Orvn"));
    ASSERT_EQ(effect.size(), 1u);
    // With no list an effect is taken to accept equal counts on both sides, and comes out as
    // stereo.
    EXPECT_EQ((Config{effect[0].numInputs, effect[0].numOutputs}), (Config{2, 2}));
    EXPECT_TRUE(log.contains('I', "not implemented -> pairs of anything"));
}

TEST_F(AUProbe, TheHostHearsOfEachProbeBeforeTheComponentIsOpened)
{
    components.install("NullFactory");
    components.install("NoMakerName");
    // The instance cannot be created, so the list is empty and no closing ok is logged. The event
    // for this probe is still expected below, which shows that it is sent before the attempt.
    EXPECT_TRUE(probe(AUFactory::kTypeEffect, code("Null"), code("Orvn")).empty());
    EXPECT_TRUE(log.contains('E', "AudioComponentInstanceNew FAILED!!!"));
    EXPECT_FALSE(log.contains('I', "Null Factory by Orvane ok"));

    const std::vector<AUInfo> unnamed = probe(AUFactory::kTypeEffect, code("Nomk"), code("Orvn"));
    ASSERT_EQ(unnamed.size(), 1u);
    // Without a colon and blank the whole name counts as the maker and the plug-in's name stays
    // empty, so the host event has an empty text too.
    EXPECT_EQ(unnamed[0].manufacturerName, "NoMakerName");
    EXPECT_EQ(unnamed[0].name, "");

    // Not installed: only the first line tells of it.
    EXPECT_TRUE(probe(AUFactory::kTypeEffect, 0x80414243, 0x1F414243).empty());
    // The bytes 0x80 and 0x1F are not printable and become underscores, so both codes read _ABC.
    // This line comes before the lookup, and as nothing is found no third event follows.
    EXPECT_TRUE(log.contains('I', "about to load AU: _ABC - aufx - _ABC"));

    using orvane::test::ScanEvent;
    EXPECT_EQ(orvane::test::scanEvents(), (std::vector<ScanEvent>{{kOV_Host_PluginScan_Progress, 1, 3, 9, "Null Factory"},
                                                                {kOV_Host_PluginScan_Progress, 1, 3, 9, ""}}));
}

// The split needs a colon followed by a blank, so Maker:Big Synth stays whole, and just the first
// such pair counts, as in A: B: C. Semicolons and line breaks turn into blanks, since the cache
// and filter divide fields by semicolons and entries by lines.
TEST(AUProbeNames, NamesSplitAtTheFirstColonAndBlank)
{
    struct Case {
        const char* name;
        const char* maker;
        const char* plugIn;
    };
    for (const Case& c : {Case{"Maker: Big Synth", "Maker", "Big Synth"}, Case{"Maker:Big Synth", "Maker:Big Synth", ""},
                          Case{"A: B: C", "A", "B: C"}, Case{": x", "", "x"},
                          Case{"Ma;ker: Big\nSyn\rth", "Ma ker", "Big Syn th"}}) {
        const auto [maker, plugIn] = AUFactory::splitName(c.name);
        EXPECT_EQ(maker, c.maker) << c.name;
        EXPECT_EQ(plugIn, c.plugIn) << c.name;
    }
    // The four bytes are judged one by one: 0x80 and 0x1F become underscores, while the blank 0x20
    // and the tilde 0x7E, the two ends of the printable ASCII range, are kept.
    EXPECT_EQ(AUFactory::printableCode(0x80207E1F), "_ ~_");
}

TEST_F(AUProbe, ANameThatDoesNotConvertCountsAsEmpty)
{
    components.install("GainEffect", "Gain.component");
    // Four ways to fail: a name of over 300 characters, the byte 0xFF that UTF-8 does not use, a
    // lead byte with nothing after it, and an encoded surrogate.
    for (const std::string& name : {"Maker: " + std::string(300, 'x'), std::string("Maker: Ga\xffin"),
                                    std::string("Maker: \xc3"), std::string("Maker: \xed\xa0\x80")}) {
        components.setManifestText("Gain.component", 0, "name", name);
        const std::vector<AUInfo> infos = probe(AUFactory::kTypeEffect, code("Gain"), code("Orvn"));
        ASSERT_EQ(infos.size(), 1u);
        // A name that fails is replaced as a whole, even when its maker part is readable: the
        // maker and subtype codes stand in for both halves.
        EXPECT_EQ(infos[0].manufacturerName, "Orvn") << name;
        EXPECT_EQ(infos[0].name, "Gain") << name;
    }
    // Valid sequences of two and four bytes pass through unchanged, so the refusals above are not
    // a refusal of all text beyond ASCII.
    components.setManifestText("Gain.component", 0, "name", "Mak\xc3\xa9r: G\xf0\x9f\x8e\xb9");
    const std::vector<AUInfo> infos = probe(AUFactory::kTypeEffect, code("Gain"), code("Orvn"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].manufacturerName, "Mak\xc3\xa9r");
    EXPECT_EQ(infos[0].name, "G\xf0\x9f\x8e\xb9");
}
