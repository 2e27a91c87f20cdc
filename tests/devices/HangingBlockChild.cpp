// Renders offline with a test plug-in whose processing hangs in its first block, then asks the
// engine for changes that must wait for that block. Run by BoundedStopTest in a process of its
// own, since the hung thread cannot be taken back.
//
//   hanging_block_child MODE
// Without DSP workers the hanging instrument renders on the audio thread, so the block never
// leaves the graph: "remove" removes the other instrument, "stop" stops playback, "shutdown"
// shuts the engine down. With two workers the hanging plug-in renders on a worker (the second
// instrument, an effect in its insert strip, or an effect on send bus 1): the block leaves the
// graph and the worker stays inside the plug-in. Then playback does not stop, and "settings" sets
// another rate and block size, "offline" leaves offline mode, "workers" switches the workers off
// and removes the hanging instrument, "effect" and "sendeffect" remove the hanging effect, and
// "workersplaying" switches the workers off while still playing.
// Each change must be refused within its bound with its text, the engine must keep answering,
// and once the plug-in is let go the change, the removals and the shut-down must succeed with
// nothing freed under the plug-in.
// Exit codes: 0 as expected, 2 set-up failed, 3 an answer was wrong, 4 a step was slow.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "OrvaneEngine.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/TestHost.h"
#include "support/TestVSTPlugins.h"

using orvane::test::TestHost;
using Clock = std::chrono::steady_clock;

