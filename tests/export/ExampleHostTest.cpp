#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/ScopedHome.h"
#include "support/SoundFileCheck.h"

namespace {

struct HostRun {
    int status = -1;
    std::string output;
};

HostRun runExampleHost(const std::string& arguments)
{
    const std::string command = std::string(ORVANE_BINARY_DIR) + "/orvane_example_host " + arguments + " 2>&1";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

TEST(ExampleHost, RendersThePhraseOfflineIntoAWaveFile)
{
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/phrase.wav";
    const HostRun run = runExampleHost("--output '" + file + "' --seconds 1 --folder '" + home.root() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("rendering offline 1.0 s at 44100 Hz"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("output peak: left -"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("wrote " + file), std::string::npos) << run.output;

    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.sampleRate, 44100);
    EXPECT_EQ(data.encoding, "pcm24");
    EXPECT_GE(data.frames, 44100);
    int32_t peak = 0;
    for (int32_t sample : data.pcm)
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 8388608 / 20) << "the phrase is audible";
    EXPECT_TRUE(std::filesystem::exists(home.root() + "/OrvaneEngine_x64.log"));
}

TEST(ExampleHost, RefusesWhatItCannotDo)
{
    orvane::test::ScopedHome home;
    EXPECT_EQ(runExampleHost("--seconds 0").status, 2);
    const HostRun badFolder = runExampleHost("--folder '" + home.root() + "/missing'");
    EXPECT_EQ(badFolder.status, 1);
    EXPECT_NE(badFolder.output.find("is not a folder"), std::string::npos) << badFolder.output;
    const HostRun badEngine = runExampleHost("--engine '" + home.root() + "/none.so'");
    EXPECT_EQ(badEngine.status, 1);
    EXPECT_NE(badEngine.output.find("cannot load the engine"), std::string::npos) << badEngine.output;
    const HostRun badDevice = runExampleHost("--device 9999 --folder '" + home.root() + "' --output '" + home.root() +
                                         "/x.wav'");
    EXPECT_EQ(badDevice.status, 1);
    EXPECT_NE(badDevice.output.find("Device is invalid or unavailable"), std::string::npos) << badDevice.output;
}
