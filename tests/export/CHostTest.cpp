// The C host (tools/c_host), written from the engine's public header alone,
// run as a process of its own: it scans a VST plug-in and the test
// components, adds the sine instrument and the gain effect, plays a note
// offline into a recording and reads the meters; the file is read back.

#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/ChildProcess.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/SoundFileCheck.h"
#include "support/TestComponents.h"
#include "support/TestVSTPlugins.h"

namespace {

using HostRun = orvane::test::ChildResult;

HostRun runCHost(const std::string& arguments)
{
    return orvane::test::runShellCommand(std::string(ORVANE_C_HOST) + " --engine '" + ORVANE_ENGINE_SO + "' " +
                                         arguments + " 2>&1");
}

bool has(const HostRun& run, const std::string& text)
{
    return run.output.find(text) != std::string::npos;
}

TEST(CHost, PlaysAnInstrumentThroughAnEffectIntoAFile)
{
    orvane::test::ScopedHome home;
    orvane::test::ScopedComponentFolder components;
    for (const char* name : {"SineSynth", "GainEffect"})
        components.install(name);
    orvane::test::PluginFolder plugins;
    orvane::test::installTestVST(plugins.root(), "Voice-sine-id7171.so");
    const std::string file = home.root() + "/c_host.wav";

    const HostRun run = runCHost("--folder '" + home.root() + "' --instrument 'Sine Synth' --effect 'Gain Effect'" +
                                 " --output '" + file + "' --seconds 1");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run, "engine v1.2.0.14-LT")) << run.output;
    // Initialize scans what its caches do not know, then the host asks for a scan of everything.
    EXPECT_TRUE(has(run, "scans: 4 begun, 4 ended, 6 plug-ins")) << run.output;
    EXPECT_TRUE(has(run, "plug-in: VST Voice-sine-id7171")) << run.output;
    EXPECT_TRUE(has(run, "plug-in: AU Sine Synth by Orvane (instrument)")) << run.output;
    EXPECT_TRUE(has(run, "plug-in: AU Gain Effect by Orvane\n")) << run.output;
    EXPECT_TRUE(has(run, "playing: yes")) << run.output;
    EXPECT_FALSE(has(run, "output peak: left 0.0000")) << run.output;

    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    EXPECT_GE(data.frames, 44100);
    EXPECT_LE(data.frames, 44100 + 512) << "the host holds the offline render at its end";
    int32_t peak = 0;
    for (int32_t sample : data.pcm)
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 8388608 / 20) << "the note is in the recording";
}

// A step that fails ends the host with the engine's own text.
TEST(CHost, AFailedStepReportsTheEnginesText)
{
    orvane::test::ScopedHome home;
    orvane::test::ScopedComponentFolder components;
    components.install("SineSynth");
    orvane::test::PluginFolder plugins;
    const HostRun run = runCHost("--folder '" + home.root() + "' --instrument 'Sine Synth' --effect 'Sine Synth'" +
                                 " --output '" + home.root() + "/x.wav'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(has(run, "kOV_Engine_Effect_Add failed (1)")) << run.output;
}

}  // namespace