namespace {

// The engine waits 10 s for a block; a refusal comes within this.
constexpr long kRefusalBoundMs = 20000;

long elapsedMs(Clock::time_point since)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Adds the listed plug-in of that name as an instrument (bus -1: slot) or an effect (bus,
// position); the answer, or -1 when it is not listed.
int addPlugin(TestHost& host, const std::string& name, int slot, int bus = -1)
{
    OVPluginRecord records[64];
    int count = 0;
    if (host.call(kOV_Engine_VST_List, records, &count, 64) != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (name != records[i].name)
            continue;
        OVPluginUniqueID id{records[i].idA, records[i].idB};
        return bus == -1 ? host.call(kOV_Engine_Instrument_Add, &id, nullptr, slot)
                         : host.call(kOV_Engine_Effect_Add, &id, nullptr, bus, slot);
    }
    return -1;
}

bool waitForFile(const std::string& path)
{
    const auto start = Clock::now();
    while (::access(path.c_str(), F_OK) != 0) {
        if (elapsedMs(start) > 20000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The outcome so far: 0, or the first failure's exit code.
int g_outcome = 0;

void expect(bool holds, int code, const std::string& what)
{
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what.c_str());
    if (!holds && g_outcome == 0)
        g_outcome = code;
}

// Makes the call and checks its answer and text, and that it came within the bound.
template <class Call>
void expectCall(TestHost& host, const char* what, Call call, int result, const std::string& text)
{
    const auto start = Clock::now();
    const int answer = call();
    const long ms = elapsedMs(start);
    const std::string error = host.lastError();
    expect(answer == result, 3, std::string(what) + " answered " + std::to_string(answer));
    expect(error == text, 3, std::string(what) + " left the text \"" + error + "\"");
    expect(ms < kRefusalBoundMs, 4, std::string(what) + " took " + std::to_string(ms) + " ms");
}

void expectAnswer(TestHost& host, const char* what, int opcode, int i1, int result, const std::string& text,
                  int i2 = 0)
{
    expectCall(host, what, [&] { return host.call(opcode, nullptr, nullptr, i1, i2); }, result, text);
}

void expectSettings(TestHost& host, const char* when, int rate, int frames)
{
    int actualRate = 0, actualFrames = 0;
    host.call(kOV_Engine_AudioDevice_Settings_Get, &actualRate, &actualFrames);
    expect(actualRate == rate && actualFrames == frames, 3,
           std::string(when) + ": " + std::to_string(actualRate) + " Hz, " + std::to_string(actualFrames) + " frames");
}

bool isPlaying(TestHost& host)
{
    bool playing = false;
    host.call(kOV_Engine_Audio_IsPlaying, &playing);
    return playing;
}

int workerCount(TestHost& host)
{
    int count = -1;
    host.call(kOV_Engine_MP_WorkerThreads_Number_Get, &count);
    return count;
}

const char* const kGraphRefusal = "An audio block has not ended: the graph cannot change now";
const char* const kStopRefusal = "Playback did not stop: an audio block has not ended";
const char* const kShutdownRefusal = "Shutdown refused: an audio block has not ended";
const char* const kPlaying = "Playback is active and should be inactive";

constexpr int kOfflineRate = 48000;
constexpr int kSendBus1 = 10001;

// Where the hanging plug-in renders in a mode: as an instrument on the audio thread, as an
// instrument on a worker, or as an effect of a unit on a worker (bus: its strip).
struct Setup {
    bool workers;
    const char* stuck;  // the hanging plug-in's file
    int stuckSlot;      // its instrument slot, or its position on the bus
    int bus;            // -1: an instrument
};

bool setupOf(const std::string& mode, Setup& setup)
{
    const Setup onAudioThread{false, "Stuck-synth-hangprocess-id7001.so", 0, -1};
    const Setup onWorker{true, "Stuck-synth-hangprocess-id7001.so", 1, -1};
    if (mode == "remove" || mode == "stop" || mode == "shutdown")
        setup = onAudioThread;
    else if (mode == "settings" || mode == "offline" || mode == "workers" || mode == "workersplaying")
        setup = onWorker;
    else if (mode == "effect")
        setup = {true, "Stuck-effect-hangprocess-id7003.so", 0, 1};
    else if (mode == "sendeffect")
        setup = {true, "Stuck-effect-hangprocess-id7003.so", 0, kSendBus1};
    else
        return false;
    return true;
}

std::string pluginName(const char* file)
{
    const std::string name = file;
    return name.substr(0, name.size() - 3);
}

}  // namespace

int main(int argc, char** argv)
{
    Setup setup{};
    if (argc != 2 || !setupOf(argv[1], setup))
        return 2;
    const std::string mode = argv[1];
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
    const std::string stuck = orvane::test::installTestVST(plugins.root(), setup.stuck);
    orvane::test::installTestVST(plugins.root(), "Other-synth-id7002.so");
    const std::string stuckName = pluginName(setup.stuck);
    const bool stuckInstrument = setup.bus == -1;
    // The first instrument added renders on the audio thread, so that the block hangs in the
    // graph. With two workers the second renders on a worker, and so does send bus 1: the block
    // leaves the graph, and the plug-in hangs on in the worker.
    const bool stuckFirst = !setup.workers;
    // Never deleted: its destructor would shut down under a hung block on a failure path.
    TestHost* host = new TestHost();
    if (host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1) != 0 || host->initialize() != 0 ||
        host->call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, kOfflineRate) != 0 ||
        (setup.workers && (host->call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 0) != 0 ||
                           host->call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 1, 2) != 0)) ||
        addPlugin(*host, stuckFirst ? stuckName : "Other-synth-id7002", 0) != 0 ||
        addPlugin(*host, stuckFirst || !stuckInstrument ? "Other-synth-id7002" : stuckName, 1) != 0 ||
        (!stuckInstrument && addPlugin(*host, stuckName, setup.stuckSlot, setup.bus) != 0) ||
        host->call(kOV_Engine_Audio_Start) != 0 || !waitForFile(stuck + ".hanging")) {
        std::printf("set-up failed: %s\n", host->lastError().c_str());
        std::_Exit(2);
    }
    int rate = 0, frames = 0;
    host->call(kOV_Engine_AudioDevice_Settings_Get, &rate, &frames);

    // A worker still inside the plug-in keeps playback from stopping, as a block that never ends
    // does; so it does the shut-down.
    if (setup.workers && mode != "workersplaying") {
        expectAnswer(*host, "stop with the plug-in hanging on a worker", kOV_Engine_Audio_Stop, 0, 1, kStopRefusal);
        expect(isPlaying(*host), 3, "still playing after the refused stop");
    }
    if (mode == "remove") {
        expectAnswer(*host, "removal", kOV_Engine_Instrument_Remove, 1, 1, kGraphRefusal);
    } else if (mode == "stop") {
        expectAnswer(*host, "stop", kOV_Engine_Audio_Stop, 0, 1, kStopRefusal);
        expect(isPlaying(*host), 3, "still playing after the refused stop");
    } else if (mode == "shutdown") {
        expectAnswer(*host, "shut-down", kOV_Engine_Shutdown, 0, 1, kShutdownRefusal);
        expect(host->call(kOV_Engine_Idle) == 0, 3, "the engine still answers after the refused shut-down");
    } else if (mode == "settings") {
        expectAnswer(*host, "shut-down with the plug-in hanging on a worker", kOV_Engine_Shutdown, 0, 1,
                     kShutdownRefusal);
        expectAnswer(*host, "new settings", kOV_Engine_AudioDevice_Settings, 96000, 1, kPlaying, 256);
        expectSettings(*host, "after the refused settings", rate, frames);
    } else if (mode == "offline") {
        expectAnswer(*host, "leaving offline mode", kOV_Engine_Offline_Set, 0, 1, kPlaying);
        expectSettings(*host, "after the refused leave", kOfflineRate, frames);
    } else if (mode == "workers" || mode == "workersplaying") {
        expectAnswer(*host, "switching the workers off", kOV_Engine_MP_WorkerThreads_Enable, 0, 1, kGraphRefusal);
        expect(workerCount(*host) == 2, 3, "the workers stay after the refused switch");
        expectAnswer(*host, "removal of the hanging instrument", kOV_Engine_Instrument_Remove, setup.stuckSlot, 1,
                     kGraphRefusal);
        if (mode == "workers")
            expectAnswer(*host, "shut-down with the workers on", kOV_Engine_Shutdown, 0, 1, kShutdownRefusal);
    } else {
        expectAnswer(*host, "removal of the hanging effect", kOV_Engine_Effect_Remove, setup.bus, 1, kGraphRefusal,
                     setup.stuckSlot);
        if (mode == "effect")
            expectAnswer(*host, "removal of the hanging effect's strip", kOV_Engine_Effect_InsertBus_Remove,
                         setup.bus, 1, "There is still an instrument on that bus");
        else
            expectCall(
                *host, "an effect added beside the hanging one",
                [&] { return addPlugin(*host, "Other-synth-id7002", setup.stuckSlot + 1, setup.bus); }, 1,
                kGraphRefusal);
    }

    // Let go, the block ends: everything that was refused now happens, and nothing the hung block
    // used was freed under it.
    std::ofstream(stuck + ".release") << "go\n";
    if (isPlaying(*host))
        expectAnswer(*host, "stop after the release", kOV_Engine_Audio_Stop, 0, 0, "");
    if (mode == "settings") {
        expectAnswer(*host, "new settings after the release", kOV_Engine_AudioDevice_Settings, 96000, 0, "", 256);
        expectSettings(*host, "after the new settings", 96000, 256);
    } else if (mode == "offline") {
        expectAnswer(*host, "leaving offline mode after the release", kOV_Engine_Offline_Set, 0, 0, "");
        expectSettings(*host, "after leaving offline mode", 44100, frames);
    } else if (mode == "workers" || mode == "workersplaying") {
        expectAnswer(*host, "switching the workers off after the release", kOV_Engine_MP_WorkerThreads_Enable, 0, 0,
                     "");
        expect(workerCount(*host) == 0, 3, "no workers after the switch");
    } else if (!stuckInstrument) {
        expectAnswer(*host, "removal of the effect that hung", kOV_Engine_Effect_Remove, setup.bus, 0, "",
                     setup.stuckSlot);
    }
    expectAnswer(*host, "removal of the instrument in slot 1", kOV_Engine_Instrument_Remove, 1, 0, "");
    expectAnswer(*host, "removal of the instrument in slot 0", kOV_Engine_Instrument_Remove, 0, 0, "");
    expectAnswer(*host, "shut-down after the release", kOV_Engine_Shutdown, 0, 0, "");
    std::fflush(stdout);
    std::_Exit(g_outcome);
}
