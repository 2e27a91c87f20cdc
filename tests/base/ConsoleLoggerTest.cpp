/*
 * Writes log lines through the macros and loggers, then reads the file back and checks it line by
 * line. The shared pointer g_pluginStream is null again once a log is closed, and lines logged
 * with no log open are dropped. A complete file with one message has five lines: opening banner,
 * dashes, message, dashes, closing banner; messages therefore start at index 2, and a log not yet
 * closed lacks the last two. The final two tests write from many threads and close the log before
 * they read it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLogger.h"
#include "base/ConsoleLoggerMacro.h"
#include "support/CountingAllocator.h"
#include "support/ScopedLog.h"

using orvane::test::logFileLines;
using orvane::test::LogLine;
using orvane::test::parseLogLine;
using orvane::test::ScopedLog;
using orvane::test::ScratchDir;

namespace {

const std::string kDashes(79, '-');

// asctime's text without its newline: "Www Mmm dd hh:mm:ss yyyy".
bool isAsctimeText(const std::string& text)
{
    if (text.size() != 24)
        return false;
    // A stands for a capital, a for a small letter, d for a digit; other characters stand for
    // themselves.
    const std::string shape = "Aaa Aaa dd dd:dd:dd dddd";
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        // Position 8 is the tens digit of the day, which asctime leaves blank below 10, as in "Mon
        // Jan  5".
        const bool ok = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                        : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                        : shape[i] == 'd' ? ((c >= '0' && c <= '9') || (i == 8 && c == ' '))
                                          : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

// The banner line's message is path + marker + time text.
void expectBanner(const std::string& line, const std::string& path, const std::string& marker)
{
    LogLine parsed;
    ASSERT_TRUE(parseLogLine(line, parsed)) << line;
    EXPECT_EQ(parsed.level, 'I');
    const std::string prefix = path + marker;
    ASSERT_EQ(parsed.message.rfind(prefix, 0), 0u) << line;
    // The remainder must be the time text alone; anything after the year makes it longer than 24
    // characters and fails.
    EXPECT_TRUE(isAsctimeText(parsed.message.substr(prefix.size()))) << line;
}

}  // namespace

TEST(ConsoleLogger, LineFormatHasLevelThreadTimeAndMessage)
{
    ScopedLog log;
    int value = 42;
    ORV_LOG_I("kOV_Engine_Initialize");
    // The macro takes a whole stream expression; std::dec puts the base back before the 10, which
    // would otherwise read "a".
    ORV_LOG_E("value " << value << " at 0x" << std::hex << 255 << std::dec << " then " << 10);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
    EXPECT_EQ(lines[2].rfind("I:" + tid + ":", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("E:" + tid + ":", 0), 0u) << lines[3];
    LogLine info, error;
    ASSERT_TRUE(parseLogLine(lines[2], info));
    ASSERT_TRUE(parseLogLine(lines[3], error));
    EXPECT_EQ(info.message, "kOV_Engine_Initialize");
    EXPECT_EQ(error.message, "value 42 at 0xff then 10");
    EXPECT_LE(info.time, error.time);
}

TEST(ConsoleLogger, BannersOpenAndCloseTheFile)
{
    ScopedLog log;
    ORV_LOG_I("middle");
    log.close();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    expectBanner(lines[0], log.path(), " opened on: ");
    EXPECT_EQ(log.messages('I')[1], kDashes);
    EXPECT_EQ(log.messages('I')[2], "middle");
    EXPECT_EQ(log.messages('I')[3], kDashes);
    expectBanner(lines[4], log.path(), " closed on: ");
    EXPECT_EQ(g_pluginStream.load(), nullptr);
}

TEST(ConsoleLogger, LinesWithoutAnOpenLogAreDropped)
{
    ScratchDir dir;
    const std::string path = dir.path() + "/OrvaneEngine_x64.log";
    ORV_LOG_I("before");
    {
        ConsoleLogger logger(path);
        ORV_LOG_I("during");
    }
    ORV_LOG_I("after");
    std::string all;
    for (const auto& line : logFileLines(path))
        all += line + "\n";
    EXPECT_EQ(all.find("before"), std::string::npos);
    EXPECT_NE(all.find("during"), std::string::npos);
    EXPECT_EQ(all.find("after"), std::string::npos);
}

TEST(ConsoleLogger, SecondLifetimeTruncatesTheFile)
{
    ScratchDir dir;
    const std::string path = dir.path() + "/OrvaneEngine_x64.log";
    {
        ConsoleLogger first(path);
        ORV_LOG_I("first lifetime");
    }
    {
        ConsoleLogger second(path);
        ORV_LOG_I("second lifetime");
    }
    const auto lines = logFileLines(path);
    // Five lines are one lifetime; a log that was appended to would have ten.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(" opened on: "), std::string::npos);
    EXPECT_NE(lines[2].find("second lifetime"), std::string::npos);
}

TEST(ConsoleLogger, MissingFolderGivesNoFileAndDropsLines)
{
    ScratchDir dir;
    const std::string path = dir.path() + "/missing/OrvaneEngine_x64.log";
    {
        ConsoleLogger logger(path);
        // The stream exists although its file could not be opened, so the pointer alone does not
        // tell whether lines reach a file.
        EXPECT_NE(g_pluginStream.load(), nullptr);
        ORV_LOG_E("dropped");
    }
    EXPECT_EQ(g_pluginStream.load(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ConsoleLogger, MessageWithLineFeedsIsOneEntry)
{
    ScopedLog log;
    ORV_LOG_I("one\ntwo");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find(":one"), std::string::npos);
    // The line feed is written as it is, so the second half stands without level, thread or time.
    EXPECT_EQ(lines[3], "two");
}

TEST(ConsoleLogger, ASecondLoggerWritesToTheOpenLog)
{
    ScopedLog log;
    ScratchDir other;
    const std::string otherPath = other.path() + "/second.log";
    {
        ConsoleLogger second(otherPath);
        ORV_LOG_I("through the second");
    }
    EXPECT_FALSE(std::filesystem::exists(otherPath));
    const auto lines = log.lines();
    // Two opening lines of the first log, then the second logger's five. Its banners name its own
    // path although they land in the first log's file.
    ASSERT_EQ(lines.size(), 7u);
    expectBanner(lines[2], otherPath, " opened on: ");
    EXPECT_NE(lines[4].find(":through the second"), std::string::npos);
    expectBanner(lines[6], otherPath, " closed on: ");
    // Closing the second logger clears the shared pointer although the first is still in scope.
    EXPECT_EQ(g_pluginStream.load(), nullptr);
}

// Without an engine folder the log goes to "OrvaneEngine.log" in the current
// folder, with a message on the standard error stream.
TEST(ConsoleLogger, NoEngineFolderLogsInTheCurrentFolder)
{
    ScratchDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    testing::internal::CaptureStderr();
    orvane::EngineManager::getInstance()->createLogger();
    const std::string err = testing::internal::GetCapturedStderr();
    ORV_LOG_I("in the fallback");
    // Deleting the manager closes the log, which writes the last two lines, so it comes before the
    // file is read. The old folder is restored before the checks, so that a failed one does not
    // leave later tests in the scratch folder.
    orvane::EngineManager::deleteInstance();
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_EQ(err, "can't get app support path");
    // The full path is needed now that the current folder is restored; the banners hold the
    // relative name the log was opened with.
    const auto lines = logFileLines(dir.path() + "/OrvaneEngine.log");
    ASSERT_EQ(lines.size(), 5u);
    expectBanner(lines[0], "OrvaneEngine.log", " opened on: ");
    EXPECT_NE(lines[2].find(":in the fallback"), std::string::npos);
    expectBanner(lines[4], "OrvaneEngine.log", " closed on: ");
}

// The audio thread writes lines: formatting one takes no heap memory, and a
// line longer than the writer's stack buffer still arrives whole.
TEST(ConsoleLogger, ALineAllocatesNothingAndLongLinesStayWhole)
{
    ScopedLog log;
    const void* pointer = &log;
    const double rate = 44100.0;
    const size_t before = orvane::test::threadAllocations();
    ORV_LOG_I("Transport changed, playing: " << 1 << " at 0x" << std::hex << reinterpret_cast<uintptr_t>(pointer)
                                             << std::dec << " rate " << rate);
    EXPECT_EQ(orvane::test::threadAllocations(), before);

    const std::string longText(5000, 'y');
    ORV_LOG_E("long " << longText << " end");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    LogLine first, second;
    ASSERT_TRUE(parseLogLine(lines[2], first));
    ASSERT_TRUE(parseLogLine(lines[3], second));
    // The address differs from run to run, so only the text before and after it is compared; "
    // rate 44100" is 11 characters.
    EXPECT_EQ(first.message.rfind("Transport changed, playing: 1 at 0x", 0), 0u);
    EXPECT_EQ(first.message.substr(first.message.size() - 11), " rate 44100");
    EXPECT_EQ(second.level, 'E');
    EXPECT_EQ(second.message, "long " + longText + " end");
}

// Many threads write at once: every line arrives whole, exactly once.
TEST(LogConcurrency, EveryLineIntact)
{
    constexpr int kThreads = 16;
    constexpr int kLines = 1500;
    ScopedLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int n = 0; n < kLines; ++n)
                ORV_LOG_I("writer " << t << " line " << n << " " << std::string(40 + (n % 50), 'x') << " end");
        });
    for (auto& w : writers)
        w.join();
    log.close();

    std::set<std::pair<int, int>> seen;
    int payloadLines = 0;
    for (const auto& line : log.lines()) {
        if (line.find("writer ") == std::string::npos)
            continue;
        ++payloadLines;
        LogLine parsed;
        ASSERT_TRUE(parseLogLine(line, parsed)) << line;
        std::istringstream in(parsed.message);
        std::string writer, lineWord, xs, end;
        int t = -1, n = -1;
        in >> writer >> t >> lineWord >> n >> xs >> end;
        // eof() holds only if reading "end" reached the end of the text, so anything after it
        // fails the check.
        ASSERT_TRUE(writer == "writer" && lineWord == "line" && end == "end" && in.eof()) << line;
        // The run of x's is 40 to 89 long depending on n, so a line cut short or mixed with
        // another shows up as a length that does not fit its number.
        EXPECT_EQ(xs, std::string(static_cast<size_t>(40 + n % 50), 'x')) << line;
        // insert() answers false in second for a pair already seen, which would mean a line
        // written twice.
        EXPECT_TRUE(seen.insert({t, n}).second) << line;
    }
    // 16 * 1500 = 24000 lines in all, and as many distinct pairs: none lost, none doubled.
    EXPECT_EQ(payloadLines, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// Closing the log while other threads still write: no crash, the closing
// banner is the last line, every line before it is whole.
TEST(LogConcurrency, CloseWhileWriting)
{
    ScopedLog log;
    std::atomic<bool> stop{false};
    std::atomic<int> writing{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            // Writers go on after the close, since stop is set only then; their late lines meet a
            // closed log.
            for (int n = 0; !stop.load(); ++n) {
                ORV_LOG_E("racer " << t << " " << n);
                // A writer reports once, after its tenth line is logged.
                if (n == 9)
                    writing.fetch_add(1);
            }
        });
    // Every writer is in its stream of lines when the log closes.
    while (writing.load() < 8)
        std::this_thread::yield();
    log.close();
    stop = true;
    for (auto& w : writers)
        w.join();

    const auto lines = log.lines();
    // Opening and closing take four lines, and 8 writers with 10 lines each add 80, so at least
    // 84.
    ASSERT_GE(lines.size(), 4u + 8 * 10) << "the banners and the lines written before the close";
    EXPECT_NE(lines.back().find(" closed on: "), std::string::npos);
    for (const auto& line : lines) {
        LogLine parsed;
        EXPECT_TRUE(parseLogLine(line, parsed)) << line;
    }
}
