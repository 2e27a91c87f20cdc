// A host that ends without shutting the engine down. It loads the engine with
// the test host, brings it to a state and then leaves main or calls exit(),
// with the engine still running. Run by ExitWithoutShutdownTest.
//
//   exit_without_shutdown_child STATE ENDING [RECORDING]
//   STATE: "initialised"; "offline" (rendering offline); "jack" (playing on the
//   JACK server named by JACK_DEFAULT_SERVER); "rewire" (the parameters file
//   and a peer are in place); "vst" (rendering offline with the plug-ins Kars
//   in slot 0, playing a note, and MVerb on its strip, found through
//   VST_PATH).
//   ENDING: "return" leaves main, "exit" calls exit(0), "exit-on-thread" calls
//   exit(0) on a thread of the host's own while main waits, "exit-in-process"
//   calls exit(0) from the process function, on the audio thread.
//   RECORDING: a 16-bit WAVE file that records the master output from the
//   first block; the host signal is a constant 0.25 left, -0.25 right.
// Prints "blocks N": the blocks the host had been asked for when it left.
// Exit codes: 0 the process ended normally, 2 set-up failed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneEngine.h"
#include "support/TestHost.h"

using orvane::test::TestHost;

namespace {

// Never deleted: its destructor would shut the engine down. Held here, not
// in main, so that a leak checker sees it reachable to the end.
TestHost* g_host = nullptr;

constexpr float kLeft = 0.25f;
constexpr float kRight = -0.25f;
// Enough blocks for a recording to pass its two-second requests to the disk
// streamer, so that the exit finds written requests and a partial one.
constexpr std::size_t kRecordingBlocks = 200;
constexpr std::size_t kPlayingBlocks = 20;

int setUpFailed(const char* step, TestHost& host)
{
    std::printf("%s failed: %s\n", step, host.lastError().c_str());
    return 2;
}

int systemDevice(TestHost& host)
{
    OVAudioDeviceRecord records[64];
    int count = 0;
    if (host.call(kOV_Engine_AudioDevice_List, records, &count, 64) != 0)
        return -1;
    for (int i = 0; i < count; ++i)
        if (std::string(records[i].name) == "system")
            return records[i].deviceId;
    return -1;
}

// Adds the scanned plug-in of that name to a slot (bus < 0 and position < 0)
// or to a strip's position.
bool addPlugin(TestHost& host, const std::string& name, int slot, int bus, int position)
{
    OVPluginRecord records[64];
    int count = 0;
    if (host.call(kOV_Engine_VST_List, records, &count, 64) != 0)
        return false;
    for (int i = 0; i < count; ++i) {
        if (name != records[i].name)
            continue;
        OVPluginUniqueID id{records[i].idA, records[i].idB};
        return bus < 0 ? host.call(kOV_Engine_Instrument_Add, &id, nullptr, slot) == 0
                       : host.call(kOV_Engine_Effect_Add, &id, nullptr, bus, position) == 0;
    }
    return false;
}

// Brings the engine to the state; 0 when it is there.
int enterState(TestHost& host, const std::string& state, bool exitInProcess, const char* recording)
{
    if (state == "vst" && host.call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1) != 0)
        return setUpFailed("VST support", host);
    if (host.initialize() != 0)
        return setUpFailed("initialise", host);
    if (state == "initialised")
        return 0;
    auto blocks = std::make_shared<std::size_t>(0);
    const bool note = state == "vst";
    host.setProcessHook([blocks, exitInProcess, note](OVMIDIEvents* events, OVSyncInfo*, double, int frames,
                                                      float**, float** mixA, float**) {
        if (exitInProcess && *blocks + 1 == kPlayingBlocks)
            std::exit(0);
        events->numEvents = note && *blocks == 1 ? 1 : 0;
        events->events[0] = OVMIDIEvent{0x90, 60, 100, 0, 0.0, 0};
        ++*blocks;
        for (int i = 0; i < frames; ++i) {
            mixA[0][i] = kLeft;
            mixA[1][i] = kRight;
        }
    });
    if (host.installProcessFunction() != 0)
        return setUpFailed("process function", host);
    if (state == "offline" || state == "vst") {
        if (host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1) != 0)
            return setUpFailed("offline", host);
        if (state == "vst" && (!addPlugin(host, "Kars", 0, -1, -1) || !addPlugin(host, "MVerb", 0, 0, 0)))
            return setUpFailed("plug-ins", host);
    } else if (state == "jack") {
        const int device = systemDevice(host);
        if (device < 0 || host.call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, device, -1) != 0)
            return setUpFailed("JACK device", host);
    } else if (state == "rewire") {
        int reWire = 0;
        if (host.call(kOV_Engine_ReWire_Mode_Get, &reWire) != 0 || reWire != 1)
            return setUpFailed("ReWire mode", host);
    } else {
        std::printf("unknown state %s\n", state.c_str());
        return 2;
    }
    if (recording != nullptr) {
        if (host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(recording), nullptr, 0, 16) != 0 ||
            host.call(kOV_Engine_Recording_Start) != 0)
            return setUpFailed("recording", host);
    }
    if (host.call(kOV_Engine_Audio_Start) != 0)
        return setUpFailed("start", host);
    if (!host.waitForProcessCalls(recording != nullptr ? kRecordingBlocks : kPlayingBlocks))
        return setUpFailed("playback", host);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string ending = argv[2];
    g_host = new TestHost;
    const int entered = enterState(*g_host, argv[1], ending == "exit-in-process", argc == 4 ? argv[3] : nullptr);
    if (entered != 0)
        return entered;
    if (ending == "exit-in-process")
        for (;;)
            pause();  // the audio thread ends the process
    std::printf("blocks %zu\n", g_host->processCallCount());
    if (ending == "exit")
        std::exit(0);
    if (ending == "exit-on-thread") {
        std::thread([] { std::exit(0); }).join();
        return 2;  // not reached: the process ends on that thread
    }
    return 0;
}
