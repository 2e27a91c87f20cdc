/*
 * Tests the audio layer over a fake backend whose devices, errors, hangs and callbacks the test
 * controls. Devices are set up first, then Pa_Initialize numbers them, and later changes reach the
 * layer by a refresh or by an event the backend fires. Events are delivered asynchronously, so
 * tests call waitForNotifications before they read the recorder or a global list. The main rules
 * under test are that ids stay with their device for a session, that removals are told before
 * count changes, and that a dead server or a hanging call never blocks the caller for long.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "portaudio/PaAudioObject.h"
#include "support/FakeBackendFixture.h"
#include "support/ScopedLog.h"
#include "support/WaitFor.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

class PaIdsTest : public FakeBackendTest {};

TEST_F(PaIdsTest, IdsAreGivenInHostApiOrderAndCopiedOnRequest)
{
    // The ALSA device is added between two JACK ones on purpose. Ids follow the host API order, so
    // "null" gets 0, "system" 1 and "probe" 2.
    backend.addDevice(jackDevice("system", 8, 8));
    FakeDevice null;
    null.name = "null";
    null.type = paALSA;
    backend.addDevice(null);
    backend.addDevice(jackDevice("probe", 0, 4));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);

    // The ALSA host API comes first, so its device is first.
    std::vector<int> ids(8, -7);
    int count = -1;
    ASSERT_EQ(pa::Pa_GetDeviceIds(ids.data(), 8, &count), paNoError);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    // The array was filled with -7, so this entry shows that nothing is written past the reported
    // count.
    EXPECT_EQ(ids[3], -7);
    EXPECT_STREQ(pa::Pa_GetDeviceInfo(0)->name, "null");
    const pa::PaDeviceInfo* probe = pa::Pa_GetDeviceInfo(2);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->deviceId, 2);
    EXPECT_EQ(probe->structVersion, 2);
    EXPECT_EQ(probe->maxInputChannels, 0);
    EXPECT_EQ(probe->maxOutputChannels, 4);
    EXPECT_EQ(pa::Pa_GetHostApiInfo(probe->hostApi)->type, paJACK);
    EXPECT_EQ(pa::Pa_GetDeviceInfo(3), nullptr);

    int position = -1;
    // Id 2 belongs to host API 1, and its position there is 1: "system" is at 0 and "probe" at 1.
    // Ids that don't exist give -1.
    EXPECT_EQ(pa::FindHostApi(2, &position), 1);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(pa::FindHostApi(-1, &position), -1);
    EXPECT_EQ(pa::FindHostApi(9, &position), -1);
    EXPECT_EQ(pa::ValidDeviceId(1), paNoError);
    EXPECT_EQ(pa::ValidDeviceId(3), paInvalidDevice);
    EXPECT_EQ(pa::PaUtil_DeviceIndexToHostApiDeviceIndex(&position, 0, 0), paNoError);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(pa::PaUtil_DeviceIndexToHostApiDeviceIndex(&position, 42, 0), paInvalidDevice);
    // The object id is the device id plus one, which leaves 0 free to mean no device: id 2 gives
    // 3, and the unknown id 5 gives 0.
    EXPECT_EQ(pa::PaMacCore_IndexToAudioDeviceID(2), 3u);
    EXPECT_EQ(pa::PaMacCore_IndexToAudioDeviceID(5), 0u);

    // A smaller array gets the first ids only.
    ASSERT_EQ(pa::Pa_GetDeviceIds(ids.data(), 2, &count), paNoError);
    // The count is the number of ids copied, not the number of devices. A caller who gets back the
    // full size of its array can't tell whether there are more.
    EXPECT_EQ(count, 2);
}

TEST_F(PaIdsTest, GetDeviceIdsRefusesWithoutRoomOrLibrary)
{
    int ids[4] = {};
    // The odd start value shows that the refused calls leave the count alone; it is still 77 after
    // three of them.
    int count = 77;
    EXPECT_EQ(pa::Pa_GetDeviceIds(ids, 4, &count), paNotInitialized);
    backend.addDevice(jackDevice("system"));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    EXPECT_EQ(pa::Pa_GetDeviceIds(ids, 0, &count), paInsufficientMemory);
    EXPECT_EQ(pa::Pa_GetDeviceIds(nullptr, 4, &count), paInsufficientMemory);
    EXPECT_EQ(count, 77);
    // The count pointer may be null, while the id array may not.
    EXPECT_EQ(pa::Pa_GetDeviceIds(ids, 4, nullptr), paNoError);
}

TEST_F(PaIdsTest, ADeviceWithoutInfoUsesUpItsId)
{
    backend.addDevice(jackDevice("first"));
    FakeDevice broken = jackDevice("broken");
    broken.infoFails = true;
    backend.addDevice(broken);
    backend.addDevice(jackDevice("third"));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // Two devices are listed, yet their ids are 0 and 2. Code that walks the devices has to take
    // its ids from Pa_GetDeviceIds, not count up to Pa_GetDeviceCount.
    EXPECT_EQ(pa::Pa_GetDeviceCount(), 2);
    EXPECT_EQ(idOf("first"), 0);
    EXPECT_EQ(idOf("third"), 2);
}

TEST_F(PaIdsTest, RefreshKeepsTheIdsOfKnownDevicesAndGivesNewOnesLargerIds)
{
    backend.addDevice(jackDevice("a"));
    backend.addDevice(jackDevice("b"));
    backend.addDevice(jackDevice("c"));
    backend.setDefaultOutput(paJACK, "a");
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // Host API 1 is JACK even though no ALSA device was added: an API without devices keeps its
    // index.
    const pa::PaHostApiInfo* jack = pa::Pa_GetHostApiInfo(1);
    EXPECT_EQ(jack->defaultOutputDevice, 0);

    // The ids so far are a = 0, b = 1 and c = 2. Taking "a" out moves the others forward in the
    // backend's list, so an id tied to the list position would now name the wrong device.
    backend.removeDevice("a");
    backend.addDevice(jackDevice("d"));
    backend.setDefaultOutput(paJACK, "c");
    ASSERT_EQ(pa::Pa_RefreshDevices(), paNoError);
    // A refresh initialises the library a second time, which is how it learns of the new set.
    EXPECT_EQ(backend.initializeCount(), 2);
    EXPECT_EQ(idOf("a"), -1);
    EXPECT_EQ(idOf("b"), 1);
    EXPECT_EQ(idOf("c"), 2);
    EXPECT_EQ(idOf("d"), 3);
    // The default is given as a layer id: "c" is now second in the backend's list, but its id is
    // still 2.
    EXPECT_EQ(pa::Pa_GetHostApiInfo(1)->defaultOutputDevice, 2);
    EXPECT_EQ(pa::Pa_GetDefaultOutputDevice(), 2);
    EXPECT_EQ(pa::Pa_GetDeviceInfo(0), nullptr);

    // A device that comes back after a refresh without it is a new device.
    backend.addDevice(jackDevice("a"));
    ASSERT_EQ(pa::Pa_RefreshDevices(), paNoError);
    // The next unused number is 4, after 3 for "d". The id 0 that "a" had before is not given back
    // to it.
    EXPECT_EQ(idOf("a"), 4);

    // A new session numbers from 0 again.
    pa::Pa_Terminate();
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // With "a" removed earlier and added back last, "b" is first in the list. Ids from before a
    // terminate mean nothing in the new session.
    EXPECT_EQ(idOf("b"), 0);
}

TEST_F(PaIdsTest, DisabledHostApiIsLeftOutAtTheNextInitialisation)
{
    FakeDevice null;
    null.name = "null";
    null.type = paALSA;
    backend.addDevice(null);
    backend.addDevice(jackDevice("system"));
    pa::Pa_DisableHostApi(paALSA);
    pa::Pa_DisableHostApi(0);  // not a host-API type: ignored
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // ALSA is gone as a host API, not just its device, so the JACK device moves up to id 0.
    EXPECT_EQ(pa::Pa_GetHostApiCount(), 1);
    EXPECT_EQ(idOf("null"), -1);
    EXPECT_EQ(idOf("system"), 0);
}

struct ProgressCall {
    int category, subCategory, status;
    std::string text;
};
// The progress callback has no user pointer, so what it receives is kept in a global. Tests clear
// it before they install the callback.
std::vector<ProgressCall> g_progress;
void recordProgress(int category, int subCategory, int status, const char* text)
{
    // The text may be null, as for steps without a name, and a std::string can't be built from
    // null.
    g_progress.push_back({category, subCategory, status, text != nullptr ? text : ""});
}

// A device whose info cannot be read still begins and ends, unnamed.
TEST_F(PaIdsTest, InitialisationReportsProgressDeviceByDevice)
{
    backend.addDevice(jackDevice("system"));
    FakeDevice unreadable = jackDevice("unreadable");
    unreadable.infoFails = true;
    backend.addDevice(unreadable);
    backend.addDevice(jackDevice("probe"));
    g_progress.clear();
    pa::PaUtil_SetNotifyInitializationCallback(recordProgress);
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // Taken out before the checks, so that later calls add nothing to the list.
    pa::PaUtil_SetNotifyInitializationCallback(nullptr);
    // Each row is category, subcategory and status. The category 0 rows enclose the whole run;
    // each device begins with status 0, gives its name with 2 and ends with 1. That is 1 + 3 + 2 +
    // 3 + 1 = 10 rows, since the unreadable device has no name step, and the names sit at rows 2
    // and 7.
    const int expected[][3] = {{0, 4, 0}, {1, 4, 0}, {1, 4, 2}, {1, 4, 1}, {1, 4, 0}, {1, 4, 1},
                               {1, 4, 0}, {1, 4, 2}, {1, 4, 1}, {0, 4, 1}};
    ASSERT_EQ(g_progress.size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index) {
        EXPECT_EQ(g_progress[index].category, expected[index][0]) << index;
        EXPECT_EQ(g_progress[index].subCategory, expected[index][1]) << index;
        EXPECT_EQ(g_progress[index].status, expected[index][2]) << index;
    }
    EXPECT_EQ(g_progress[2].text, "system");
    EXPECT_EQ(g_progress[7].text, "probe");

    // A refresh sends no progress; a failed initialisation ends with "failed", "ends".
    g_progress.clear();
    pa::PaUtil_SetNotifyInitializationCallback(recordProgress);
    ASSERT_EQ(pa::Pa_RefreshDevices(), paNoError);
    pa::Pa_Terminate();
    backend.setInitializeError(paInternalError);
    EXPECT_EQ(pa::Pa_Initialize(), paInternalError);
    pa::PaUtil_SetNotifyInitializationCallback(nullptr);
    // The callback was in place during the refresh and the terminate as well. Three entries in all
    // therefore means that those two sent nothing and the failed start sent begin, failed and end.
    ASSERT_EQ(g_progress.size(), 3u);
    EXPECT_EQ(g_progress[0].status, 0);
    EXPECT_EQ(g_progress[1].status, 3);
    EXPECT_EQ(g_progress[2].status, 1);
}

// Device-set changes as the platform reports them, and what the layer tells.
struct ChangeCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only characters
    // that GoogleTest accepts there.
    const char* name;
    std::vector<std::string> remove;
    std::vector<std::string> add;
    // What the backend itself claims about the count. If set, a count change is told even when the
    // device lists are equal.
    bool countChangedHint;
    std::vector<std::string> expected;
};

class PaChangeConcurrency : public FakeBackendTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PaChangeConcurrency, ReportsRemovedIdsBeforeTheCountChange)
{
    const ChangeCase& change = GetParam();
    // These get the ids 0, 1 and 2, which the expected texts refer to.
    for (const char* name : {"a", "b", "c"})
        backend.addDevice(jackDevice(name));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // Installed after the start and before the change, so the recorder holds the events of that
    // change alone.
    recorder.install();
    for (const std::string& name : change.remove)
        backend.removeDevice(name);
    for (const std::string& name : change.add)
        backend.addDevice(jackDevice(name));
    backend.fireDevicesChanged(paJACK, change.countChangedHint);
    ASSERT_TRUE(pa::waitForNotifications(5000));
    EXPECT_EQ(recorder.take(), change.expected);

    // The same state reported again tells nothing new.
    backend.fireDevicesChanged(paJACK);
    // The first report must have moved the layer's idea of the current set forward, otherwise the
    // same removal would be told again.
    ASSERT_TRUE(pa::waitForNotifications(5000));
    EXPECT_TRUE(recorder.take().empty());
}

// ReplaceOne has three devices before and after, yet a count change is expected: the layer
// compares the sets and not just their sizes. RemoveAll shows that ids removed together come in
// one event.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaChangeConcurrency,
    ::testing::Values(ChangeCase{"RemoveOne", {"b"}, {}, false, {"removed:1", "count"}},
                      ChangeCase{"AddOne", {}, {"d"}, false, {"count"}},
                      ChangeCase{"ReplaceOne", {"a"}, {"d"}, false, {"removed:0", "count"}},
                      ChangeCase{"RemoveAll", {"a", "b", "c"}, {}, false, {"removed:0,1,2", "count"}},
                      ChangeCase{"NoChange", {}, {}, false, {}},
                      ChangeCase{"HintedCountChange", {}, {}, true, {"count"}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

class PaServerDeathConcurrency : public FakeBackendTest {};

TEST_F(PaServerDeathConcurrency, ReportsTheServersDevicesAndNeverRefreshesOrTerminatesAgain)
{
    ScopedLog log;
    FakeDevice null;
    null.name = "null";
    null.type = paALSA;
    // The ids become null = 0, system = 1 and probe = 2. Having an ALSA device too shows that the
    // server's death takes away the JACK devices alone.
    backend.addDevice(null);
    backend.addDevice(jackDevice("system"));
    backend.addDevice(jackDevice("probe"));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);

    PaStreamParameters output{idOf("system"), 2, paFloat32 | paNonInterleaved, 0.01, nullptr};
    PaStream* stream = nullptr;
    ASSERT_EQ(pa::Pa_OpenStream(&stream, nullptr, &output, 44100, 512, paDitherOff,
                                [](const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                                   PaStreamCallbackFlags, void*) { return int(paContinue); },
                                nullptr),
              paNoError);
    ASSERT_EQ(pa::Pa_StartStream(stream), paNoError);

    recorder.install();
    backend.setStopHang(60000);  // the library would hang now
    backend.fireServerDied(paJACK);
    ASSERT_TRUE(pa::waitForNotifications(5000));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"removed:1,2", "count"}));
    EXPECT_TRUE(log.contains('E', "The JACK server died"));

    const auto before = Clock::now();
    // Both calls report success without passing the stop on, as the stop count of 0 shows. A
    // caller can thus clean up in its usual way after the server is gone.
    EXPECT_EQ(pa::Pa_StopStream(stream), paNoError);
    EXPECT_EQ(pa::Pa_CloseStream(stream), paNoError);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(20));  // the library would hang 60 s
    EXPECT_EQ(backend.stopCount(), 0);

    // The skipped refresh also reports success, so the return value does not tell that the library
    // was left alone; the unchanged initialise count and the log do.
    EXPECT_EQ(pa::Pa_RefreshDevices(), paNoError);
    EXPECT_EQ(backend.initializeCount(), 1);
    EXPECT_TRUE(log.contains('E', "no refresh after the JACK server died"));
    // The dead server's devices have left the list although the library was not read again, and
    // the ALSA device keeps its id.
    EXPECT_EQ(pa::Pa_GetDeviceCount(), 1);
    EXPECT_EQ(idOf("null"), 0);

    pa::Pa_Terminate();
    // The session ends for the caller, but the library stays initialised.
    EXPECT_EQ(backend.terminateCount(), 0);
    EXPECT_TRUE(log.contains('E', "Pa_Terminate skipped"));

    // A new session keeps the library as it is and leaves the server's devices out.
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    EXPECT_EQ(backend.initializeCount(), 1);
    EXPECT_EQ(pa::Pa_GetDeviceCount(), 1);
    EXPECT_EQ(pa::ValidDeviceId(idOf("null")), paNoError);
}

class PaStreamConcurrency : public FakeBackendTest {
protected:
    // Fills two separate output channels with different values, so that swapped or misplaced
    // channels can be told apart. The user pointer must be an atomic counter, because the backend
    // may call from its own thread while the test reads it.
    static int countingCallback(const void*, void* output, unsigned long frames,
                                const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user)
    {
        auto** channels = static_cast<float**>(output);
        for (unsigned long frame = 0; frame < frames; ++frame) {
            channels[0][frame] = 0.5f;
            channels[1][frame] = -0.25f;
        }
        ++*static_cast<std::atomic<int>*>(user);
        return paContinue;
    }

    PaStream* openOutput(int id, const pa::PaMacCoreStreamInfo* info, std::atomic<int>* calls)
    {
        // The stream info field of PaStreamParameters is a plain void pointer, hence the cast.
        PaStreamParameters output{id, 2, paFloat32 | paNonInterleaved, 0.01, const_cast<pa::PaMacCoreStreamInfo*>(info)};
        PaStream* stream = nullptr;
        EXPECT_EQ(pa::Pa_OpenStream(&stream, nullptr, &output, 44100, 64, paDitherOff, countingCallback, calls),
                  paNoError);
        // An EXPECT does not stop the helper, so the result is null when the open failed, and a
        // caller that goes on to use the stream has to check it.
        return stream;
    }
};

TEST_F(PaStreamConcurrency, ChannelMapPutsTheStreamOnTheSelectedPair)
{
    backend.addDevice(jackDevice("eight", 8, 8));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    backend.setPacing(1000, -1);  // the test pumps

    const int32_t map[8] = {-1, -1, 0, 1, -1, -1, -1, -1};
    pa::PaMacCoreStreamInfo info;
    pa::paSetupMacCoreStreamInfo(&info, pa::paMacCore_UseChannelMapping);
    // Callers fill in this struct by its fixed layout, so its size and version are checked as well
    // as its fields.
    EXPECT_EQ(info.size, 48u);
    EXPECT_EQ(info.hostApiType, paCoreAudio);
    EXPECT_EQ(info.version, 1u);
    info.channelMap = map;
    info.channelMapSize = 8;
    std::atomic<int> calls{0};
    PaStream* stream = openOutput(0, &info, &calls);
    ASSERT_NE(stream, nullptr);
    FakeStream* fake = backend.lastStream();
    ASSERT_EQ(fake->outputChannels, 8);  // every device channel is opened

    // The buffers start with a value nobody writes. An unmapped channel reads 0 afterwards only if
    // the layer silenced it, not because it was zero to begin with.
    for (auto& channel : fake->output)
        channel.assign(64, 9.0f);
    EXPECT_EQ(backend.pumpOnce(64), paContinue);
    EXPECT_EQ(calls.load(), 1);
    for (size_t channel = 0; channel < 8; ++channel) {
        // Map entries 2 and 3 hold stream channels 0 and 1, so those device channels carry 0.5 and
        // -0.25.
        const float expected = channel == 2 ? 0.5f : channel == 3 ? -0.25f : 0.0f;
        EXPECT_FLOAT_EQ(fake->output[channel][0], expected) << channel;
        // Frame 63 is the last of the block, so together with frame 0 this shows that the block
        // was filled from end to end.
        EXPECT_FLOAT_EQ(fake->output[channel][63], expected) << channel;
    }
    EXPECT_EQ(pa::Pa_CloseStream(stream), paNoError);

    // A map that leaves a stream channel without a device channel is refused.
    const int32_t partial[8] = {0, -1, -1, -1, -1, -1, -1, -1};
    // Stream channel 1 appears nowhere in this map, so half of the stream would have nowhere to
    // go.
    info.channelMap = partial;
    PaStreamParameters output{0, 2, paFloat32 | paNonInterleaved, 0.01, &info};
    PaStream* refused = nullptr;
    EXPECT_EQ(pa::Pa_OpenStream(&refused, nullptr, &output, 44100, 64, 0, countingCallback, &calls),
              paInvalidChannelCount);
}

TEST_F(PaStreamConcurrency, StopThatHangsReturnsWithinTheBoundAndDetachesTheStream)
{
    backend.addDevice(jackDevice("system"));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    // Here the backend calls by itself, unlike in the channel map test.
    backend.setPacing(2, 0);
    std::atomic<int> calls{0};
    PaStream* stream = openOutput(0, nullptr, &calls);
    ASSERT_EQ(pa::Pa_StartStream(stream), paNoError);
    // Waits for a first callback, so that the stop meets a stream that is really running.
    while (calls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The bound belongs to the layer and not to the stream. It is shortened for this one stop and
    // set back right after it, before a check could fail.
    pa::setStreamCallBound(300);
    backend.setStopHang(30000);
    const auto before = Clock::now();
    // The stop hangs for 30 s in the backend, but the caller gets this code once the bound of 300
    // ms is over.
    EXPECT_EQ(pa::Pa_StopStream(stream), pa::paStopTimedOut);
    const auto took = Clock::now() - before;
    pa::setStreamCallBound(3000);
    // The lower limit shows that the stop was given its time, with 50 ms of slack for timers; the
    // upper one leaves room for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));

    // The library may go on calling; the user's callback is not reached.
    const int seen = calls.load();
    // A late call is answered with paAbort, which asks the library to end the stream. The user's
    // data may be gone by then, so the counter must not move.
    EXPECT_EQ(backend.pumpOnce(64), paAbort);
    EXPECT_EQ(calls.load(), seen);
    // The timed-out stop already gave the handle up, so there is nothing left for the caller to
    // close.
    EXPECT_EQ(pa::Pa_CloseStream(stream), paBadStreamPtr);

    // While the call hangs in the library, it is neither refreshed nor terminated.
    EXPECT_EQ(pa::streamCallsInFlight(), 1);
    // Refused because re-initialising would pull the library away from the call still inside it.
    // Pa_Terminate has no such result to give; it ends the session and leaves the library
    // initialised.
    EXPECT_EQ(pa::Pa_RefreshDevices(), paStreamIsNotStopped);
    pa::Pa_Terminate();
    EXPECT_EQ(backend.terminateCount(), 0);
    backend.releaseHangs();
    // Once the hang is released the call ends on its own thread. Waiting for it matters, as a
    // terminate reaches the library only when no call is in flight.
    ASSERT_TRUE(waitFor([] { return pa::streamCallsInFlight() == 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    EXPECT_EQ(backend.initializeCount(), 1);  // the library stayed initialised
    pa::Pa_Terminate();
    // With nothing left hanging, this terminate is passed on to the library.
    EXPECT_EQ(backend.terminateCount(), 1);
}

TEST_F(PaStreamConcurrency, RefreshWaitsWhileAStreamIsOpenAndAsksAgainOnceNoneRuns)
{
    backend.addDevice(jackDevice("system"));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    recorder.install();
    std::atomic<int> calls{0};
    PaStream* stream = openOutput(0, nullptr, &calls);
    ASSERT_EQ(pa::Pa_StartStream(stream), paNoError);
    // A refresh re-initialises the library, which would end the stream under its user. It is
    // refused, and the initialise count stays at 1.
    EXPECT_EQ(pa::Pa_RefreshDevices(), paStreamIsNotStopped);
    EXPECT_EQ(backend.initializeCount(), 1);
    EXPECT_EQ(pa::Pa_StopStream(stream), paNoError);
    ASSERT_TRUE(pa::waitForNotifications(5000));
    // No device changed here. The count event comes from the refused refresh: once no stream runs,
    // listeners are told to try again.
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"count"});
    // Closed before the second attempt, as a refresh goes through once no stream is open.
    EXPECT_EQ(pa::Pa_CloseStream(stream), paNoError);
    EXPECT_EQ(pa::Pa_RefreshDevices(), paNoError);
    EXPECT_EQ(backend.initializeCount(), 2);
}

// Filled when notifications are delivered, so it is read only after waitForNotifications has
// returned.
std::vector<std::pair<int, int>> g_formatChanges;
void recordFormatChange(int kind, int rate, void*) { g_formatChanges.push_back({kind, rate}); }

TEST_F(PaStreamConcurrency, SampleRateChangeNamesTheSideOfEachOpenStream)
{
    backend.addDevice(jackDevice("system"));
    backend.addDevice(jackDevice("capture", 2, 0));
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    backend.setPacing(1000, -1);
    g_formatChanges.clear();
    pa::paMacCore_SetStreamFormatChangedCallback(recordFormatChange, nullptr);

    // A negative input id opens the stream for output alone.
    auto open = [&](int inputId, int outputId) {
        PaStreamParameters input{inputId, 2, paFloat32 | paNonInterleaved, 0.01, nullptr};
        PaStreamParameters output{outputId, 2, paFloat32 | paNonInterleaved, 0.01, nullptr};
        PaStream* stream = nullptr;
        // Static, so that the counter outlives the lambda's call: the stream keeps its address
        // until it is closed.
        static std::atomic<int> calls;
        EXPECT_EQ(pa::Pa_OpenStream(&stream, inputId >= 0 ? &input : nullptr, &output, 44100, 64, 0,
                                    countingCallback, &calls),
                  paNoError);
        return stream;
    };
    const int system = idOf("system");
    const int capture = idOf("capture");
    // Each case gives the input and output ids and the expected pairs of kind and rate. Kind 1 is
    // the output side, 0 the input side, and 2 a single device that serves both. Two different
    // devices give two calls, input first.
    const std::vector<std::pair<std::pair<int, int>, std::vector<std::pair<int, int>>>> cases = {
        {{-1, system}, {{1, 48000}}},
        {{system, system}, {{2, 48000}}},
        {{capture, system}, {{0, 48000}, {1, 48000}}},
    };
    for (const auto& each : cases) {
        PaStream* stream = open(each.first.first, each.first.second);
        // Cleared once the stream is open, so the list holds the effect of the rate change alone.
        g_formatChanges.clear();
        backend.fireSampleRateChanged(paJACK, 48000);
        ASSERT_TRUE(pa::waitForNotifications(5000));
        EXPECT_EQ(g_formatChanges, each.second);
        // Closed before the next case, otherwise its side would be named again in the following
        // one.
        pa::Pa_CloseStream(stream);
    }
    // The callback is process-wide and would go on writing to the list in later tests.
    pa::paMacCore_SetStreamFormatChangedCallback(nullptr, nullptr);
}

TEST_F(PaStreamConcurrency, PropertiesReadThroughTheDeviceObject)
{
    FakeDevice device = jackDevice("system");
    // Two fixed rates become two ranges with equal ends. At 16 bytes each they make the 32 bytes
    // expected below.
    device.rates = {{44100, 44100}, {48000, 48000}};
    device.bufferRange = {64, 2048};
    device.nominalRate = 48000;
    device.uid = "jack:test:system";
    backend.addDevice(device);
    ASSERT_EQ(pa::Pa_Initialize(), paNoError);
    const pa::AudioObjectID object = pa::PaMacCore_IndexToAudioDeviceID(0);
    pa::AudioObjectPropertyAddress rates{pa::kAudioDevicePropertyAvailableNominalSampleRates,
                                         pa::kAudioDevicePropertyScopeOutput, 0};
    uint32_t size = 0;
    ASSERT_EQ(pa::AudioObjectGetPropertyDataSize(object, &rates, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 32u);
    pa::AudioValueRange ranges[2] = {};
    // The size from the call before is passed on as the room available, and it matches the
    // two-entry array exactly.
    ASSERT_EQ(pa::AudioObjectGetPropertyData(object, &rates, 0, nullptr, &size, ranges), 0);
    EXPECT_EQ(ranges[1].mMinimum, 48000);

    pa::AudioObjectPropertyAddress nominal{pa::kAudioDevicePropertyNominalSampleRate,
                                           pa::kAudioObjectPropertyScopeWildcard, 0};
    double rate = 0;
    size = sizeof(rate);
    ASSERT_EQ(pa::AudioObjectGetPropertyData(object, &nominal, 0, nullptr, &size, &rate), 0);
    EXPECT_EQ(rate, 48000);

    pa::AudioObjectPropertyAddress uid{pa::kAudioDevicePropertyDeviceUID, pa::kAudioDevicePropertyScopeOutput, 0};
    char text[8] = {};
    // The id is longer than this buffer. Seven characters and the terminator fit, and the cut
    // counts as success, so a caller can't learn from the status that text is missing.
    size = sizeof(text);
    ASSERT_EQ(pa::AudioObjectGetPropertyData(object, &uid, 0, nullptr, &size, text), 0);
    EXPECT_STREQ(text, "jack:te");  // cut to the buffer, terminated

    // Object 0 stands for no device, and object + 5 is 6 where just object 1 exists. Both fail
    // with a status and not with made-up values.
    EXPECT_TRUE(pa::audioStatusFailed(pa::AudioObjectGetPropertyData(0, &nominal, 0, nullptr, &size, &rate)));
    EXPECT_TRUE(pa::audioStatusFailed(pa::AudioObjectGetPropertyData(object + 5, &nominal, 0, nullptr, &size, &rate)));
}

}  // namespace
}  // namespace orvane::test
