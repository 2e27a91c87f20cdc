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

// The Debian plug-ins the example host plays by default, alone in a VST_PATH
// of their own so that a scan is quick.
std::string debianPluginFolder(const orvane::test::ScopedHome& home)
{
    const std::string folder = home.root() + "/vst";
    std::filesystem::create_directories(folder);
    for (const char* plugin : {"Kars-vst.so", "MVerb-vst.so"})
        std::filesystem::create_symlink(std::string("/usr/lib/vst/") + plugin, folder + "/" + plugin);
    return folder;
}

HostRun runExampleHost(const std::string& arguments, const std::string& vstPath = "")
{
    const std::string environment = vstPath.empty() ? "" : "VST_PATH='" + vstPath + "' ";
    const std::string command =
        environment + std::string(ORVANE_BINARY_DIR) + "/orvane_example_host " + arguments + " 2>&1";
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

int32_t peakOf(const orvane::test::SoundFileData& data, size_t from = 0)
{
    int32_t peak = 0;
    for (size_t i = from; i < data.pcm.size(); ++i)
        peak = std::max(peak, std::abs(data.pcm[i]));
    return peak;
}

TEST(ExampleHost, RendersKarsThroughMVerbByDefault)
{
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/kars.wav";
    const HostRun run =
        runExampleHost("--output '" + file + "' --seconds 3 --folder '" + home.root() + "'", debianPluginFolder(home));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("playing Kars into MVerb"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("rendering offline 3.0 s at 44100 Hz"), std::string::npos) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    EXPECT_GE(data.frames, 3 * 44100);
    // Offline the engine outruns the host: the file still ends within a few blocks of the phrase.
    EXPECT_LE(data.frames, 3 * 44100 + 16 * 512);
    EXPECT_GT(peakOf(data), 8388608 / 50) << "the phrase is audible";
    EXPECT_EQ(run.output.find("output peak: left -inf"), std::string::npos) << run.output;
    // The progress line's peak comes from the engine's output meter, read even when the render
    // ended before the host first looked.
    EXPECT_NE(run.output.find("100%"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("peak   -inf dBFS"), std::string::npos) << run.output;
}

TEST(ExampleHost, ListsThePluginsAndRefusesUnknownOnes)
{
    orvane::test::ScopedHome home;
    const std::string vst = debianPluginFolder(home);
    const HostRun list = runExampleHost("--list-plugins --folder '" + home.root() + "'", vst);
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("2 VST plug-ins"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("Kars"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("instrument"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("MVerb"), std::string::npos) << list.output;

    const HostRun unknown = runExampleHost("--instrument Nothing --folder '" + home.root() + "'", vst);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no VST plug-in named Nothing"), std::string::npos) << unknown.output;
    const HostRun effectPlayed = runExampleHost("--instrument mverb --folder '" + home.root() + "'", vst);
    EXPECT_EQ(effectPlayed.status, 1);
    EXPECT_NE(effectPlayed.output.find("MVerb is an effect, not an instrument"), std::string::npos)
        << effectPlayed.output;
    const HostRun badEffect =
        runExampleHost("--effect Nothing --folder '" + home.root() + "' --output '" + home.root() + "/x.wav'", vst);
    EXPECT_EQ(badEffect.status, 1);
    EXPECT_NE(badEffect.output.find("no VST plug-in named Nothing"), std::string::npos) << badEffect.output;
}

// A Standard MIDI File of one track: A4 for a quarter note at 120 bpm.
const unsigned char kOneNote[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 69, 100, 0x60, 0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00,
};

TEST(ExampleHost, PlaysAMidiFileForItsLengthAndATail)
{
    orvane::test::ScopedHome home;
    const std::string midi = home.root() + "/note.mid";
    {
        FILE* f = std::fopen(midi.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(kOneNote, 1, sizeof(kOneNote), f);
        std::fclose(f);
    }
    const std::string file = home.root() + "/note.wav";
    const HostRun run = runExampleHost("--midi '" + midi + "' --output '" + file +
                                           "' --folder '" + home.root() + "'",
                                       debianPluginFolder(home));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("rendering offline 2.5 s"), std::string::npos) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_GE(data.frames, static_cast<int64_t>(2.5 * 44100));
    EXPECT_GT(peakOf(data), 8388608 / 50);

    const std::string notMidi = home.root() + "/not.mid";
    {
        FILE* f = std::fopen(notMidi.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a MIDI file", f);
        std::fclose(f);
    }
    const HostRun bad = runExampleHost("--midi '" + notMidi + "' --folder '" + home.root() + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("cannot read"), std::string::npos) << bad.output;
}

TEST(ExampleHost, RendersTheTestSignalWithoutPlugins)
{
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/phrase.wav";
    const HostRun run =
        runExampleHost("--no-plugins --output '" + file + "' --seconds 1 --folder '" + home.root() + "'");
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
    EXPECT_LE(data.frames, 44100 + 16 * 512);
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
    const HostRun badDevice = runExampleHost("--no-plugins --device 9999 --folder '" + home.root() + "' --output '" + home.root() +
                                         "/x.wav'");
    EXPECT_EQ(badDevice.status, 1);
    EXPECT_NE(badDevice.output.find("Device is invalid or unavailable"), std::string::npos) << badDevice.output;
}
