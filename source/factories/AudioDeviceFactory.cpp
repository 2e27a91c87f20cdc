/*
 * Lists hardware audio devices as modules and creates the module for a chosen one. Building the
 * list filters the device table and maps each listed entry to its table index. Creation finds that
 * index in the map, reads a fresh copy of the table entry, claims the device as the context's
 * master and only then constructs the module and records it in the table. The map holds plain
 * indexes, so it has to be rebuilt whenever the table is refreshed.
 */
#include "factories/AudioDeviceFactory.h"

#include "base/ConsoleLoggerMacro.h"
#include "devices/DeviceManager.h"
#include "factories/Factory.h"
#include "factories/InstantiationException.h"
#include "modules/AudioDevice.h"

namespace orvane {

namespace {

const char* idPrefix(DeviceIOType type)
{
    // Without a default label a compiler can warn about a new enumerator; duplex and unexpected
    // values share the return below.
    switch (type) {
    case kDeviceIOInput:
        return "AudioInput_";
    case kDeviceIOOutput:
        return "AudioOutput_";
    case kDeviceIODuplex:
        break;
    }
    return "AudioDuplex_";
}

}  // namespace

// The list must exist once construction ends, because the registry calls listModules right after
// creating a factory.
AudioDeviceFactory::AudioDeviceFactory() { buildDeviceList(); }

AudioDeviceFactory::~AudioDeviceFactory() {}

// Listed: the present, usable entries that are available, or held by a
// device module of this engine (after a rebuild the module keeps its entry;
// the host still sees its device).
void AudioDeviceFactory::buildDeviceList()
{
    clear();
    DeviceManager* devices = DeviceManager::getInstance();
    const int count = devices->getNumAudioDevices();
    // Indexed by ioType, so the values of DeviceIOType must stay within 0 to 2.
    int counters[3] = {0, 0, 0};
    for (int index = 0; index < count; ++index) {
        AudioDeviceInfo entry;
        if (!devices->copyAudioDeviceInfo(index, entry))
            continue;
        if (!entry.present || !entry.usable || (!entry.available && entry.audioDevice == nullptr))
            continue;
        ModuleInfo info;
        // Only listed entries use up a number. With a duplex device at index 0, an unusable one at
        // 1, an output at 2 and a duplex at 3, the map holds AudioDuplex_0 for 0, AudioOutput_0
        // for 2 and AudioDuplex_1 for 3.
        info.id = idPrefix(entry.ioType) + std::to_string(counters[entry.ioType]++);
        info.name = entry.name;
        _devices[info] = index;
    }
}

std::vector<ModuleInfo> AudioDeviceFactory::listModules()
{
    std::vector<ModuleInfo> modules;
    for (const auto& device : _devices)
        modules.push_back(device.first);
    return modules;
}

void AudioDeviceFactory::clear() { _devices.clear(); }

void AudioDeviceFactory::listAudioDevicesID(std::vector<int>& indexes)
{
    DeviceManager* devices = DeviceManager::getInstance();
    if (devices->deviceListRefreshNeeded()) {
        devices->refreshAudioDevices();
        // The rebuild comes before the registry reset, which enumerates this factory through
        // listModules.
        buildDeviceList();
        if (Factory* registry = Factory::peekInstance())
            registry->resetFactoryContents(this);
    }
    for (const auto& device : _devices)
        indexes.push_back(device.second);
}

Module* AudioDeviceFactory::newInstance(const Context* context, const std::string& id)
{
    return newInstanceMatching(context, id, false);
}

Module* AudioDeviceFactory::newInstanceByName(const Context* context, const std::string& name)
{
    return newInstanceMatching(context, name, true);
}

// Tries matches in id order and passes over one that is unavailable, so a second device of the
// same name can still serve. Returns null when none is left, but throws when the device cannot
// become master.
Module* AudioDeviceFactory::newInstanceMatching(const Context* context, const std::string& key, bool byName)
{
    DeviceManager* devices = DeviceManager::getInstance();
    for (const auto& device : _devices) {
        if ((byName ? device.first.name : device.first.id) != key)
            continue;
        const int index = device.second;
        AudioDeviceInfo entry;
        // Checked again because the list also holds devices that are in use, and availability may
        // have changed since it was built.
        if (!devices->copyAudioDeviceInfo(index, entry) || !entry.available)
            continue;
        if (!devices->setAudioDeviceMaster(context, index))
            throw InstantiationException("Only one audio device at the same time");
        // A device without inputs gets input index -1: entry 2 with no inputs is built with the
        // indexes -1 and 2.
        auto* module = new AudioDevice(entry.maxInputs < 1 ? -1 : index, index, entry.maxInputs, entry.maxOutputs,
                                       entry.ioType);
        module->setContext(context);
        devices->setAudioDevice(index, module);
        return module;
    }
    return nullptr;
}

// The output device decides: it must be listed, available and accepted as master, otherwise the
// result is null. The input is optional, and an unsuitable one falls back to the output device
// alone.
AudioDevice* AudioDeviceFactory::newInstanceByID(const Context* context, int inputIndex, int outputIndex)
{
    DeviceManager* devices = DeviceManager::getInstance();
    bool outputListed = false;
    bool inputListed = false;
    for (const auto& device : _devices) {
        outputListed = outputListed || device.second == outputIndex;
        inputListed = inputListed || device.second == inputIndex;
    }
    AudioDeviceInfo output;
    if (!outputListed || !devices->copyAudioDeviceInfo(outputIndex, output) || !output.available)
        return nullptr;
    // Claimed before the module is constructed, so a refusal leaves nothing to delete. Unlike
    // newInstanceMatching, this reports it with null.
    if (!devices->setAudioDeviceMaster(context, outputIndex))
        return nullptr;

    AudioDevice* module = nullptr;
    AudioDeviceInfo input;
    // An input entry without inputs counts as no input: the output device alone.
    const bool inputUsable = inputIndex != -1 && inputIndex != outputIndex && inputListed &&
                             devices->copyAudioDeviceInfo(inputIndex, input);
    if (inputUsable && input.maxInputs < 1)
        ORV_LOG_I("AudioDeviceFactory::newInstanceByID: input device " << input.name
                  << " has no inputs, using the output device alone");
    if (inputUsable && input.maxInputs > 0) {
        // Two entries form one duplex module: input 1 with 2 inputs and output 3 with 8 outputs
        // give (1, 3, 2, 8).
        module = new AudioDevice(inputIndex, outputIndex, input.maxInputs, output.maxOutputs, kDeviceIODuplex);
    } else {
        // Also reached when both indexes are equal; the output entry's own inputs then decide
        // between duplex and output only.
        const bool hasInputs = output.maxInputs > 0;
        module = new AudioDevice(hasInputs ? outputIndex : -1, outputIndex, std::max(0, output.maxInputs),
                                 output.maxOutputs, hasInputs ? kDeviceIODuplex : kDeviceIOOutput);
    }
    module->setContext(context);
    devices->setAudioDevice(outputIndex, module);
    return module;
}

}  // namespace orvane
