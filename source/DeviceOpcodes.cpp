#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "factories/AudioDeviceFactory.h"
#include "factories/Factory.h"
#include "graph/GraphManager.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"

namespace orvane {

namespace {

const char* const kNoDevice = "No current audio device";
const char* const kPlaying = "Playback is active and should be inactive";
const char* const kNoDeviceOrPlaying = "No current audio device or playback is active and should be inactive";
const char* const kNoDeviceOrStopped = "No current audio device or playback is inactive and should be active";

// The host's driverType for the device table's host-API kind.
int32_t driverTypeOf(int32_t apiType)
{
    switch (apiType) {
    case 1: return kOV_Driver_DirectSound;
    case 2: return kOV_Driver_ASIO;
    case 3: return kOV_Driver_CoreAudio;
    case 4: return kOV_Driver_WASAPI;
    default: return kOV_Driver_Other;
    }
}

AudioDeviceFactory* deviceFactory()
{
    Factory* registry = Factory::peekInstance();
    return registry != nullptr ? registry->getFactoryAs<AudioDeviceFactory>(FactoryFamilyKind::AudioDevice) : nullptr;
}

DeviceManager& devices()
{
    return *DeviceManager::getInstance();
}

}  // namespace

AudioDevice* EngineManager::currentDevice()
{
    return graph().getAudioDevice();
}

bool EngineManager::isPlaying()
{
    return devices().isPlaying(_context, true);
}

int EngineManager::failWith(const char* text)
{
    setLastError(text);
    return 1;
}

int EngineManager::opAudioDeviceList(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    return answerListCall<OVAudioDeviceRecord, int>(
        args.a, args.b, args.i1,
        [](std::vector<int>& ids) {
            if (AudioDeviceFactory* factory = deviceFactory())
                factory->listAudioDevicesID(ids);
            return 0;
        },
        [](OVAudioDeviceRecord& record, const int& id) {
            AudioDeviceInfo info;
            devices().copyAudioDeviceInfo(id, info);
            record.deviceId = id;
            record.driverType = driverTypeOf(info.apiType);
            copyTextField(record.name, info.name);
            record.isASIO = record.driverType == kOV_Driver_ASIO ? 1 : 0;
            record.defaultSampleRate = static_cast<int32_t>(info.defaultSampleRate);
            record.maxInputs = info.maxInputs;
            record.maxOutputs = info.maxOutputs;
            record.isDefaultOutput = info.isDefaultOutput ? 1 : 0;
        });
}

int EngineManager::opAudioDeviceSet(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    if (isPlaying())
        return failWith(kPlaying);
    graph().setAudioDevice(nullptr);
    if (args.i1 == -1)
        return 0;
    AudioDeviceFactory* factory = deviceFactory();
    AudioDevice* device = factory != nullptr ? factory->newInstanceByID(_context, args.i2, args.i1) : nullptr;
    if (device == nullptr)
        return failWith("Device is invalid or unavailable");
    device->init(_context, _context->getDSPInfo());
    device->acquire();
    graph().setAudioDevice(device);
    return 0;
}

int EngineManager::opAudioDeviceGet(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    int* output = static_cast<int*>(args.a);
    int* input = static_cast<int*>(args.b);
    *output = -1;
    *input = -1;
    if (AudioDevice* device = currentDevice()) {
        *input = device->getInputDeviceId();
        *output = device->getOutputDeviceId();
    }
    return 0;
}

int EngineManager::opAudioDeviceShowPanel(const OpcodeArgs&)
{
    return _reWireMode ? 9 : 3;
}

int EngineManager::answerDeviceList(const OpcodeArgs& args, bool rates)
{
    if (_reWireMode)
        return 9;
    const int result = answerListCall<int, int>(
        args.a, args.b, args.i1,
        [&](std::vector<int>& values) {
            AudioDevice* device = currentDevice();
            if (device == nullptr)
                return failWith(kNoDevice);
            const bool listed =
                rates ? device->listAvailableSampleRates(values) : device->listAvailableBufferSizes(values);
            return listed ? 0 : 1;
        },
        [](int& out, const int& value) { out = value; }, 8);
    if (result == 8)
        ORV_LOG_E((rates ? "No sample rates valid for device?!" : "No buffer sizes valid for device?!"));
    return result;
}

int EngineManager::opAudioDeviceSampleRateList(const OpcodeArgs& args)
{
    return answerDeviceList(args, true);
}

int EngineManager::opAudioDeviceBufferSizeList(const OpcodeArgs& args)
{
    return answerDeviceList(args, false);
}

int EngineManager::opAudioDeviceSettings(const OpcodeArgs& args)
{
    if (_reWireMode)
        return 9;
    if (isPlaying())
        return failWith(kPlaying);
    if (args.i2 < DSPInfo::kMinBufferSize || args.i2 > DSPInfo::kMaxBufferSize)
        return invalidParameterValue("kOV_Engine_AudioDevice_Settings", args.i2);
    // New DSP information starts online; offline rendering stays as the host set it.
    const bool offline = _context->getDSPInfo()->_offline;
    _context->resetDSP(args.i1, args.i2);
    _context->setOffline(offline);
    graph().setDSPInfo(_context->getDSPInfo());
    return 0;
}

int EngineManager::opAudioDeviceSettingsGet(const OpcodeArgs& args)
{
    return _reWireMode ? 9 : answerDSPSettings(args);
}

int EngineManager::answerDSPSettings(const OpcodeArgs& args)
{
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    const DSPInfo* dsp = _context->getDSPInfo();
    *static_cast<int*>(args.a) = static_cast<int>(dsp->_sampleRate);
    *static_cast<int*>(args.b) = static_cast<int>(dsp->_bufferSize);
    return 0;
}

int EngineManager::setStereoPair(const OpcodeArgs& args, bool output)
{
    if (_reWireMode)
        return 9;
    AudioDevice* device = currentDevice();
    if (device == nullptr || isPlaying())
        return failWith(kNoDeviceOrPlaying);
    const unsigned pair = static_cast<unsigned>(args.i1);
    return resultOf(output ? device->setOutputStereoPair(pair) : device->setInputStereoPair(pair));
}

int EngineManager::answerDeviceValue(const OpcodeArgs& args, int (AudioDevice::*get)() const)
{
    if (_reWireMode)
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    AudioDevice* device = currentDevice();
    if (device == nullptr)
        return failWith(kNoDevice);
    *static_cast<int*>(args.a) = (device->*get)();
    return 0;
}

int EngineManager::answerDeviceLatency(const OpcodeArgs& args, bool output)
{
    if (_reWireMode)
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    AudioDevice* device = currentDevice();
    if (device == nullptr || !isPlaying())
        return failWith(kNoDeviceOrStopped);
    double ms = 0.0;
    if (!(output ? device->getOutputLatency(ms) : device->getInputLatency(ms)))
        return 1;
    *static_cast<float*>(args.a) = static_cast<float>(ms);
    return 0;
}

int EngineManager::opOutputStereoPairSet(const OpcodeArgs& args)
{
    return setStereoPair(args, true);
}

int EngineManager::opOutputStereoPairGet(const OpcodeArgs& args)
{
    return answerDeviceValue(args, &AudioDevice::getOutputStereoPair);
}

int EngineManager::opNumOutputsGet(const OpcodeArgs& args)
{
    return answerDeviceValue(args, &AudioDevice::getNumberOfOutputs);
}

int EngineManager::opOutputLatencyGet(const OpcodeArgs& args)
{
    return answerDeviceLatency(args, true);
}

int EngineManager::opInputStereoPairSet(const OpcodeArgs& args)
{
    return setStereoPair(args, false);
}

int EngineManager::opInputStereoPairGet(const OpcodeArgs& args)
{
    return answerDeviceValue(args, &AudioDevice::getInputStereoPair);
}

int EngineManager::opNumInputsGet(const OpcodeArgs& args)
{
    return answerDeviceValue(args, &AudioDevice::getNumberOfInputs);
}

int EngineManager::opInputLatencyGet(const OpcodeArgs& args)
{
    return answerDeviceLatency(args, false);
}

int EngineManager::opAudioInputMonitoringEnable(const OpcodeArgs& args)
{
    graph().enableAudioInputMonitoring(args.i1 == 1);
    return 0;
}

int EngineManager::opCoreAudioIDGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = static_cast<int>(AudioDevice::getCoreAudioDeviceId(args.i1));
    return 0;
}

