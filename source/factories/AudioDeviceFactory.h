#pragma once

#include <map>
#include <string>
#include <vector>

#include "factories/BaseFactory.h"
#include "modules/ModuleInfo.h"

namespace orvane {

class AudioDevice;

// The module family of hardware audio devices: one module id per usable
// device-table entry ("AudioDuplex_N", "AudioInput_N", "AudioOutput_N", N
// counting the listed devices of one kind), the host's device list as table
// indexes in id order, and the device modules themselves, each made the
// context's only master device.
class AudioDeviceFactory : public BaseFactory {
public:
    AudioDeviceFactory();
    ~AudioDeviceFactory() override;

    std::vector<ModuleInfo> listModules() override;
    Module* newInstance(const Context* context, const std::string& id) override;
    Module* newInstanceByName(const Context* context, const std::string& name) override;
    void clear() override;

    void buildDeviceList();
    // Appends the table index of every listed device, in id order; first
    // rebuilds the table (and the registry's entries) after a device change.
    void listAudioDevicesID(std::vector<int>& indexes);
    AudioDevice* newInstanceByID(const Context* context, int inputIndex, int outputIndex);

private:
    Module* newInstanceMatching(const Context* context, const std::string& key, bool byName);

    std::map<ModuleInfo, int> _devices;
};

}  // namespace orvane
