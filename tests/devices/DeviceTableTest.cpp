/*
 * Checks how the backend's devices become table entries, and how AudioDeviceFactory turns those
 * entries into listed modules and live ones. Devices are added to a fake backend before open()
 * builds the table; the factory then reads that table, leaves out unusable entries and numbers the
 * rest by kind. An entry's index follows the order of adding and stays the link between table,
 * factory and module. Creating a module takes the context's single master, which is free again
 * once the module is destroyed.
 */
#include <gtest/gtest.h>

#include "factories/AudioDeviceFactory.h"
#include "factories/InstantiationException.h"
#include "support/DeviceFixture.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"

namespace orvane::test {
namespace {

class DeviceTableTest : public DeviceManagerTest {};

// A filtered device leaves a blank entry instead of closing the gap, so the devices after it keep
// the index the backend gave them.
TEST_F(DeviceTableTest, EnumerationFiltersDevicesButEveryDeviceKeepsItsIndex)
{
    ScopedLog log;
    backend.addDevice(alsaDevice("duplex", 2, 2));
    FakeDevice sco = alsaDevice("headset", 1, 1);
    sco.uid = "BT:IOBluetoothSCOAudioEngine:1";
    backend.addDevice(sco);
    FakeDevice lowRate = alsaDevice("lowrate", 0, 2);
    // Two single rates, not a span: neither matches a rate of the engine, so the device is
    // filtered out. "inside" below offers everything from 22050 to 64000 and is kept.
    lowRate.rates = {{22050, 22050}, {64000, 64000}};
    backend.addDevice(lowRate);
    FakeDevice noRates = alsaDevice("norates", 0, 2);
    // When the rates cannot be read, the device gets the benefit of the doubt and stays usable.
    noRates.ratesStatus = pa::kAudioHardwareUnspecifiedError;
    backend.addDevice(noRates);
    FakeDevice inside = alsaDevice("inside", 2, 0);
    inside.rates = {{22050, 64000}};
    backend.addDevice(inside);
    FakeDevice edge = alsaDevice("edge", 0, 2);
    // A range of one value still counts, so both ends of a range are inclusive.
    edge.rates = {{44100, 44100}};
    backend.addDevice(edge);
    backend.addDevice(alsaDevice("silent", 0, 0));
    backend.setDefaultOutput(paALSA, "edge");
    DeviceManager& manager = open();

    // What an entry must hold, by table index. A blank name with all flags false stands for a
    // filtered device.
    struct Expected {
        const char* name;
        bool present, usable, available;
        DeviceIOType type;
        int paInputId, paOutputId;
    };
    // The ids repeat the device's index for a direction it has and are 0 for one it lacks:
    // "norates" at index 3 has output id 3 and input id 0. As 0 is also a real id, as with
    // "duplex", the kind has to tell the two apart. "silent" has no channels, so it is present but
    // not usable.
    const Expected expected[] = {
        {"duplex", true, true, true, kDeviceIODuplex, 0, 0},
        {"", false, false, false, kDeviceIOOutput, 0, 0},  // Bluetooth SCO
        {"", false, false, false, kDeviceIOOutput, 0, 0},  // no engine rate
        {"norates", true, true, true, kDeviceIOOutput, 0, 3},
        {"inside", true, true, true, kDeviceIOInput, 4, 0},
        {"edge", true, true, true, kDeviceIOOutput, 0, 5},
        {"silent(BAD)", true, false, true, kDeviceIOOutput, 0, 0},
    };
    ASSERT_EQ(manager.getNumAudioDevices(), 7);
    for (int index = 0; index < 7; ++index) {
        AudioDeviceInfo entry;
        ASSERT_TRUE(manager.copyAudioDeviceInfo(index, entry));
        const Expected& want = expected[index];
        EXPECT_EQ(entry.name, want.name) << index;
        EXPECT_EQ(entry.present, want.present) << index;
        EXPECT_EQ(entry.usable, want.usable) << index;
        EXPECT_EQ(entry.available, want.available) << index;
        EXPECT_EQ(entry.ioType, want.type) << index;
        EXPECT_EQ(entry.paInputId, want.paInputId) << index;
        EXPECT_EQ(entry.paOutputId, want.paOutputId) << index;
        if (want.present) {
            EXPECT_EQ(entry.hostApiName, "ALSA");
            EXPECT_EQ(entry.apiType, 3) << "the platform's audio layer is of the CoreAudio kind";
        }
        EXPECT_EQ(entry.isDefaultOutput, index == 5) << index;
    }
    AudioDeviceInfo silent;
    manager.copyAudioDeviceInfo(6, silent);
    // The "(BAD)" mark goes into the display name only; the backend's own name stays unchanged.
    EXPECT_EQ(silent.paName, "silent");
    EXPECT_TRUE(log.contains('E', "This device is way screwed up - silent"));
    EXPECT_TRUE(log.contains('I', "skipping Bluetooth SCO device"));
    EXPECT_TRUE(log.contains('I', "skipping device because it doesn't support one of our sample rate"));
    EXPECT_TRUE(log.contains('I', "Passed Pa_Initialize()"));

    // Indexes beyond the table name no entry.
    AudioDeviceInfo none;
    EXPECT_FALSE(manager.copyAudioDeviceInfo(7, none));
    EXPECT_FALSE(manager.copyAudioDeviceInfo(-1, none));
    EXPECT_EQ(manager.getAudioDeviceInfo(7), nullptr);
    // These three return nothing to check: the test only requires that an index outside the table,
    // above or below, does no harm.
    manager.setAudioDevice(99, nullptr);
    manager.acquireAudioDevice(&instance, 99);
    manager.releaseAudioDevice(&instance, -5);

    // The factory lists the usable ones only, by kind.
    AudioDeviceFactory factory;
    std::vector<int> indexes;
    factory.listAudioDevicesID(indexes);
    // Duplex devices come first, then inputs, then outputs: 0, then 4, then 3 and 5. The filtered
    // entries 1 and 2 and the unusable 6 are missing.
    EXPECT_EQ(indexes, (std::vector<int>{0, 4, 3, 5}));
    const std::vector<ModuleInfo> modules = factory.listModules();
    ASSERT_EQ(modules.size(), 4u);
    // The number in an id counts within its kind from 0 and is not the table index: "norates" at
    // index 3 is AudioOutput_0.
    EXPECT_EQ(modules[0].id, "AudioDuplex_0");
    EXPECT_EQ(modules[1].id, "AudioInput_0");
    EXPECT_EQ(modules[2].id, "AudioOutput_0");
    EXPECT_EQ(modules[2].name, "norates");
    EXPECT_EQ(modules[3].id, "AudioOutput_1");
    factory.listAudioDevicesID(indexes);  // appends
    // Four entries from each call; a caller that reuses a vector has to clear it first.
    EXPECT_EQ(indexes.size(), 8u);
}

TEST_F(DeviceTableTest, InitialisationProgressReachesTheHostOnlyDuringInit)
{
    backend.addDevice(alsaDevice("first", 2, 2));
    FakeDevice unreadable = alsaDevice("unreadable", 2, 2);
    unreadable.infoFails = true;
    backend.addDevice(unreadable);
    backend.addDevice(alsaDevice("second", 0, 2));
    DeviceManager& manager = open();
    // Ten times code 27: one to begin, 3 + 2 + 3 for the devices, one to end.
    EXPECT_EQ(codes.take(), std::vector<int>(10, 27));  // begin, 3 per device (2 when unreadable), end
    backend.fireDevicesChanged(paALSA, true);
    ASSERT_TRUE(pa::waitForNotifications(10000));
    AudioDeviceFactory factory;
    std::vector<int> indexes;
    factory.listAudioDevicesID(indexes);  // the rebuild reports no progress
    EXPECT_EQ(codes.take(), std::vector<int>{22});
    // Three devices were added but two have entries: one whose information cannot be read gets
    // none, unlike a filtered one, which keeps a blank entry.
    EXPECT_EQ(manager.getNumAudioDevices(), 2);
}

TEST_F(DeviceTableTest, InitialisationFailureLeavesAnEmptyTable)
{
    ScopedLog log;
    backend.addDevice(alsaDevice("duplex", 2, 2));
    backend.setInitializeError(paInternalError);
    // Opening still yields a manager after the failure; callers see an empty table, not an error.
    DeviceManager& manager = open();
    EXPECT_EQ(manager.getNumAudioDevices(), 0);
    EXPECT_TRUE(log.contains('E', "Pa_Initialize Error number: -9986 Error message: "));
    // The progress callback stays installed: a later success would still report.
    AudioDeviceFactory factory;
    std::vector<int> indexes;
    factory.listAudioDevicesID(indexes);
    EXPECT_TRUE(indexes.empty());
}

TEST_F(DeviceTableTest, FactoryNumbersEachKindAndOrdersIdsAsText)
{
    for (int device = 0; device < 12; ++device)
        backend.addDevice(alsaDevice("out" + std::to_string(device), 0, 2));
    open();
    AudioDeviceFactory factory;
    std::vector<int> indexes;
    factory.listAudioDevicesID(indexes);
    // Ids are sorted as text, so AudioOutput_10 and AudioOutput_11 come before AudioOutput_2. All
    // devices are outputs here, so number and index agree.
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(DeviceTableTest, FactoryCreatesOnlyOneMasterPerContext)
{
    backend.addDevice(alsaDevice("duplex", 2, 2));
    backend.addDevice(alsaDevice("mic", 2, 0));
    backend.addDevice(alsaDevice("speakers", 0, 2));
    FakeDevice skipped = alsaDevice("skipped", 2, 2);
    // Offers no rate of the engine, so index 3 exists in the table but is not listed by the
    // factory.
    skipped.rates = {{8000, 8000}};
    backend.addDevice(skipped);
    DeviceManager& manager = open();
    AudioDeviceFactory factory;

    // An input-only device can never be a master.
    EXPECT_THROW(
        {
            try {
                factory.newInstance(&instance, "AudioInput_0");
            } catch (const InstantiationException& exception) {
                // The text is checked inside, then the exception is thrown on, because the outer
                // check sees only its type.
                EXPECT_STREQ(exception.what(), "Only one audio device at the same time");
                throw;
            }
        },
        InstantiationException);
    // An id that names no device gives null, while a refused master throws.
    EXPECT_EQ(factory.newInstance(&instance, "AudioOutput_7"), nullptr);

    struct Case {
        int input, output;
        int wantInputIndex;
        int wantInputs, wantOutputs;
    };
    // Indexes are 0 "duplex", 1 "mic", 2 "speakers" and 3 "skipped". For {3, 2} the input falls
    // back to -1 with no input channels, and the module is still created.
    const Case cases[] = {
        {-1, 0, 0, 2, 2},   // a duplex device alone
        {-1, 2, -1, 0, 2},  // output only
        {0, 0, 0, 2, 2},    // the same device as input and output
        {3, 2, -1, 0, 2},   // an unlisted input is ignored
        {1, 2, 1, 2, 2},    // a separate input device
    };
    for (const Case& each : cases) {
        // Owned by the loop body, so the module goes at the end of each pass and frees the master
        // for the next case.
        std::unique_ptr<AudioDevice> module(factory.newInstanceByID(&instance, each.input, each.output));
        ASSERT_NE(module, nullptr) << each.input << "," << each.output;
        EXPECT_EQ(module->getInputDeviceId(), each.wantInputIndex);
        EXPECT_EQ(module->getOutputDeviceId(), each.output);
        EXPECT_EQ(module->getNumberOfInputs(), each.wantInputs);
        EXPECT_EQ(module->getNumberOfOutputs(), each.wantOutputs);
        EXPECT_EQ(module->getContext(), &instance);
        EXPECT_EQ(manager.getAudioDeviceInfo(each.output)->audioDevice, module.get());
        // The master is held until the module goes.
        EXPECT_EQ(factory.newInstanceByID(&instance, -1, 0), nullptr);
        // The same refusal shows in two ways: null when asked by index, an exception when asked by
        // text id.
        EXPECT_THROW(factory.newInstance(&instance, "AudioDuplex_0"), InstantiationException);
    }

    // An acquired device is not created again; by name works like by id.
    std::unique_ptr<Module> speakers(factory.newInstanceByName(&instance, "speakers"));
    ASSERT_NE(speakers, nullptr);
    static_cast<AudioDevice*>(speakers.get())->init(&instance, instance.getDSPInfo());
    // Creating the module does not take the device; acquiring it does, and that clears the entry's
    // available flag.
    static_cast<AudioDevice*>(speakers.get())->acquire();
    EXPECT_FALSE(manager.getAudioDeviceInfo(2)->available);
    EXPECT_EQ(factory.newInstanceByID(&instance, -1, 2), nullptr);
    speakers.reset();
    // Destroying the module is enough to give the device back, with no separate release call.
    EXPECT_TRUE(manager.getAudioDeviceInfo(2)->available);
}

}  // namespace
}  // namespace orvane::test
