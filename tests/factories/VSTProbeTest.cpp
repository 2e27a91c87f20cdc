/*
 * Probes single plug-ins with probeVSTBundle and checks the records, the log lines and the
 * references left in VSTDLLCache. Most plug-ins are test libraries installed into a scratch
 * folder, and the words in their file names, such as "synth", "noname" or "id1001", go with the
 * behaviour each test expects. The fixture puts that folder into VST_PATH before a test runs and
 * deletes the cache instance after it. The log grows through a whole test, so counts of its lines
 * depend on when the lines were copied. The last test uses installed third-party plug-ins and
 * works without the fixture.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/VSTDLLCache.h"
#include "factories/VSTFactory.h"
#include "factories/VSTProbe.h"
#include "modules/VSTModule.h"
#include "support/ScopedEnv.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTSweep.h"

using namespace orvane;
using orvane::test::installTestVST;
using orvane::test::ScopedEnv;
using orvane::test::ScopedLog;
using orvane::test::ScratchDir;
using orvane::test::TestVSTEntry;

namespace {

// The first five arguments are all strings in the order VSTInfo takes them, so a swap of, say,
// fileName and name would still compile.
VSTInfo record(const std::string& dll, const std::string& fileName, const std::string& name, const std::string& vendor,
               const std::string& subFolder, int32_t id, bool synth)
{
    return VSTInfo{dll, fileName, name, vendor, subFolder, id, synth};
}

// Compares whole lines; a line that merely contains the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A VST_PATH tree of test plug-ins in a scratch folder, and the log.
class VSTProbeTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so _dir must stay declared before
    // _vstPath, which takes its path.
    VSTProbeTest() : _vstPath("VST_PATH", _dir.path()) { resetScanningVariables(); }
    // Runs before the members are destroyed. The cache instance goes with the test, so a reference
    // left by a throwing plug-in is not carried into the next one.
    ~VSTProbeTest() override { VSTDLLCache::deleteInstance(); }

    std::string install(const std::string& relative, TestVSTEntry entry = TestVSTEntry::Both)
    {
        return installTestVST(_dir.path(), relative, entry);
    }
    // Starts from an empty list, so the result holds the records of this probe alone. An exception
    // from the probe passes through to the test.
    std::vector<VSTInfo> probe(const std::string& path)
    {
        std::vector<VSTInfo> infos;
        probeVSTBundle(path, infos);
        return infos;
    }
    const std::string& root() const { return _dir.path(); }

    ScratchDir _dir;
    ScopedEnv _vstPath;
    ScopedLog _log;
};

}  // namespace

TEST_F(VSTProbeTest, RecordsOfOrdinaryPlugins)
{
    const std::string synth = install("Synth-synth-id1001.so");
    install("Brand/Fx/Delay-id1002.vst/Contents/x86_64-linux/Delay-id1002.so");
    // A bundle is probed by its folder, while install is given the path of the executable inside
    // it, so the folder's path is put together here.
    const std::string delay = root() + "/Brand/Fx/Delay-id1002.vst";
    const std::string legacy = install("Old-synth-id1003.so", TestVSTEntry::MainOnly);
    const std::string noName = install("Quiet-noname-novendor-id1004.so");
    const std::string nothing = install("Bare-noname-noproduct-id1005.so");
    const std::string odd = install("Odd-oddnames-id1006.so");
    const std::string vendor = "Orvane Tests";

    struct Case {
        std::string path;
        std::vector<VSTInfo> records;
    };
    // The fallbacks show in two rows. Without a name the product text is used, and without a
    // vendor "Unknown vendor". With neither name nor product the name stays empty and the file
    // name is not put in its place. The double space and the trailing space in the odd row are
    // part of the expected texts.
    const Case cases[] = {
        {synth, {record(synth, "Synth-synth-id1001", "Synth-synth-id1001", vendor, "", 1001, true)}},
        {delay, {record(delay, "Delay-id1002", "Delay-id1002", vendor, "Brand/Fx", 1002, false)}},
        {legacy, {record(legacy, "Old-synth-id1003", "Old-synth-id1003", vendor, "", 1003, true)}},
        {noName,
         {record(noName, "Quiet-noname-novendor-id1004", "Orvane Test Plug-in", "Unknown vendor", "", 1004, false)}},
        {nothing, {record(nothing, "Bare-noname-noproduct-id1005", "", vendor, "", 1005, false)}},
        {odd, {record(odd, "Odd-oddnames-id1006", "Odd Name  Here", "Vendor Inc ", "", 1006, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(probe(c.path), c.records);
        // Closed, and the reference given back; the code stays loaded.
        EXPECT_EQ(VSTDLLCache::getInstance()->referenceCount(c.path), 0);
    }
    // A copy taken before the extra probe further down, so the counts cover the six cases: five
    // with the ordinary entry point and one, the MainOnly plug-in, through main.
    const std::vector<std::string> info = _log.messages('I');
    EXPECT_TRUE(contains(info, synth));
    EXPECT_EQ(std::count(info.begin(), info.end(), " is a VST 2.4 "), 5);
    EXPECT_EQ(std::count(info.begin(), info.end(), " is main_macho"), 1);
    // The id stands in the row twice, first in hexadecimal: 3e9 is 3*256 + 14*16 + 9 = 1001.
    EXPECT_TRUE(
        contains(info, synth + ",3e9,1001,Orvane Tests,Synth-synth-id1001,Orvane Test Plug-in,3,0,2,1,1,0,0,1,1"));
    EXPECT_TRUE(_log.messages('E').empty());

    // Starts with one blank record, so a probe that appends gives 2 and one that clears the list
    // would give 1.
    std::vector<VSTInfo> kept{VSTInfo{}};
    probeVSTBundle(synth, kept);
    EXPECT_EQ(kept.size(), 2u);  // earlier records stay
}

TEST_F(VSTProbeTest, TextsThatFillTheirBuffersAreCut)
{
    const std::string plain = install("Long-longnames-id2001.so");
    const std::vector<VSTInfo> records = probe(plain);
    ASSERT_EQ(records.size(), 1u);
    // 511 and 127 are one less than 512 and 128, which leaves room for the terminating zero. The
    // names a shell gives for its sub-plug-ins have the shorter limit.
    EXPECT_EQ(records[0].name, std::string(511, 'L'));
    EXPECT_EQ(records[0].vendor, std::string(511, 'L'));

    const std::string shell = install("LongShell-shell-longnames.so");
    const std::vector<VSTInfo> subs = probe(shell);
    ASSERT_EQ(subs.size(), 3u);
    for (const VSTInfo& sub : subs)
        EXPECT_EQ(sub.name, std::string(127, 'S'));
}

TEST_F(VSTProbeTest, ShellIdentities)
{
    const std::string listed = install("Bag-shell.so");
    const std::string blank = install("Blank-shellblank.so");
    const std::string empty = install("Empty-shellempty.so");
    const std::string repeating = install("Again-shellrepeat.so");
    const std::string twice = install("Twice-shelltwice.so");
    const std::string vendor = "Orvane Tests";

    // Ascending signed id order whatever order the shell used; its own id gives no record.
    EXPECT_EQ(probe(listed), (std::vector<VSTInfo>{
                                 record(listed, "Bag-shell", "Shell Sub Negative", vendor, "", -5, false),
                                 record(listed, "Bag-shell", "Shell Sub B", vendor, "", 200, false),
                                 record(listed, "Bag-shell", "Shell Sub C", vendor, "", 300, false),
                             }));
    EXPECT_EQ(probe(blank),
              (std::vector<VSTInfo>{record(blank, "Blank-shellblank", "Shell Sub Named", vendor, "", 401, false)}));
    EXPECT_TRUE(probe(empty).empty());
    EXPECT_EQ(VSTDLLCache::getInstance()->referenceCount(empty), 0);  // opened, closed, released as usual
    // An id announced again keeps its later name, and the list reads on to the 0.
    EXPECT_EQ(probe(twice), (std::vector<VSTInfo>{
                                record(twice, "Twice-shelltwice", "Shell Sub A", vendor, "", 100, false),
                                record(twice, "Twice-shelltwice", "Shell Sub B", vendor, "", 200, false),
                                record(twice, "Twice-shelltwice", "Shell Sub C Again", vendor, "", 300, false),
                            }));
    EXPECT_TRUE(_log.messages('E').empty());
    // Repeats without an end stop at the bound of answers.
    EXPECT_EQ(probe(repeating).size(), 3u);
    EXPECT_TRUE(contains(_log.messages('E'), "shell plug-in gave 10000 answers without an end; its list ends here"));
    // Copied before the endless shell is probed, so the count of 5 stands for listed, blank,
    // empty, twice and repeating.
    const std::vector<std::string> info = _log.messages('I');
    EXPECT_EQ(std::count(info.begin(), info.end(), "is a shell plug-in"), 5);
    EXPECT_TRUE(contains(info, "sub-plug: Shell Sub Negative"));
    EXPECT_TRUE(contains(info, "sub-plug: "));  // the blank one is logged, then skipped

    const std::string endless = install("Endless-shellendless.so");
    const std::vector<VSTInfo> many = probe(endless);
    // Here each answer brings a new id, so the bound of 10000 answers gives 10000 records, and in
    // ascending order the last has id 10000. The error line is then in the log twice, once from
    // the repeating shell and once from this one.
    EXPECT_EQ(many.size(), 10000u);
    EXPECT_EQ(many.back().uniqueID, 10000);
    const std::vector<std::string> errors = _log.messages('E');
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "shell plug-in gave 10000 answers without an end; its list ends here"),
              2);
}

TEST_F(VSTProbeTest, PathsThatGiveNoRecord)
{
    std::ofstream(root() + "/readme.txt") << "text";
    std::ofstream(root() + "/Broken.so") << "not a library";
    struct Case {
        std::string path;
        std::string error;  // the E line (a prefix of it)
        bool entryLine;     // " is main_macho" written
    };
    // Each case stops at a different point: no bundle, no loadable library, no entry point, or an
    // unusable effect. In the entry point case the " is main_macho" line is written although the
    // library has no main either.
    const Case cases[] = {
        {root() + "/readme.txt", "Couldn't create bundle", false},
        {root() + "/Missing.so", "Couldn't create bundle", false},
        {root() + "/Broken.so", "Couldn't load bundle: " + root() + "/Broken.so", false},
        {install("Nothing.so", TestVSTEntry::None), "Couldn't find entry point in bundle", true},
        {install("Null-nulleffect.so"), "couldn't get effect from entry point", false},
        {install("Magic-badmagic.so"), "effect magic is wrong", false},
        {install("Bare-nodispatcher.so"), "effect has no dispatcher", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The log keeps the lines of earlier cases, so both counts are taken first and the checks
        // look at what this probe added.
        const size_t errorsBefore = _log.messages('E').size();
        const size_t infoBefore = _log.messages('I').size();
        EXPECT_TRUE(probe(c.path).empty());
        const std::vector<std::string> errors = _log.messages('E');
        // Must be an ASSERT: it guarantees a last element for the back() call below.
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        EXPECT_EQ(errors.back().compare(0, c.error.size(), c.error), 0) << errors.back();
        const std::vector<std::string> info = _log.messages('I');
        EXPECT_EQ(std::find(info.begin() + infoBefore, info.end(), " is main_macho") != info.end(), c.entryLine);
        EXPECT_EQ(VSTDLLCache::getInstance()->referenceCount(c.path), 0);
    }
}

TEST_F(VSTProbeTest, PluginThatThrowsIsReportedAndLeftAlone)
{
    struct Case {
        std::string path;
        const char* message;
        int references;  // left after the fault
    };
    // The space at the end belongs to the message; in the factory's report it makes the double
    // space before "in:". In both cases one reference stays in the cache, where an ordinary probe
    // ends at 0.
    const Case cases[] = {
        {install("Open-throwopen.so"), "caused an error while trying to access its infos ", 1},
        {install("Close-throwclose.so"), "caused an error while unloading ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<VSTInfo> infos;
        // Caught by hand and not with EXPECT_THROW, because the text of the exception is checked
        // too.
        try {
            probeVSTBundle(c.path, infos);
            ADD_FAILURE() << "no exception";
        } catch (const VSTLoadingException& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // Holds for the plug-in that throws on closing as well: no record is delivered when the
        // probe fails at its last step.
        EXPECT_TRUE(infos.empty());
        EXPECT_EQ(VSTDLLCache::getInstance()->referenceCount(c.path), c.references);
    }
}

TEST_F(VSTProbeTest, PluginThatAbortsTakesTheProcessDown)
{
    const std::string path = install("Crash-abort.so");
    // EXPECT_DEATH runs the probe in a child process, so the abort ends that child and the test
    // goes on.
    EXPECT_DEATH(probe(path), "");
}

TEST_F(VSTProbeTest, PluginAskingTheHostWhileProbedIsNotReady)
{
    const std::string path = install("Asks-callbacks-id3001.so");
    ASSERT_EQ(probe(path).size(), 1u);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so this also shows that
    // the code stays loaded after the probe.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto query = reinterpret_cast<testvst::SweepQuery>(dlsym(library, testvst::kSweepQueryName));
    // Gives back just the reference taken by the dlopen above. The library stays loaded from the
    // probe, so the function found in it can still be called below.
    dlclose(library);
    ASSERT_NE(query, nullptr);
    // The plug-in asked its questions at two moments, in its entry point and when it was opened,
    // and the answers of each are kept apart.
    for (int moment : {testvst::kSweepAtEntry, testvst::kSweepAtOpen}) {
        SCOPED_TRACE(moment);
        const testvst::TestVSTSweep* sweep = query(moment);
        EXPECT_EQ(sweep->runs, 1);
        EXPECT_FALSE(sweep->wasReady);
        EXPECT_EQ(sweep->answers[audioMasterCurrentId], 0);  // a scan names no id
        EXPECT_EQ(sweep->answers[audioMasterVersion], 2400);
        EXPECT_STREQ(sweep->vendor, "Orvane Inc.");
    }
    // The path is still set after the probe has returned; it is not cleared at the end.
    EXPECT_EQ(currentlyLoadingPath(), path);
}

// Real third-party plug-ins (Debian's dpf-plugins-vst, dragonfly-reverb-vst
// and zynaddsubfx-vst), which export only "main", answered as they report
// themselves.
TEST(VSTProbeDebian, RecordsAsThePluginsReportThem)
{
    ScopedLog log;
    struct Case {
        std::string path;
        std::string name, vendor;
        int32_t id;
        bool synth;
        std::string row;  // the identity row after the path: ids, vendor, name, product, counts, truths
    };
    // The id opens each row in hexadecimal: 444b7273 is 1145795187. Texts are not quoted, so a
    // vendor such as "Martin Eastwood, falkTX" brings its own comma, and a row cannot be split at
    // commas.
    const Case cases[] = {
        {"/usr/lib/vst/Kars-vst.so", "Kars", "falkTX", 1145795187, true,
         "444b7273,1145795187,falkTX,Kars,Kars,3,0,1,1,1,0,0,0,1"},
        {"/usr/lib/vst/MVerb-vst.so", "MVerb", "Martin Eastwood, falkTX", 1297511010, false,
         "4d567262,1297511010,Martin Eastwood, falkTX,MVerb,MVerb,9,2,2,0,0,0,0,0,1"},
        {"/usr/lib/vst/3BandEQ-vst.so", "3 Band EQ", "DISTRHO", 1144210769, false,
         "44334551,1144210769,DISTRHO,3 Band EQ,3BandEQ,6,2,2,0,0,0,0,0,1"},
        {"/usr/lib/vst/ProM.vst", "ProM", "DISTRHO", 1146122829, false,
         "4450724d,1146122829,DISTRHO,ProM,ProM,0,2,2,0,0,0,0,0,1"},
        {"/usr/lib/vst/ZynAddSubFX.so", "ZynAddSubFX", "ZynAddSubFX Team", 1514230598, true,
         "5a415346,1514230598,ZynAddSubFX Team,ZynAddSubFX,ZynAddSubFX,10,0,2,1,1,0,0,0,1"},
        {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "Dragonfly Room Reverb", "Michael Willis", 1684435506, false,
         "64667232,1684435506,Michael Willis,Dragonfly Room Reverb,Dragonfly Room Reverb,11,2,2,0,0,0,0,0,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // GTEST_SKIP returns from the whole test, so the first plug-in that is not installed also
        // leaves out the cases after it and the final check for errors.
        if (!std::filesystem::exists(c.path))
            GTEST_SKIP() << c.path << " is not installed";
        std::vector<VSTInfo> infos;
        probeVSTBundle(c.path, infos);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].name, c.name);
        EXPECT_EQ(infos[0].vendor, c.vendor);
        EXPECT_EQ(infos[0].uniqueID, c.id);
        EXPECT_EQ(infos[0].isSynth, c.synth);
        EXPECT_EQ(infos[0].subFolder, "");
        // The logged line is the probed path, a comma and the row, compared as a whole.
        EXPECT_TRUE(contains(log.messages('I'), c.path + "," + c.row));
    }
    EXPECT_TRUE(log.messages('E').empty());
}
