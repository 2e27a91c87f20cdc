/*
 * Tests the building blocks of a plug-in scan without real plug-ins: reading and writing record
 * files, the crash guard kept in such a file, the scan loop and the lock on the scan folder.
 * NameFormat treats a line of text as a record, and TestScanFormat notes the calls the loop makes
 * on it in a journal, so their order can be compared as a list of strings. Host callbacks are
 * collected in g_events, which is shared and cleared before each test of the loop. Where a process
 * has to crash or meet a file-size limit, the test forks and then examines the files the child
 * left.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneEngineManager.h"
#include "factories/CrashGuard.h"
#include "factories/PluginScan.h"
#include "factories/ScanFolderLock.h"
#include "factories/ScanRecordFile.h"
#include "support/HeldScanLock.h"
#include "support/LastError.h"
#include "support/PluginFolder.h"
#include "support/ScopedLog.h"
#include "support/WaitFor.h"

namespace orvane::scan {
namespace {

using test::fileText;

void writeFile(const std::string& path, const std::string& text) { test::writeFileText(path, text); }

// Keeps over-long lines in the result too, with their flag, so that a test can check how they were
// cut.
std::vector<RecordLine> allLines(const std::string& path)
{
    std::vector<RecordLine> lines;
    readLines(path, [&](const RecordLine& line) { lines.push_back(line); });
    return lines;
}

TEST(ScanRecordFile, ReadsEveryLineAndMarksOverLongOnes)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/records";
    EXPECT_EQ(readLines(path, [](const RecordLine&) {}), ReadOutcome::Missing);
    // A folder exists but has no lines to read, which must be told apart from a missing file.
    EXPECT_EQ(readLines(dir.path(), [](const RecordLine&) {}), ReadOutcome::Unreadable);

    // Ten bytes over the bound: the text is cut to kMaxLineBytes and flagged, and the remainder is
    // dropped up to the line feed. The next line read is therefore "after" and not the ten
    // leftover bytes.
    const std::string longLine(kMaxLineBytes + 10, 'x');
    writeFile(path, "a;b\n\n" + longLine + "\nafter\nlast without feed");
    std::vector<RecordLine> lines = allLines(path);
    // The empty second line counts, and so does the last one without a line feed. The assert also
    // protects the indexes below.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "a;b");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_TRUE(lines[2].overLong);
    EXPECT_EQ(lines[2].text.size(), kMaxLineBytes);
    EXPECT_FALSE(lines[3].overLong);
    EXPECT_EQ(lines[3].text, "after");
    EXPECT_EQ(lines[4].text, "last without feed");

    // An empty file counts as read and yields no line, not one empty line.
    writeFile(path, "");
    EXPECT_EQ(readLines(path, [](const RecordLine&) {}), ReadOutcome::Read);
    EXPECT_TRUE(allLines(path).empty());
}

TEST(ScanRecordFile, WriterRewritesAppendsAndRefusesLineBreaks)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/records";
    {
        // Append mode creates the file when it is missing, and writeLine adds the line feed
        // itself.
        RecordWriter writer(path, RecordWriter::Mode::Append);
        EXPECT_TRUE(writer.writeLine("one"));
        // A text with a line break would read back as two records, so it is refused whole; nothing
        // of it reaches the file, as the comparison below shows.
        EXPECT_FALSE(writer.writeLine("two\nthree"));
        EXPECT_FALSE(writer.writeLine("cr\r"));
    }
    // The writer is a temporary and is destroyed at the end of this statement, so the file is
    // complete before it is read.
    RecordWriter(path, RecordWriter::Mode::Append).writeLine("four");
    EXPECT_EQ(fileText(path), "one\nfour\n");
    {
        // A rewrite shows nothing of itself until it is complete.
        RecordWriter writer(path, RecordWriter::Mode::Rewrite);
        // The new content takes the place of the old when the writer is destroyed, so inside this
        // scope the file still holds the two earlier lines.
        writer.writeLine("five");
        EXPECT_EQ(fileText(path), "one\nfour\n");
    }
    EXPECT_EQ(fileText(path), "five\n");
    EXPECT_FALSE(fileExists(path + ".new"));
    EXPECT_FALSE(RecordWriter("", RecordWriter::Mode::Append).isOpen());
    // A missing folder is not created; the writer just stays closed.
    EXPECT_FALSE(RecordWriter(dir.path() + "/missing/records", RecordWriter::Mode::Rewrite).isOpen());
}

// A rewrite that cannot be written whole (here: the file-size limit of a full disk) leaves the
// old file as it was.
TEST(ScanRecordFile, AFailedRewriteKeepsTheOldFile)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/records";
    writeFile(path, "old line\n");
    // The limit is set in a child because it applies to a whole process, and a lowered hard limit
    // cannot be raised again without privileges.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that the writer has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 200 characters do not fit into 64 bytes. The temporary writer is destroyed before _exit,
        // so its attempt to finish the rewrite runs under the limit.
        RecordWriter(path, RecordWriter::Mode::Rewrite).writeLine(std::string(200, 'x'));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(fileText(path), "old line\n");
    EXPECT_FALSE(fileExists(path + ".new"));
}

TEST(ScanRecordFile, SplitsFromTheLeftAndFromTheRight)
{
    // Empty fields are kept, also after a trailing separator, so four fields come from three
    // separators.
    EXPECT_EQ(splitFields("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
    // A text without the separator gives no field at all, not one field with the whole text.
    EXPECT_TRUE(splitFields("no separator", ';').empty());

    struct Case {
        const char* line;
        std::optional<std::vector<std::string>> fields;
    };
    // For three fields the last two colons are used. In "/a:b;c/x.so:10:20" the earlier colon
    // therefore stays in the path, while "/p:1" has too few colons and gives no result.
    const Case cases[] = {
        {"/p:1:2", std::vector<std::string>{"/p", "1", "2"}},
        {"/a:b;c/x.so:10:20", std::vector<std::string>{"/a:b;c/x.so", "10", "20"}},
        {"::", std::vector<std::string>{"", "", ""}},
        {"/p:1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitFieldsFromRight(c.line, ':', 3), c.fields) << c.line;
}

TEST(ScanRecordFile, ReadsDecimalsAsTheCLibraryDoesWithinARange)
{
    constexpr int64_t lo = INT32_MIN, hi = INT32_MAX;
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // As with the C library, leading blanks and a plus sign are accepted, reading stops at the
    // first other character, and a text without digits gives 0. A number outside the range gives
    // no value instead of being clamped: 2147483647 passes and 2147483648 does not.
    const Case cases[] = {
        {"1234", 1234},         {"abc", 0},          {"-5x", -5},           {"  +42", 42},
        {"", 0},                {"-2147483648", lo}, {"2147483647", hi},    {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readDecimal(c.text, lo, hi), c.value) << c.text;

    // Stricter than readDecimal: an optional minus and then digits to the end. " 1", "+1" and
    // "12a", which readDecimal would turn into numbers, are refused.
    EXPECT_TRUE(isWholeDecimal("-17", INT64_MIN, INT64_MAX));
    EXPECT_TRUE(isWholeDecimal("9223372036854775807", INT64_MIN, INT64_MAX));
    for (const char* bad : {"", "-", "12a", " 1", "+1", "9223372036854775808"})
        EXPECT_FALSE(isWholeDecimal(bad, INT64_MIN, INT64_MAX)) << bad;

    // The semicolon, the carriage return and the line feed become one blank each, hence the two
    // blanks before c. The colon is kept.
    EXPECT_EQ(recordText("a;b\r\nc:d"), "a b  c:d");
}

// Guard entries of the tests: one text per line.
struct NameFormat {
    using Record = std::string;
    // Refuses empty lines and the word "bad", so that tests have lines to be dropped. It does not
    // look at overLong; keeping such lines away is the job of the loader.
    static std::optional<std::string> parse(const RecordLine& line)
    {
        if (line.text.empty() || line.text == "bad")
            return std::nullopt;
        return line.text;
    }
    static std::string format(const std::string& name) { return name; }
};

TEST(ScanRecordFile, NeverParsesAnOverLongLine)
{
    test::ScratchDir dir;
    const std::string path = dir.path() + "/records";
    // One byte over the bound is enough. NameFormat would accept a line of x, so if it were parsed
    // it would turn up among the records.
    writeFile(path, "good\n" + std::string(kMaxLineBytes + 1, 'x') + "\nbad\n");
    std::vector<std::string> records;
    std::vector<std::string> bad;
    loadRecords<NameFormat>(
        path, [&](std::string&& record) { records.push_back(record); },
        [&](const RecordLine& line) { bad.push_back(line.overLong ? "over-long" : line.text); });
    EXPECT_EQ(records, (std::vector<std::string>{"good"}));
    EXPECT_EQ(bad, (std::vector<std::string>{"over-long", "bad"}));
}

// Follows one guard through adding, removing and loading, and compares its file or its entries
// after the steps.
TEST(CrashGuard, MirrorsItsEntriesInItsFile)
{
    test::ScopedLog log;
    test::ScratchDir dir;
    const std::string path = dir.path() + "/filter";
    CrashGuard<NameFormat> guard(path, "Test::loadFilter stream !good");

    guard.add("a");
    guard.add("b");
    // Duplicates are kept: the second "a" becomes a third line.
    guard.add("a");
    EXPECT_EQ(fileText(path), "a\nb\na\n");
    // Removes one entry, the first match, so a, b, a becomes b, a.
    guard.remove("a");
    EXPECT_EQ(fileText(path), "b\na\n");

    // An absent entry writes nothing, whatever the file holds meanwhile.
    writeFile(path, "untouched");
    guard.remove("zzz");
    EXPECT_EQ(fileText(path), "untouched");

    // A missing file keeps the entries; an existing one replaces them, bad lines dropped.
    CrashGuard<NameFormat> other(dir.path() + "/other", "Test::loadFilter stream !good");
    other.add("kept");
    // With the file gone, load() leaves the entries in memory as they were. An empty file, further
    // down, clears them.
    std::remove(other.path().c_str());
    other.load();
    EXPECT_EQ(other.entries(), (std::vector<std::string>{"kept"}));
    writeFile(other.path(), "x\nbad\n\ny");
    other.load();
    EXPECT_EQ(other.entries(), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(other.contains("y"));
    EXPECT_FALSE(other.contains("bad"));
    writeFile(other.path(), "");
    other.load();
    EXPECT_TRUE(other.entries().empty());

    // The path is a folder, so reading fails. The text given to the constructor is what gets
    // logged as the error.
    CrashGuard<NameFormat> unreadable(dir.path(), "Test::loadFilter stream !good");
    unreadable.load();
    EXPECT_TRUE(log.contains('E', "Test::loadFilter stream !good"));
}

// A scan format over names: "throw" throws, "unknown" throws a non-standard exception, "empty"
// yields no record, "abort" ends the process; every other name yields itself twice.
template <bool VSTLike>
struct TestScanFormat {
    using Candidate = std::string;
    using Record = std::string;
    using GuardFormat = NameFormat;
    // The three flags are switched together, so the tests see their joint effect. With VSTLike the
    // loop reports progress itself, sends Begin and End even for an empty list, and clears the
    // guard of a candidate that yielded nothing. Without it, it does none of these.
    static constexpr ScanRules rules{VSTLike ? kOV_PluginAPI_VST : kOV_PluginAPI_AU, VSTLike, VSTLike, VSTLike};

    std::vector<std::string> journal;

    std::string describe(const std::string& name) { return "path/" + name; }
    void beforeGuard(const std::string& name) { journal.push_back("before " + name); }
    // No entry means the candidate is probed without protection; it is not a reason to skip it.
    std::optional<std::string> guardEntry(const std::string& name)
    {
        if (name == "unguarded")
            return std::nullopt;
        return name;
    }
    void probe(const std::string& name, int index, int total, std::vector<std::string>& records)
    {
        journal.push_back("probe " + name + " " + std::to_string(index) + "/" + std::to_string(total));
        if (name == "abort")
            std::abort();
        // One record is stored before the throws below, so a test can see that the records of a
        // failed probe are not accepted.
        records.push_back(name + "1");
        if (name == "throw")
            throw std::runtime_error("bad plug-in");
        // An int is not a std::exception, so the loop has no error object to pass on and
        // probeFailed gets a null pointer.
        if (name == "unknown")
            throw 7;
        if (name == "empty")
            records.clear();
        else
            records.push_back(name + "2");
    }
    void accept(const std::string&, std::string&& record) { journal.push_back("accept " + record); }
    // The pointer is null for an exception of a non-standard type, so it is checked before what()
    // is called.
    void probeFailed(const std::string& name, const std::exception* error)
    {
        journal.push_back("failed " + name + " " + (error != nullptr ? error->what() : "unknown"));
    }
    void notGuarded(const std::string& name) { journal.push_back("not guarded " + name); }
};

// A global, because the host callback is a plain function and the tests pass it no context.
std::vector<std::string> g_events;

int recordEvent(int code, void* a, void*, int i1, int i2, int i3, float, void*)
{
    std::string event = std::to_string(code) + " api" + std::to_string(i1);
    // The pointer is read as a name just for progress events; for the others it is left alone.
    if (code == kOV_Host_PluginScan_Progress)
        event += " " + std::to_string(i2) + "/" + std::to_string(i3) + " " + static_cast<const char*>(a);
    g_events.push_back(event);
    return 0;
}

class PluginScanLoop : public testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        EngineManager::getInstance()->setHostCallback(&recordEvent, nullptr);
    }
    void TearDown() override { EngineManager::deleteInstance(); }

    // Must stay declared before filterPath, whose initializer uses it: members are initialized in
    // the order of their declaration.
    test::ScratchDir dir;
    std::string filterPath = dir.path() + "/filter";
};

TEST_F(PluginScanLoop, ReportsEveryCandidateAndClearsTheGuardOfEveryNormalReturn)
{
    CrashGuard<NameFormat> guard(filterPath, "");
    guard.add("guarded");
    TestScanFormat<true> format;
    // The candidates cover the ways through the loop: a normal result, already guarded, both kinds
    // of exception, no record, and no guard entry.
    runPluginScan(format, {"a", "guarded", "throw", "empty", "unknown", "unguarded"}, guard);

    // The skipped candidate keeps its place in the count, so the probe after it is 3/6. It gets
    // its "before" call but no probe.
    EXPECT_EQ(format.journal, (std::vector<std::string>{
                                  "before a", "probe a 1/6", "accept a1", "accept a2",
                                  "before guarded",
                                  "before throw", "probe throw 3/6", "failed throw bad plug-in",
                                  "before empty", "probe empty 4/6",
                                  "before unknown", "probe unknown 5/6", "failed unknown unknown",
                                  "before unguarded", "probe unguarded 6/6", "accept unguarded1",
                                  "accept unguarded2"}));
    // Progress is sent for the guarded candidate as well, although it is not probed.
    EXPECT_EQ(g_events, (std::vector<std::string>{"5 api0", "6 api0 1/6 path/a", "6 api0 2/6 path/guarded",
                                                  "6 api0 3/6 path/throw", "6 api0 4/6 path/empty",
                                                  "6 api0 5/6 path/unknown", "6 api0 6/6 path/unguarded",
                                                  "7 api0"}));
    // What threw stays guarded, in memory and in the file; what returned does not.
    EXPECT_EQ(guard.entries(), (std::vector<std::string>{"guarded", "throw", "unknown"}));
    EXPECT_EQ(fileText(filterPath), "guarded\nthrow\nunknown\n");

    g_events.clear();
    runPluginScan(format, {}, guard);
    EXPECT_EQ(g_events, (std::vector<std::string>{"5 api0", "7 api0"}));
}

TEST_F(PluginScanLoop, LeavesProgressToTheProbeAndGuardsWhatYieldedNothing)
{
    CrashGuard<NameFormat> guard(filterPath, "");
    guard.add("guarded");
    TestScanFormat<false> format;
    // Here the index counts probes while the total is the length of the list: the guarded first
    // candidate leaves "a" at 1/4, and "b", the fourth, ends at 3/4.
    runPluginScan(format, {"guarded", "a", "empty", "b"}, guard);

    EXPECT_EQ(format.journal,
              (std::vector<std::string>{"before guarded", "before a", "probe a 1/4", "accept a1", "accept a2",
                                        "before empty", "probe empty 2/4", "before b", "probe b 3/4",
                                        "accept b1", "accept b2"}));
    // The loop sends no progress of its own under these rules, so just the start and the end of
    // the scan are seen.
    EXPECT_EQ(g_events, (std::vector<std::string>{"5 api1", "7 api1"}));
    // "empty" returned normally but stays guarded, unlike in the test before, because it yielded
    // no record.
    EXPECT_EQ(guard.entries(), (std::vector<std::string>{"guarded", "empty"}));

    g_events.clear();
    runPluginScan(format, {}, guard);
    EXPECT_TRUE(g_events.empty());
}

// Where the guard file cannot be written (no engine folder; a folder in the file's place stands
// for one that cannot be written), a candidate is not probed: the plug-in that crashes would
// crash every later scan. Candidates without a guard entry and those already guarded are as ever.
TEST_F(PluginScanLoop, ACandidateWhoseGuardCannotBeSavedIsNotProbed)
{
    std::filesystem::create_directory(filterPath);
    // The empty path stands for having no folder, the other for a file that cannot be written.
    // Both must lead to the same result.
    for (const std::string& path : {std::string(), filterPath}) {
        SCOPED_TRACE(path);
        g_events.clear();
        CrashGuard<NameFormat> guard(path, "");
        TestScanFormat<true> format;
        // "abort" comes first on purpose: were it probed, the whole test process would end here.
        // "unguarded" is probed as usual, so the count is 2 of 3.
        EXPECT_EQ(runPluginScan(format, {"abort", "a", "unguarded"}, guard), 2) << "the candidates not probed";
        EXPECT_EQ(format.journal, (std::vector<std::string>{"before abort", "not guarded abort", "before a",
                                                            "not guarded a", "before unguarded",
                                                            "probe unguarded 3/3", "accept unguarded1",
                                                            "accept unguarded2"}));
        EXPECT_EQ(g_events, (std::vector<std::string>{"5 api0", "6 api0 1/3 path/abort", "6 api0 2/3 path/a",
                                                      "6 api0 3/3 path/unguarded", "7 api0"}));
        // An entry that could not be saved is not kept in memory either.
        EXPECT_TRUE(guard.entries().empty());
    }
    // The failed saves must not have removed or replaced what stands at the path.
    EXPECT_TRUE(std::filesystem::is_directory(filterPath));
}

// A probe that takes its process down leaves its entry in the file; the next scan, in a new
// process, skips it and probes the rest.
TEST_F(PluginScanLoop, AProbeThatKillsItsProcessIsSkippedByTheNextProcess)
{
    const std::vector<std::string> candidates{"a", "abort", "b"};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Guard and format are built in the child, so what the parent learns of this scan comes
        // through the filter file alone.
        CrashGuard<NameFormat> guard(filterPath, "");
        guard.load();
        TestScanFormat<true> format;
        runPluginScan(format, candidates, guard);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The entry for "a" was taken back after its probe, and "b" was not reached, which leaves the
    // candidate that crashed.
    EXPECT_EQ(fileText(filterPath), "abort\n");

    CrashGuard<NameFormat> guard(filterPath, "");
    guard.load();
    TestScanFormat<true> format;
    runPluginScan(format, candidates, guard);
    // "abort" is still announced but not probed, and "b" gets its turn at 3/3.
    EXPECT_EQ(format.journal, (std::vector<std::string>{"before a", "probe a 1/3", "accept a1", "accept a2",
                                                        "before abort", "before b", "probe b 3/3", "accept b1",
                                                        "accept b2"}));
    EXPECT_EQ(fileText(filterPath), "abort\n");
}

// The scan lock of a folder: taken at once while free, waited for while another descriptor holds
// it and taken when that one lets go, given up after the wait; a folder where the lock file can be
// neither made nor opened, and no folder at all, are not locked and not waited for.
TEST(ScanFolderLock, KeepsScansOfOneFolderApart)
{
    test::ScopedLog log;
    test::ScratchDir folder;
    {
        ScanFolderLock first(folder.path(), "VST");
        EXPECT_TRUE(first.held());
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() + "/.scan.lock"));
        // Fails although the same process holds the lock: it belongs to the open descriptor, not
        // to the process. With a wait of 0 the attempt ends at once.
        ScanFolderLock second(folder.path(), "AU", std::chrono::milliseconds(0));
        EXPECT_FALSE(second.held());
        // Tells a lock held elsewhere from a folder that cannot be locked, for which timedOut()
        // stays false.
        EXPECT_TRUE(second.timedOut());
    }
    EXPECT_EQ(test::takeLastError(), "AU scan: another process's scan held the engine folder for 0 ms; the cached "
                                     "plug-ins are listed, none is probed: " + folder.path());

    // The holder lets go once the waiter says it waits.
    auto other = std::make_unique<test::HeldScanLock>(folder.path());
    ASSERT_TRUE(other->held());
    std::thread release([&] {
        // Waiting for the log line makes sure the waiter really met a held lock. The limit of 60
        // seconds is shorter than the waiter's 120, so the lock is released in time even if the
        // line does not appear.
        test::waitFor([&] { return log.contains('I', "VST scan waits for another process's scan of " + folder.path()); },
                      std::chrono::seconds(60));
        other.reset();
    });
    {
        ScanFolderLock waiter(folder.path(), "VST", std::chrono::seconds(120));
        EXPECT_TRUE(waiter.held());
        EXPECT_FALSE(waiter.timedOut());
    }
    // Joined before the locals it refers to go out of scope.
    release.join();
    EXPECT_TRUE(log.contains('I', "VST scan goes on: the other process's scan of " + folder.path() + " ended"));

    test::ScratchDir parent;
    const std::string noFolder = parent.path() + "/gone";
    for (const std::string& path : {std::string(), noFolder}) {
        ScanFolderLock none(path, "VST", std::chrono::milliseconds(0));
        EXPECT_FALSE(none.held());
        EXPECT_FALSE(none.timedOut());
    }
    // Trying to lock must not create the folder.
    EXPECT_FALSE(std::filesystem::exists(noFolder));
    // This test has no fixture whose TearDown would drop the engine manager, so it does so itself.
    EngineManager::deleteInstance();
}

}  // namespace
}  // namespace orvane::scan
