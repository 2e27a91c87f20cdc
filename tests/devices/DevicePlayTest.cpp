/*
 * Plays, stops and removes contexts through DeviceManager against a fake audio backend, and checks
 * what a host would see: returned flags, last error text, notification codes, the sample clock and
 * the number of rendered blocks. A test that needs a device adds it to the backend first, then
 * calls open() to get the manager and its table, and then makes a module by table index, since the
 * index has no meaning before the table exists. Blocks are rendered on other threads, so the tests
 * poll a shared counting target with a time limit, and compare its count before and after a pause
 * to show that rendering has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devices/OfflineThread.h"
#include "factories/AudioDeviceFactory.h"
#include "modules/DSPInfo.h"
#include "support/DeviceFixture.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Routes everything that is rendered into a counter, so that a test can tell from the count alone
// whether blocks are still coming.
class DevicePlayConcurrency : public DeviceManagerTest {
protected:
    void SetUp() override
    {
        DeviceManagerTest::SetUp();
        setRenderTarget(&target);
        // With 0 as the second value a started stream calls back; the test of a failing start sets
        // it to -1 to hold the callbacks off.
        backend.setPacing(2, 0);
    }
    // The rendering thread writes it while the test reads it: blocks() is polled freely, but the
    // list of frame counts in pieces is read with its lock held.
    CountingTarget target;
};

TEST_F(DevicePlayConcurrency, RequestsRefuseRepeatsAndNeedADevice)
{
    backend.addDevice(alsaDevice("speakers", 0, 2));
    DeviceManager& manager = open();
    takeLastError();
    // The context is known but has no module yet, so the start is refused and must leave the
    // playing flag clear.
    EXPECT_FALSE(manager.playStopReq(&instance, true));  // no device module yet
    EXPECT_FALSE(manager.isPlaying(&instance, true));
    EXPECT_FALSE(manager.playStopReq(&instance, false));
    EXPECT_EQ(takeLastError(), "already stopped");

    device = makeDevice(-1, 0);
    // -1 means no input; 0 is the table index of "speakers", the output.
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    EXPECT_TRUE(manager.isPlaying(&instance, true));
    EXPECT_TRUE(device->isPlaying());
    // Several blocks are awaited, not one, to show that callbacks keep coming after the one that
    // completes the start.
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= 3; }, std::chrono::seconds(30)));
    EXPECT_FALSE(manager.playStopReq(&instance, true));
    EXPECT_EQ(takeLastError(), "already playing");
    EXPECT_GT(manager.getMasterTick(&instance), 0u);
    EXPECT_FLOAT_EQ(manager.getCpuUsage(&instance), 0.25f);  // the fake's load

    ASSERT_TRUE(manager.playStopReq(&instance, false));
    EXPECT_FLOAT_EQ(manager.getCpuUsage(&instance), 0.0f);
    EXPECT_FALSE(device->isPlaying());
    // The count is taken after the stop has returned. A callback still under way or still to come
    // would raise it during the sleep.
    const size_t afterStop = target.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(target.blocks(), afterStop);

    // Play again reuses the open stream.
    const int opens = backend.openCount();
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    EXPECT_EQ(backend.openCount(), opens);
    ASSERT_TRUE(manager.playStopReq(&instance, false));
    // A pair change opens a new one.
    manager.resetMasterTick(&instance);
    EXPECT_EQ(manager.getMasterTick(&instance), 0u);
}

TEST_F(DevicePlayConcurrency, PostGraphAdvancesTheSampleClock)
{
    DeviceManager& manager = open();
    for (int block = 0; block < 3; ++block)
        manager.postGraph(&instance, 512);
    // Three blocks of 512 frames make 1536: the clock counts samples, not blocks.
    EXPECT_EQ(manager.getMasterTick(&instance), 1536u);
    manager.setCpuUsage(&instance, 0.5f);
    EXPECT_FLOAT_EQ(manager.getCpuUsage(&instance), 0.5f);
    // An unknown context is ignored.
    Instance other;
    // This context was not registered with the manager, so the post has no clock to advance and
    // the start below is refused.
    manager.postGraph(&other, 512);
    EXPECT_FALSE(manager.playStopReq(&other, true));
}

// The host reads the clock and the load while a driver renders: no block may
// go uncounted because the host held the contexts at that moment.
TEST_F(DevicePlayConcurrency, SampleClockCountsEveryBlockWhileTheHostReadsIt)
{
    DeviceManager& manager = open();
    std::atomic<bool> done{false};
    // Polls the manager without a pause to keep it as contended as possible while the main thread
    // plays the driver's part.
    std::thread host([&] {
        while (!done.load()) {
            manager.getMasterTick(&instance);
            manager.getCpuUsage(&instance);
            manager.isPlaying(&instance, false);
        }
    });
    constexpr uint64_t kBlocks = 200000;
    for (uint64_t block = 0; block < kBlocks; ++block) {
        manager.postGraph(&instance, 64);
        manager.setCpuUsage(&instance, 0.25f);
    }
    // The flag must be set before the join, or the host loop would not end and the join would wait
    // forever.
    done.store(true);
    host.join();
    // The sum is exact, 200000 blocks of 64 frames or 12800000 samples; one block skipped under
    // contention would leave it 64 short.
    EXPECT_EQ(manager.getMasterTick(&instance), kBlocks * 64);
}

TEST_F(DevicePlayConcurrency, AStartWithoutFirstCallbackFailsAndALatePostIsNotTaken)
{
    backend.addDevice(alsaDevice("speakers", 0, 2));
    DeviceManager& manager = open();
    device = makeDevice(-1, 0);
    backend.setPacing(2, -1);  // the stream never calls back
    takeLastError();
    const auto before = Clock::now();
    EXPECT_FALSE(manager.playStopReq(&instance, true));
    // The start has to wait nearly five seconds for a first callback before it gives up. An
    // earlier refusal would mean that it did not really wait.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(4900));
    EXPECT_EQ(takeLastError(), "Stream did not start");
    EXPECT_FALSE(device->isPlaying());
    EXPECT_FALSE(manager.isPlaying(&instance, true));

    // The first callback turns up after all (the start semaphore is posted);
    // the next start must still wait for a callback of its own.
    float left[512] = {};
    float right[512] = {};
    float* outputs[2] = {left, right};
    // Calls the stream callback by hand, with the module as its user data, in place of the driver.
    // The input is null because the module has output only.
    AudioDevice::paCallback(nullptr, outputs, 512, nullptr, 0, device);
    // If the post left over from the late callback were counted, this start would succeed at once
    // although its own stream is silent.
    EXPECT_FALSE(manager.playStopReq(&instance, true));
    EXPECT_EQ(takeLastError(), "Stream did not start");
    EXPECT_FALSE(device->isPlaying());

    // With callbacks back, a start succeeds, so the two failed ones left nothing behind that
    // blocks the module.
    backend.setPacing(2, 0);
    EXPECT_TRUE(manager.playStopReq(&instance, true));
    EXPECT_TRUE(manager.playStopReq(&instance, false));
}

// Each case removes devices under a module that uses "mic" and "system". Code 22 ends every
// sequence, 20 comes before it when the context lost a device, and 21 comes first when that
// context was playing. Losing both devices still gives one 21 and one 20, not one for each device.
TEST_F(DevicePlayConcurrency, RemovalNotificationsReachTheHostInOrder)
{
    struct Case {
        const char* name;
        bool playing;
        std::vector<std::string> removed;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"unused device", true, {"other"}, {22}},
        {"input of a stopped context", false, {"mic"}, {20, 22}},
        {"output of a playing context", true, {"system"}, {21, 20, 22}},
        {"both of a playing context", true, {"system", "mic"}, {21, 20, 22}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh world and table for each case.
        delete device;
        device = nullptr;
        // The module is deleted before the manager because its destructor gives its device back
        // through the manager.
        DeviceManager::deleteInstance();
        for (const char* name : {"system", "other", "mic"})
            backend.removeDevice(name);
        // The order of adding fixes the indexes: "system" is 0, "other" 1 and "mic" 2.
        backend.addDevice(jackDevice("system", 2, 2));
        backend.addDevice(jackDevice("other", 2, 2));
        backend.addDevice(jackDevice("mic", 2, 0));
        DeviceManager& manager = open();
        device = makeDevice(2, 0);  // input from "mic", output to "system"
        if (each.playing) {
            ASSERT_TRUE(manager.playStopReq(&instance, true));
        }
        // Drops the codes and the error text left by opening and starting, so that only the
        // removal is measured.
        codes.take();
        takeLastError();
        for (const std::string& name : each.removed)
            backend.removeDevice(name);
        // Fired once after all removals, so that a case with two lost devices is still one change.
        backend.fireDevicesChanged(paJACK);
        ASSERT_TRUE(pa::waitForNotifications(10000));
        EXPECT_EQ(codes.take(), each.expected);
        // Playback survives only the loss of the unused device; losing a device in use stops the
        // context.
        EXPECT_EQ(manager.isPlaying(&instance, true), each.playing && each.removed.front() == "other");
        EXPECT_TRUE(manager.deviceListRefreshNeeded());
        if (each.playing && each.removed.front() == "system") {
            EXPECT_EQ(takeLastError(), "");  // the stop itself succeeded
        }
    }
}

TEST_F(DevicePlayConcurrency, OfflineAndReWireContextsAreNotReported)
{
    backend.addDevice(jackDevice("system", 2, 2));
    DeviceManager& manager = open();
    device = makeDevice(-1, 0);
    instance.setOffline(true);
    codes.take();
    backend.removeDevice("system");
    backend.fireDevicesChanged(paJACK);
    ASSERT_TRUE(pa::waitForNotifications(10000));
    // The context lost its output, yet only the general code 22 arrives: the offline flag holds
    // back the 20 that a stopped context gets in the test above.
    EXPECT_EQ(codes.take(), std::vector<int>{22});
    instance.setOffline(false);
    (void)manager;
}

TEST_F(DevicePlayConcurrency, ARebuildKeepsTheModuleOnItsDevice)
{
    ScopedLog log;
    backend.addDevice(jackDevice("first", 2, 2));
    backend.addDevice(jackDevice("system", 2, 2));
    backend.addDevice(jackDevice("last", 2, 2));
    DeviceManager& manager = open();
    AudioDeviceFactory factory;
    // Index 1 is "system", between two neighbours, so that removing "first" shifts it.
    device = factory.newInstanceByID(&instance, -1, 1);
    ASSERT_NE(device, nullptr);
    device->init(&instance, instance.getDSPInfo());
    device->acquire();
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    ASSERT_TRUE(manager.playStopReq(&instance, false));
    // Kept for comparison: the rebuild may change the table index but must leave this id as it
    // was.
    const int systemId = device->getOutputDevicePaId();

    // "first" goes, so "system" moves to index 0.
    backend.removeDevice("first");
    backend.fireDevicesChanged(paJACK);
    ASSERT_TRUE(pa::waitForNotifications(10000));
    std::vector<int> indexes;
    // Listing is what rebuilds a stale table; the notification alone only marks it as needing a
    // refresh.
    factory.listAudioDevicesID(indexes);
    EXPECT_FALSE(manager.deviceListRefreshNeeded());
    ASSERT_EQ(manager.getNumAudioDevices(), 2);
    EXPECT_EQ(device->getOutputDeviceId(), 0);
    EXPECT_EQ(device->getOutputDevicePaId(), systemId);
    AudioDeviceInfo entry;
    ASSERT_TRUE(manager.copyAudioDeviceInfo(0, entry));
    EXPECT_EQ(entry.paName, "system");
    EXPECT_EQ(entry.audioDevice, device);
    // The module still holds the device, so the rebuilt entry must carry over both the module and
    // the taken state, or a second module could be made on it.
    EXPECT_FALSE(entry.available);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1}));  // the held device is still listed

    // Play and stop find the device in the new table.
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager.playStopReq(&instance, false));

    // A refresh while the device plays waits; the list asks again after the stop.
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    backend.addDevice(jackDevice("newcomer", 2, 2));
    backend.fireDevicesChanged(paJACK);
    ASSERT_TRUE(pa::waitForNotifications(10000));
    codes.take();
    indexes.clear();
    // The table cannot be replaced under a playing module, so this listing leaves the two old
    // entries and keeps the refresh pending.
    factory.listAudioDevicesID(indexes);
    EXPECT_TRUE(manager.deviceListRefreshNeeded());
    EXPECT_EQ(manager.getNumAudioDevices(), 2);
    ASSERT_TRUE(manager.playStopReq(&instance, false));
    ASSERT_TRUE(pa::waitForNotifications(10000));
    // The stop sends 22 again because a refresh is still pending. Without it the host would have
    // no cause to list again and would miss "newcomer".
    EXPECT_EQ(codes.take(), std::vector<int>{22});
    indexes.clear();
    factory.listAudioDevicesID(indexes);
    // "system", "last" and "newcomer": the delayed rebuild has now happened.
    EXPECT_EQ(manager.getNumAudioDevices(), 3);

    // A device that goes for good leaves its module detached; releasing it
    // touches no other entry and gives up the master.
    backend.removeDevice("system");
    backend.fireDevicesChanged(paJACK);
    ASSERT_TRUE(pa::waitForNotifications(10000));
    indexes.clear();
    factory.listAudioDevicesID(indexes);
    // No entry matches the module any more, so its index becomes -1 rather than pointing at
    // whichever device took the place.
    EXPECT_EQ(device->getOutputDeviceId(), -1);
    EXPECT_TRUE(log.contains('E', "is no longer in the device table"));
    delete device;
    device = nullptr;
    for (int index = 0; index < manager.getNumAudioDevices(); ++index)
        EXPECT_TRUE(manager.getAudioDeviceInfo(index)->available);
    // Creation works again only because deleting the detached module released the context's
    // master.
    device = factory.newInstanceByID(&instance, -1, 0);
    EXPECT_NE(device, nullptr);
}

TEST_F(DevicePlayConcurrency, OfflineModeRendersOnTheEnginesThread)
{
    DeviceManager& manager = open();
    // Offline playback takes two switches: this one gives the context its thread, and the flag on
    // the instance marks its DSP information. With only the first, the start below is refused. No
    // device module is needed.
    manager.setOffline(&instance, true);
    OfflineThread* first = manager.getOfflineThread(&instance);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(manager.playStopReq(&instance, true));  // the DSP information is not offline yet
    instance.setOffline(true);
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= 10; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager.playStopReq(&instance, false));
    // Stopped means idle: no block follows the stop.
    const size_t stopped = target.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(target.blocks(), stopped);
    {
        // The render thread fills this list, so the lock is taken even though playback has
        // stopped.
        std::lock_guard<std::mutex> guard(target.lock);
        for (unsigned frames : target.pieces)
            EXPECT_EQ(frames, 512u);
    }
    EXPECT_FALSE(manager.playStopReq(&instance, false));

    // A new block size at the next start; a second switch retires the thread.
    instance.resetDSP(44100, 256);
    instance.setOffline(true);
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= stopped + 5; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager.playStopReq(&instance, false));
    {
        std::lock_guard<std::mutex> guard(target.lock);
        // Only the last entry is checked, since the list still holds the 512-frame blocks of the
        // first run.
        EXPECT_EQ(target.pieces.back(), 256u);
    }
    manager.setOffline(&instance, true);
    EXPECT_NE(manager.getOfflineThread(&instance), nullptr);
    manager.setOffline(&instance, false);
    EXPECT_EQ(manager.getOfflineThread(&instance), nullptr);

    // Removing the context ends its offline thread, even a rendering one.
    manager.setOffline(&instance, true);
    ASSERT_TRUE(manager.playStopReq(&instance, true));
    ASSERT_TRUE(waitFor([&] { return target.blocks() >= stopped + 10; }, std::chrono::seconds(30)));
    // Called without a stop first: the removal must itself end the rendering before it returns, as
    // the unchanged count after the sleep shows.
    manager.removeContext(&instance);
    const size_t removed = target.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(target.blocks(), removed);
    EXPECT_EQ(manager.getOfflineThread(&instance), nullptr);
    instance.setOffline(false);
}

}  // namespace
}  // namespace orvane::test
