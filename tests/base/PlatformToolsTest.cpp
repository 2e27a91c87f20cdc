/*
 * Checks the small platform helpers: splitting text at a delimiter, reading the clocks, wrapping
 * text as a C string and finding processor facts. The results depend partly on the machine, so
 * clock values are bracketed between two readings, and the core count is tested on a directory
 * tree written for the CPUs this process may use.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "base/PlatformTools.h"
#include "base/Services.h"
#include "platform/cpu/Cpu.h"
#include "support/ScopedLog.h"

using namespace orvane;

// With n delimiters the text gives n + 1 tokens, empty ones included, so ";" gives two. Without a
// delimiter there is no token at all, not the whole text. Matching goes from the left: "a:::b" at
// "::" leaves ":b".
TEST(KSimpleStringTokenizer, SplitTable)
{
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"a;b;c", ";", {"a", "b", "c"}},
        {"a;b;c;", ";", {"a", "b", "c", ""}},
        {";a;b", ";", {"", "a", "b"}},
        {"a;;b", ";", {"a", "", "b"}},
        {"abc", ";", {}},
        {"", ";", {}},
        {";", ";", {"", ""}},
        {"a:::b", "::", {"a", ":b"}},
        {"x", "::", {}},
        {"id:name:vendor", ":", {"id", "name", "vendor"}},
        {"a<>b<>", "<>", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        KSimpleStringTokenizer(c.text, c.delimiter, tokens);
        EXPECT_EQ(tokens, c.tokens) << "\"" << c.text << "\" split at \"" << c.delimiter << "\"";
    }
}

TEST(KSimpleStringTokenizer, AppendsToTheList)
{
    std::vector<std::string> tokens = {"kept"};
    KSimpleStringTokenizer("1;2", ";", tokens);
    EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "1", "2"}));
}

TEST(Clocks, MillisecondsAndSecondsReadOneClock)
{
    double before = 0.0;
    getTimefromCPU(before);
    const double ms = getTimeMilli();
    double after = 0.0;
    getTimefromCPU(after);
    // The two outer readings bracket the middle one. The slack of 0.001 ms covers rounding when
    // seconds are scaled to milliseconds.
    EXPECT_GE(ms, before * 1000.0 - 1e-3);
    EXPECT_LE(ms, after * 1000.0 + 1e-3);
    EXPECT_EQ(getCPUTickFrequency(), 1e9);
    const uint64_t t0 = getCPUTick();
    const uint64_t us = microseconds();
    const uint64_t t1 = getCPUTick();
    EXPECT_LE(t0 / 1000, us);
    // At 1e9 ticks per second, 1000 ticks are one microsecond. The division cuts off the fraction,
    // hence the 1 added to the upper limit.
    EXPECT_LE(us, t1 / 1000 + 1);
}

TEST(CFStringWrapper, HoldsAsciiTextOnly)
{
    CFStringWrapper ascii("/usr/lib/vst/plugin.so");
    ASSERT_NE(ascii.getCFStringRef(), nullptr);
    EXPECT_STREQ(ascii.getCFStringRef(), "/usr/lib/vst/plugin.so");
    CFStringWrapper fromString(std::string("Lumetra"));
    EXPECT_STREQ(fromString.getCFStringRef(), "Lumetra");
    CFStringWrapper nonAscii("Caf\xc3\xa9");
    EXPECT_EQ(nonAscii.getCFStringRef(), nullptr);
    // The cast selects the pointer constructor; a bare nullptr could also match the string one.
    CFStringWrapper none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.getCFStringRef(), nullptr);
    // The length 3 keeps the zero inside the string; without it the text would end after the first
    // letter. Such text is refused, since a C string would cut it short.
    CFStringWrapper embeddedZero(std::string("a\0b", 3));
    EXPECT_EQ(embeddedZero.getCFStringRef(), nullptr);
    EXPECT_EQ(ORVSConv("Scorra 2013"), "Scorra 2013");
}

TEST(Services, InitReadsProcessorFacts)
{
    test::ScopedLog log;
    Services::init();
    EXPECT_GE(Services::physicalCores, 1u);
    // A core has at least one logical CPU, so there cannot be more cores than active CPUs.
    EXPECT_LE(Services::physicalCores, platform::activeCpuCount());
    EXPECT_TRUE(Services::x86_SSE2_Support);  // every x86-64 processor has it
    EXPECT_TRUE(log.contains('I', "Number of physical cores: " + std::to_string(Services::physicalCores)));
}

TEST(Services, PhysicalCoresFromATopologyTree)
{
    // cpu0 and cpu1 are two threads of one core; cpu2 is a second core.
    test::ScratchDir dir;
    // Writes the two topology files of one CPU in the layout that Linux uses in sysfs.
    const auto write = [&](int cpu, int package, int core) {
        const std::string topology = dir.path() + "/cpu" + std::to_string(cpu) + "/topology";
        ASSERT_EQ(system(("mkdir -p '" + topology + "'").c_str()), 0);
        FILE* f = fopen((topology + "/physical_package_id").c_str(), "w");
        fprintf(f, "%d\n", package);
        fclose(f);
        f = fopen((topology + "/core_id").c_str(), "w");
        fprintf(f, "%d\n", core);
        fclose(f);
    };
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    int expectedCores = 0;
    std::set<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Only CPUs this process may run on get files, so the expected count also fits a
        // restricted machine: with CPUs 1, 2 and 3 allowed, cpu / 2 gives cores 0 and 1, thus two.
        if (!CPU_ISSET(cpu, &mask))
            continue;
        write(cpu, 0, cpu / 2);
        cores.insert(cpu / 2);
    }
    expectedCores = static_cast<int>(cores.size());
    uint32_t count = 0;
    ASSERT_TRUE(platform::physicalCoreCount(count, dir.path()));
    EXPECT_EQ(count, static_cast<uint32_t>(expectedCores));
    uint32_t untouched = 7;
    EXPECT_FALSE(platform::physicalCoreCount(untouched, dir.path() + "/missing"));
    // A failed lookup must leave the caller's value alone.
    EXPECT_EQ(untouched, 7u);
}