// A device whose value cannot be read answers the engine's own value with 1.
int EngineManager::opCurrentSampleRateGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    int rate = 0;
    const bool read = AudioDevice::getDeviceCurrentSampleRate(args.i1, rate);
    *static_cast<int*>(args.a) = read ? rate : _context->getDSPInfo()->_sampleRateInt;
    return read ? 0 : 1;
}

int EngineManager::opChangeSampleRateSet(const OpcodeArgs& args)
{
    AudioDevice::setChangeDeviceSampleRate(args.i1 == 1);
    return 0;
}

int EngineManager::opPreferredBufferSizeGet(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    int frames = 0;
    const bool read = AudioDevice::getDevicePreferredBufferSize(args.i1, frames);
    *static_cast<int*>(args.a) = read ? frames : static_cast<int>(_context->getDSPInfo()->_bufferSize);
    return read ? 0 : 1;
}

bool EngineManager::hasRenderTarget()
{
    return _reWireMode || currentDevice() != nullptr || _context->getDSPInfo()->_offline;
}

int EngineManager::opAudioStart(const OpcodeArgs&)
{
    if (!hasRenderTarget())
        return 7;
    if (isPlaying()) {
        setLastError("Playback is already active");
        return 7;
    }
    graph().start();
    return devices().playStopReq(_context, true) ? 0 : 7;
}

int EngineManager::opAudioStop(const OpcodeArgs&)
{
    if (!hasRenderTarget())
        return 7;
    if (!isPlaying()) {
        setLastError("Playback is already inactive");
        return 7;
    }
    const bool stopped = devices().playStopReq(_context, false);
    graph().stop();
    return stopped ? 0 : 7;
}

int EngineManager::opAudioIsPlaying(const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<bool*>(args.a) = isPlaying();
    return 0;
}

}  // namespace orvane
