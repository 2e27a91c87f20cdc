/*
 * Checks the component search on folders of .component bundles, from manifest text to the handles
 * that AudioComponentFindNext returns. A search that starts from null looks at the folders again,
 * and passing the last handle back continues it; findAll runs that loop and turns the handles into
 * comparable Found values. manifestOf and entryOf build plist text for the test that calls
 * readComponentManifest directly. AU_PATH is state of the whole process, so its value at the time
 * of a search decides what is found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audiounit/AudioComponent.h"
#include "platform/audiounit/ComponentManifest.h"
#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"

using namespace orvane::platform;
using orvane::test::ScopedComponentFolder;
using orvane::test::ScopedLog;

namespace {

// One component in readable form. The defaulted comparison covers the four texts, and the stream
// operator below lets a failed EXPECT_EQ print them.
struct Found {
    std::string type, subtype, manufacturer, name;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found)
{
    return out << found.type << "/" << found.subtype << "/" << found.manufacturer << " " << found.name;
}

// Collects what a search from the start yields, in search order. A code of 0 matches any value, so
// findAll(0) lists every component found. Each handle is fed back with the same description to get
// the next one.
std::vector<Found> findAll(OSType type, OSType subtype = 0, OSType manufacturer = 0)
{
    std::vector<Found> found;
    AudioComponentDescription wanted{type, subtype, manufacturer, 0, 0};
    for (AudioComponent c = AudioComponentFindNext(nullptr, &wanted); c != nullptr; c = AudioComponentFindNext(c, &wanted)) {
        AudioComponentDescription d{};
        EXPECT_EQ(AudioComponentGetDescription(c, &d), noErr);
        std::string name;
        AudioComponentCopyName(c, name);
        found.push_back({UTCreateStringForOSType(d.componentType), UTCreateStringForOSType(d.componentSubType),
                         UTCreateStringForOSType(d.componentManufacturer), name});
    }
    return found;
}

// Whether any file of the folder is mapped into this process.
bool anyCodeMappedFrom(const std::string& folder)
{
    // A line of the maps file ends with the path of the mapped file, if there is one, so looking
    // for the folder's path in it covers files at any depth below.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(folder) != std::string::npos)
            return true;
    return false;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string manifestOf(const std::string& entries)
{
    // The entries go in as raw XML without escaping, so callers pass finished elements. This lets
    // a case slip in something that is no dict, such as a bare string.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>AudioComponents</key><array>" +
           entries + "</array></dict></plist>";
}

std::string entryOf(const std::string& type, const std::string& subtype, const std::string& extra = {})
{
    return "<dict><key>type</key><string>" + type + "</string><key>subtype</key><string>" + subtype +
           "</string><key>manufacturer</key><string>Test</string><key>name</key><string>T: " + subtype +
           "</string><key>version</key><integer>3</integer>" + extra + "</dict>";
}

}  // namespace

TEST(ComponentRegistryTest, FindsTheComponentsOfAFolderTreeByDescriptionWithoutLoadingCode)
{
    ScopedLog log;
    ScopedComponentFolder folder;
    folder.install("SineSynth");
    folder.install("GainEffect");
    folder.install("MidiGate");
    folder.install("NoChannelList");
    folder.install("Malformed");
    folder.install("NoMakerName");

    // The results do not follow the order of the install calls: SineSynth went in first but comes
    // second here.
    EXPECT_EQ(findAll(kAudioUnitType_MusicDevice),
              (std::vector<Found>{{"aumu", "NoCs", "Orvn", "Orvane: No Channels Synth"},
                                  {"aumu", "Sine", "Orvn", "Orvane: Sine Synth"}}));
    EXPECT_EQ(findAll(kAudioUnitType_Effect),
              (std::vector<Found>{{"aufx", "Gain", "Orvn", "Orvane: Gain Effect"},
                                  {"aufx", "NoCe", "Orvn", "Orvane: No Channels Effect"},
                                  {"aufx", "Nomk", "Orvn", "NoMakerName"}}));
    EXPECT_EQ(findAll(kAudioUnitType_MusicEffect), (std::vector<Found>{{"aumf", "Gate", "Orvn", "Orvane: MIDI Gate"}}));
    EXPECT_EQ(findAll(kAudioUnitType_Effect, OV_FOUR_CC('N', 'o', 'C', 'e'), OV_FOUR_CC('O', 'r', 'v', 'n')).size(), 1u);
    EXPECT_TRUE(findAll(kAudioUnitType_Effect, 0, OV_FOUR_CC('N', 'o', 'n', 'e')).empty());
    EXPECT_TRUE(log.contains('E', "AU component manifest refused: " + folder.path() + "/Malformed.component"));
    // A bundle without a manifest is told of once, however often the folders are searched.
    std::filesystem::create_directories(folder.path() + "/Empty.component/Contents");
    // Empty.component was created after the searches above, so it takes two more to show that the
    // second stays silent. Malformed.component was there for the earlier searches too and must
    // still have a single line.
    findAll(0);
    findAll(0);
    const auto errors = log.messages('E');
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "AU component without Contents/Info.plist: " + folder.path() + "/Empty.component"),
              1);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& line) { return line.find("Malformed.component") != std::string::npos; }),
              1);
    EXPECT_FALSE(anyCodeMappedFrom(folder.path()));

    AudioComponentDescription any{};
    AudioComponent sine = AudioComponentFindNext(nullptr, &any);
    uint32_t version = 0;
    ASSERT_NE(sine, nullptr);
    EXPECT_EQ(AudioComponentGetVersion(sine, &version), noErr);
    EXPECT_EQ(version, 0x10000u);
}

TEST(ComponentRegistryTest, ComponentFoldersComeFromAUPathOrTheThreeDomains)
{
    orvane::test::ScopedHome home;
    unsetenv("AU_PATH");
    EXPECT_EQ(componentFolders(), (std::vector<std::string>{home.home() + "/.au", "/usr/local/lib/au", "/usr/lib/au"}));
    // Empty parts are dropped: "/a::/b:" splits into /a, nothing, /b and nothing, and two folders
    // remain.
    setenv("AU_PATH", "/a::/b:", 1);
    EXPECT_EQ(componentFolders(), (std::vector<std::string>{"/a", "/b"}));
    // Cleared again so that /a and /b do not leak into later tests of the same process.
    unsetenv("AU_PATH");
}

TEST(ComponentRegistryTest, EachBundleIsReadOnceByItsRealPathAndOnlyFoldersNamedComponentCount)
{
    ScopedComponentFolder folder;
    folder.install("GainEffect");
    // Both names lead to one real folder, so one component results. It is reported under the
    // link's name, Alias.component, not under the resolved path.
    std::filesystem::create_directory_symlink(folder.path() + "/GainEffect.component",
                                              folder.path() + "/Alias.component");
    // A file named like a bundle, and a bundle folder outside the folders' first level.
    writeFile(folder.path() + "/File.component", "not a folder");
    std::filesystem::create_directories(folder.path() + "/nested");
    std::filesystem::copy(orvane::test::testComponentBundle("SineSynth"), folder.path() + "/nested/SineSynth.component",
                          std::filesystem::copy_options::recursive);
    const std::string second = folder.path() + "/../second";
    std::filesystem::create_directories(second);
    // The second AU_PATH folder is a link to the first, so the same bundles are met again by
    // another path and must add nothing.
    std::filesystem::create_directory_symlink(folder.path(), second + "/again");
    setenv("AU_PATH", (folder.path() + ":" + second + "/again").c_str(), 1);

    AudioComponentDescription any{};
    std::vector<std::string> bundles;
    for (AudioComponent c = AudioComponentFindNext(nullptr, &any); c != nullptr; c = AudioComponentFindNext(c, &any))
        bundles.push_back(std::filesystem::path(AudioComponentBundlePath(c)).filename());
    EXPECT_EQ(bundles, (std::vector<std::string>{"Alias.component"}));
}

TEST(ComponentRegistryTest, ASearchFromTheStartSeesInstallsRemovalsAndChangedManifests)
{
    ScopedComponentFolder folder;
    folder.install("GainEffect");
    AudioComponentDescription any{};
    AudioComponent first = AudioComponentFindNext(nullptr, &any);
    ASSERT_NE(first, nullptr);

    folder.install("SineSynth");
    folder.setManifestInteger("GainEffect.component", 0, "version", 7);
    EXPECT_EQ(findAll(0).size(), 2u);
    // GainEffect comes first again, but through a new handle that carries the changed manifest;
    // the handle in first was made before the change.
    AudioComponent changed = AudioComponentFindNext(nullptr, &any);
    uint32_t version = 0;
    ASSERT_EQ(AudioComponentGetVersion(changed, &version), noErr);
    EXPECT_EQ(version, 7u);
    // The old handle still answers with what it was read as, and continues no search.
    ASSERT_EQ(AudioComponentGetVersion(first, &version), noErr);
    EXPECT_EQ(version, 0x10000u);
    // Null here means that a loop holding an old handle ends early, and its caller has to start
    // again from null to see the new list.
    EXPECT_EQ(AudioComponentFindNext(first, &any), nullptr);

    folder.uninstall("GainEffect.component");
    EXPECT_EQ(findAll(0), (std::vector<Found>{{"aumu", "Sine", "Orvn", "Orvane: Sine Synth"}}));
}

TEST(ComponentRegistryTest, ManifestsAreCheckedBeforeAnyEntryIsTaken)
{
    ScopedLog log;
    orvane::test::ScratchDir dir;
    std::vector<ComponentEntry> entries;
    std::vector<std::string> skipped;
    std::string error;
    struct Case {
        const char* what;
        std::string manifest;
        bool accepted;
        std::size_t entries;
        std::size_t skipped;
    };
    std::string thousandAndOne, thousand;
    // Entries 0 to 999 go to thousand and the last one, i = 1000, to thousandAndOne. The line
    // after the loop puts the thousand in front, giving 1001, so the two texts test the limit from
    // both sides.
    for (int i = 0; i < 1001; ++i)
        (i < 1000 ? thousand : thousandAndOne) += entryOf("aufx", "Many");
    thousandAndOne = thousand + thousandAndOne;
    // A bad entry is skipped and the rest kept, while a fault of the whole manifest refuses it
    // with no entries. In the second case "Abc" has three characters, "aufxx" has five and the
    // bare string is no dict: three skipped, one kept. The thousand identical entries are counted
    // one by one, so duplicates are not merged at this stage. The last case exceeds 1 MiB because
    // its padding alone is 1 << 20 characters.
    const std::vector<Case> cases = {
        {"codes as texts and numbers", manifestOf(entryOf("aufx", "Abcd") +
                                                  "<dict><key>type</key><integer>1635083896</integer><key>subtype</key>"
                                                  "<integer>1</integer><key>manufacturer</key><integer>2</integer></dict>"),
         true, 2, 0},
        {"codes of the wrong length or type", manifestOf(entryOf("aufx", "Abc") + entryOf("aufxx", "Abcd") +
                                                         entryOf("aufx", "Good") + "<string>x</string>"),
         true, 1, 3},
        {"a code of 0, which would match any component",
         manifestOf("<dict><key>type</key><string>aufx</string><key>subtype</key><integer>0</integer><key>manufacturer"
                    "</key><string>Test</string></dict>" + entryOf("aufx", "Good")),
         true, 1, 1},
        {"no AudioComponents array", "<plist version=\"1.0\"><dict><key>AudioComponents</key><dict/></dict></plist>",
         false, 0, 0},
        {"no property list", "AudioComponents", false, 0, 0},
        {"1000 components", manifestOf(thousand), true, 1000, 0},
        {"1001 components", manifestOf(thousandAndOne), false, 0, 0},
        {"over 1 MiB", manifestOf(entryOf("aufx", "Big", "<key>pad</key><string>" + std::string(1 << 20, 'x') + "</string>")),
         false, 0, 0},
    };
    for (const Case& c : cases) {
        // The description of the case doubles as the folder name, so it must not contain a slash.
        // The first one is used again below to read its manifest back.
        const std::string bundle = dir.path() + "/" + c.what + ".component";
        writeFile(bundle + "/Contents/Info.plist", c.manifest);
        entries.clear();
        skipped.clear();
        error.clear();
        EXPECT_EQ(readComponentManifest(bundle, entries, error, skipped), c.accepted) << c.what << ": " << error;
        EXPECT_EQ(entries.size(), c.entries) << c.what;
        EXPECT_EQ(skipped.size(), c.skipped) << c.what;
        EXPECT_EQ(error.empty(), c.accepted) << c.what;
    }
    entries.clear();
    ASSERT_TRUE(readComponentManifest(dir.path() + "/codes as texts and numbers.component", entries, error, skipped));
    EXPECT_EQ(entries[0].description.componentSubType, OV_FOUR_CC('A', 'b', 'c', 'd'));
    EXPECT_TRUE(entries[0].hasName && entries[0].hasVersion);
    // 1635083896 is 0x61756678, the bytes of "aufx", so the number and the text name the same
    // type.
    EXPECT_EQ(entries[1].description.componentType, kAudioUnitType_Effect);
    EXPECT_FALSE(entries[1].hasName || entries[1].hasVersion);
}

TEST(ComponentRegistryTest, CodesReadAsTextMostSignificantByteFirst)
{
    EXPECT_EQ(UTCreateStringForOSType(OV_FOUR_CC('a', 'u', 'm', 'u')), "aumu");
    // A zero byte is left out instead of ending the text.
    EXPECT_EQ(UTCreateStringForOSType(OV_FOUR_CC('a', 0, 'b', 'c')), "abc");
    // The byte 0xE9 is read as Latin-1 and comes out as two UTF-8 bytes. The literal is split
    // because "abc" would otherwise be taken as more digits of the hex escape.
    EXPECT_EQ(UTCreateStringForOSType(OV_FOUR_CC('\xE9', 'a', 'b', 'c')), "\xC3\xA9" "abc");
    uint32_t code = 0;
    EXPECT_TRUE(fourCharCode("Orvn", code));
    EXPECT_EQ(code, 0x4F72766Eu);
    EXPECT_FALSE(fourCharCode("Orv", code));
}

TEST(ComponentRegistryTest, AComponentInstalledTwiceIsTheFirstOneInSearchOrder)
{
    ScopedLog log;
    ScopedComponentFolder user, system;
    user.install("GainEffect");
    system.install("GainEffect");
    // A different version number tells the two copies apart: the 0x10000 expected at the end can
    // only be the user folder's copy.
    system.setManifestInteger("GainEffect.component", 0, "version", 9);
    system.install("SineSynth");
    // The order in AU_PATH decides which copy wins, and user comes first. Just the duplicate is
    // left out; SineSynth from the same system folder stays.
    setenv("AU_PATH", (user.path() + ":" + system.path()).c_str(), 1);
    AudioComponentDescription any{};
    std::vector<std::string> from;
    for (AudioComponent c = AudioComponentFindNext(nullptr, &any); c != nullptr; c = AudioComponentFindNext(c, &any))
        from.push_back(AudioComponentBundlePath(c));
    EXPECT_EQ(from, (std::vector<std::string>{user.path() + "/GainEffect.component",
                                              system.path() + "/SineSynth.component"}));
    AudioComponentDescription gain{kAudioUnitType_Effect, OV_FOUR_CC('G', 'a', 'i', 'n'), 0, 0, 0};
    uint32_t version = 0;
    ASSERT_EQ(AudioComponentGetVersion(AudioComponentFindNext(nullptr, &gain), &version), noErr);
    EXPECT_EQ(version, 0x10000u);
    EXPECT_TRUE(log.contains('I', "AU component in " + system.path() + "/GainEffect.component left out: " +
                                      user.path() + "/GainEffect.component has the same type, subtype and manufacturer"));
}
