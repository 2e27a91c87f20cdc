// The bound of one kind of log line: the first few, then one a minute with
// the count of those left out, whichever threads note the events.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "base/LogLineBound.h"

namespace orvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const LogLineBound::Clock::time_point kStart = LogLineBound::Clock::time_point{} + std::chrono::hours(1);

std::string written(const char* text, const LogLineBound::Verdict& verdict)
{
    std::ostringstream line;
    line << text << verdict;
    return line.str();
}

TEST(LogLineBound, TheFirstLinesThenOneAMinuteWithTheCountLeftOut)
{
    LogLineBound bound;
    for (uint32_t i = 0; i < LogLineBound::kFirstLines; ++i) {
        const LogLineBound::Verdict verdict = bound.note(kStart);
        EXPECT_TRUE(verdict);
        EXPECT_EQ(written("line", verdict), "line");
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(bound.note(kStart + seconds(59)));

    const LogLineBound::Verdict summary = bound.note(kStart + minutes(1));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary.leftOut(), 100u);
    EXPECT_EQ(written("line", summary), "line (100 such lines left out since the last one)");

    // A minute counts from the last written line.
    EXPECT_FALSE(bound.note(kStart + minutes(1) + seconds(59)));
    const LogLineBound::Verdict next = bound.note(kStart + minutes(3));
    ASSERT_TRUE(next);
    EXPECT_EQ(next.leftOut(), 1u);
    // After a quiet minute the next one is written without a count.
    const LogLineBound::Verdict quiet = bound.note(kStart + minutes(5));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(written("line", quiet), "line");
}

TEST(LogLineBoundConcurrency, ThreadsNotingAtOnceWriteTheFirstLinesOnceAndCountTheRest)
{
    constexpr int kThreads = 8;
    constexpr int kNotes = 1000;
    LogLineBound bound;
    std::vector<int> writes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNotes; ++i)
                writes[static_cast<size_t>(t)] += bound.note(kStart) ? 1 : 0;
        });
    for (std::thread& thread : threads)
        thread.join();
    int total = 0;
    for (int w : writes)
        total += w;
    EXPECT_EQ(total, static_cast<int>(LogLineBound::kFirstLines));
    const LogLineBound::Verdict summary = bound.note(kStart + minutes(1));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary.leftOut(), static_cast<uint64_t>(kThreads * kNotes) - LogLineBound::kFirstLines);
}

}  // namespace
}  // namespace orvane
