// Renders offline with a test plug-in whose processing hangs in its first block, so that the
// block never ends, then asks the engine for one change that waits for a block to end. Run by
// BoundedStopTest in a process of its own, since the hung render thread cannot be taken back.
//
//   hanging_block_child MODE    MODE: "remove" removes the other instrument, "stop" stops
//   playback, "shutdown" shuts the engine down; "settings" sets another rate and block size and
//   "offline" leaves offline mode, both with the hanging plug-in on a DSP worker, so that
//   playback can stop while the plug-in still hangs.
// The change must be refused within its bound with its text, the engine must keep answering,
// and once the plug-in is let go the change, and the shut-down, must succeed.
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

bool addInstrument(TestHost& host, const std::string& name, int slot)
{
    OVPluginRecord records[64];
    int count = 0;
    if (host.call(kOV_Engine_VST_List, records, &count, 64) != 0)
        return false;
    for (int i = 0; i < count; ++i) {
        if (name != records[i].name)
            continue;
        OVPluginUniqueID id{records[i].idA, records[i].idB};
        return host.call(kOV_Engine_Instrument_Add, &id, nullptr, slot) == 0;
    }
    return false;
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

// Calls the opcode and checks its answer and text, and that it came within the bound.
void expectAnswer(TestHost& host, const char* what, int opcode, int i1, int result, const std::string& text,
                  int i2 = 0)
{
    const auto start = Clock::now();
    const int answer = host.call(opcode, nullptr, nullptr, i1, i2);
    const long ms = elapsedMs(start);
    const std::string error = host.lastError();
    expect(answer == result, 3, std::string(what) + " answered " + std::to_string(answer));
    expect(error == text, 3, std::string(what) + " left the text \"" + error + "\"");
    expect(ms < kRefusalBoundMs, 4, std::string(what) + " took " + std::to_string(ms) + " ms");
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

const char* const kGraphRefusal = "An audio block has not ended: the graph cannot change now";
const char* const kDSPRefusal = "An audio block has not ended: the DSP settings cannot change now";

constexpr int kOfflineRate = 48000;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string mode = argv[1];
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
    const std::string stuck = orvane::test::installTestVST(plugins.root(), "Stuck-synth-hangprocess-id7001.so");
    orvane::test::installTestVST(plugins.root(), "Other-synth-id7002.so");
    // The first instrument added renders on the audio thread, so that the block hangs in the
    // graph. With two workers the second renders on a worker: the block leaves the graph, and the
    // plug-in hangs on in the worker.
    const bool onWorker = mode == "settings" || mode == "offline";
    const int stuckSlot = onWorker ? 1 : 0;
    const int otherSlot = onWorker ? 0 : 1;
    // Never deleted: its destructor would shut down under a hung block on a failure path.
    TestHost* host = new TestHost();
    if (host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1) != 0 || host->initialize() != 0 ||
        host->call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, kOfflineRate) != 0 ||
        (onWorker && (host->call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 0) != 0 ||
                      host->call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 1, 2) != 0)) ||
        !addInstrument(*host, onWorker ? "Other-synth-id7002" : "Stuck-synth-hangprocess-id7001", 0) ||
        !addInstrument(*host, onWorker ? "Stuck-synth-hangprocess-id7001" : "Other-synth-id7002", 1) ||
        host->call(kOV_Engine_Audio_Start) != 0 || !waitForFile(stuck + ".hanging")) {
        std::printf("set-up failed: %s\n", host->lastError().c_str());
        std::_Exit(2);
    }
    int rate = 0, frames = 0;
    host->call(kOV_Engine_AudioDevice_Settings_Get, &rate, &frames);

    if (mode == "remove") {
        expectAnswer(*host, "removal", kOV_Engine_Instrument_Remove, otherSlot, 1, kGraphRefusal);
    } else if (mode == "stop") {
        expectAnswer(*host, "stop", kOV_Engine_Audio_Stop, 0, 1, "Playback did not stop: an audio block has not ended");
        expect(isPlaying(*host), 3, "still playing after the refused stop");
    } else if (mode == "shutdown") {
        expectAnswer(*host, "shut-down", kOV_Engine_Shutdown, 0, 1, "Shutdown refused: an audio block has not ended");
        expect(host->call(kOV_Engine_Idle) == 0, 3, "the engine still answers after the refused shut-down");
    } else if (mode == "settings") {
        expectAnswer(*host, "stop with the plug-in hanging on a worker", kOV_Engine_Audio_Stop, 0, 0, "");
        expectAnswer(*host, "shut-down with the plug-in hanging on a worker", kOV_Engine_Shutdown, 0, 1,
                     "Shutdown refused: an audio block has not ended");
        expectAnswer(*host, "new settings", kOV_Engine_AudioDevice_Settings, 96000, 1, kDSPRefusal, 256);
        expectSettings(*host, "after the refused settings", rate, frames);
    } else if (mode == "offline") {
        expectAnswer(*host, "stop with the plug-in hanging on a worker", kOV_Engine_Audio_Stop, 0, 0, "");
        expectAnswer(*host, "leaving offline mode", kOV_Engine_Offline_Set, 0, 1, kDSPRefusal);
        expectSettings(*host, "after the refused leave", kOfflineRate, frames);
    } else {
        std::_Exit(2);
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
    }
    expectAnswer(*host, "removal after the release", kOV_Engine_Instrument_Remove, otherSlot, 0, "");
    expectAnswer(*host, "removal of the plug-in that hung", kOV_Engine_Instrument_Remove, stuckSlot, 0, "");
    expectAnswer(*host, "shut-down after the release", kOV_Engine_Shutdown, 0, 0, "");
    std::fflush(stdout);
    std::_Exit(g_outcome);
}
