/*
 * Checks the engine library from outside: which symbol it exports and how its one entry point
 * answers known numbers, unknown numbers and a null pointer. TestHost makes the calls, and its
 * lastError() takes the engine's pending text. Tests that expect an empty text therefore call it
 * once beforehand, so they do not depend on the order in which they run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestHost.h"

using orvane::test::TestHost;

namespace {

std::vector<std::string> definedDynamicSymbols(const std::string& library)
{
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    if (!pipe)
        return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(EngineExport, LibraryExportsEngineOpcodeOnly)
{
    const auto names = definedDynamicSymbols(TestHost::defaultEnginePath());
    EXPECT_EQ(names, std::vector<std::string>{"engineOpcode"});
}

TEST(EngineExport, VersionIsTheFirstCallOfTheProcess)
{
    TestHost host;
    char text[OV_VERSION_FIELD_SIZE];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(host.call(kOV_Engine_Version, text), 0);
    // The version has 12 characters and its terminator makes 13 bytes. Comparing the whole field,
    // filled with 'x' beforehand, also pins its size and shows that the terminator was written.
    EXPECT_EQ(std::string(text, sizeof text), std::string("v1.2.0.14-LT\0", 13));
}

TEST(EngineExport, NumbersOutsideTheTableAnswer3)
{
    TestHost host;
    host.lastError();  // takes the text an earlier test may have left
    for (int number : {1349, 1351, 1352, 1397, 1402, 1403, 1404, 1804, -1, 0, INT_MIN, INT_MAX}) {
        // A refused number must not write through its pointers, so this value has to survive the
        // call.
        int out = 12345;
        EXPECT_EQ(host.call(number, &out, &out, 1, 1, 1, 1.0f), 3) << number;
        EXPECT_EQ(out, 12345) << number;
    }
    EXPECT_EQ(host.lastError(), "");
}

TEST(EngineExport, LastErrorWithNullPointerAnswers1)
{
    TestHost host;
    host.lastError();  // takes the text an earlier test may have left
    EXPECT_EQ(host.call(kOV_Engine_LastError_Get), 1);
    EXPECT_EQ(host.lastError(), "");
}

TEST(EngineExport, PrivateCopiesHaveTheirOwnEngine)
{
    TestHost first;
    TestHost second(TestHost::defaultEnginePath(), true);
    EXPECT_NE(first.entry(), second.entry());
    EXPECT_EQ(second.version(), "v1.2.0.14-LT");
}
