#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "base/ConsoleLogger.h"
#include "base/ConsoleLoggerMacro.h"
#include "support/ScopedLog.h"

using orvane::test::ScopedLog;
using orvane::test::ScratchDir;

namespace {

const std::string kDashes(79, '-');

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ConsoleLogger, LineFormatHasLevelThreadTimeAndMessage)
{
    ScopedLog log;
    int value = 42;
    ORV_LOG_I("kOV_Engine_Initialize");
    ORV_LOG_E("value " << value << " at 0x" << std::hex << 255 << std::dec << " then " << 10);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("I:" + tid + ":[0-9]+:kOV_Engine_Initialize"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("E:" + tid + ":[0-9]+:value 42 at 0xff then 10"))) << lines[3];
}

TEST(ConsoleLogger, BannersOpenAndCloseTheFile)
{
    ScopedLog log;
    ORV_LOG_I("middle");
    log.close();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    const std::regex opened("I:[0-9]+:[0-9]+:" + log.path() + " opened on: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}");
    const std::regex closed("I:[0-9]+:[0-9]+:" + log.path() + " closed on: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}");
    EXPECT_TRUE(std::regex_match(lines[0], opened)) << lines[0];
    EXPECT_EQ(log.messages('I')[1], kDashes);
    EXPECT_EQ(log.messages('I')[2], "middle");
    EXPECT_EQ(log.messages('I')[3], kDashes);
    EXPECT_TRUE(std::regex_match(lines[4], closed)) << lines[4];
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
    for (const auto& line : readLines(path))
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
    const auto lines = readLines(path);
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
    EXPECT_EQ(lines[3], "two");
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

    const std::regex format("I:[0-9]+:[0-9]+:writer ([0-9]+) line ([0-9]+) (x+) end");
    std::set<std::pair<int, int>> seen;
    int payloadLines = 0;
    for (const auto& line : log.lines()) {
        if (line.find("writer ") == std::string::npos)
            continue;
        ++payloadLines;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        const int t = std::stoi(m[1]);
        const int n = std::stoi(m[2]);
        EXPECT_EQ(m[3].length(), static_cast<size_t>(40 + n % 50)) << line;
        EXPECT_TRUE(seen.insert({t, n}).second) << line;
    }
    EXPECT_EQ(payloadLines, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// Closing the log while other threads still write: no crash, the closing
// banner is the last line, every line before it is whole.
TEST(LogConcurrency, CloseWhileWriting)
{
    ScopedLog log;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            started.fetch_add(1);
            for (int n = 0; !stop.load(); ++n)
                ORV_LOG_E("racer " << t << " " << n);
        });
    while (started.load() < 8)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log.close();
    stop = true;
    for (auto& w : writers)
        w.join();

    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines.back().find(" closed on: "), std::string::npos);
    const std::regex format("[IE]:[0-9]+:[0-9]+:.*");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, format)) << line;
}
