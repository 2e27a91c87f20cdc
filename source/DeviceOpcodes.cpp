/*
 * Answers the host's opcodes for the audio device, the DSP settings and playback. A handler reads
 * integers from i1 and i2, writes answers through the pointers a and b, and returns 0 on success
 * or a nonzero code. The graph holds the current device and the context holds the DSP information,
 * so changing either goes through engineGraph() or engine.context(). Device and settings changes
 * need playback to be inactive, while latency can be read only when it is active. Pairs of input
 * and output opcodes share one static helper that takes a flag or a member pointer.
 */
#include "DeviceOpcodes.h"

#include <memory>

#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "factories/AudioDeviceFactory.h"
#include "factories/Factory.h"
#include "graph/GraphManager.h"
#include "graph/RenderHold.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"

namespace orvane {

namespace {

const char* const kNoDevice = "No current audio device";
const char* const kPlaying = "Playback is active and should be inactive";
// One text names both causes because setStereoPair tests them in a single condition; the next text
// does the same for answerDeviceLatency.
const char* const kNoDeviceOrPlaying = "No current audio device or playback is active and should be inactive";
const char* const kNoDeviceOrStopped = "No current audio device or playback is inactive and should be active";

// The host's driverType for the device table's host-API kind.
int32_t driverTypeOf(int32_t apiType)
{
    // Kinds outside 1 to 4 fall to kOV_Driver_Other, so 0 or 5 still gives the host a defined
    // type.
    switch (apiType) {
    case 1: return kOV_Driver_DirectSound;
    case 2: return kOV_Driver_ASIO;
    case 3: return kOV_Driver_CoreAudio;
    case 4: return kOV_Driver_WASAPI;
    default: return kOV_Driver_Other;
    }
}

// Null when no factory registry exists yet, since peekInstance() is checked before use; callers
// must test the result.
AudioDeviceFactory* deviceFactory()
{
    Factory* registry = Factory::peekInstance();
    return registry != nullptr ? registry->getFactoryAs<AudioDeviceFactory>(FactoryFamilyKind::AudioDevice) : nullptr;
}

DeviceManager& devices()
{
    return *DeviceManager::getInstance();
}

// Null while the graph has no device, which callers must test before using the pointer.
AudioDevice* currentDevice()
{
    return engineGraph().getAudioDevice();
}

}  // namespace

int opAudioDeviceList(EngineManager& engine, const OpcodeArgs& args)
{
    if (engine.isReWireMode())
        return 9;
    return answerListCall<OVAudioDeviceRecord, int>(
        args.a, args.b, args.i1,
        [](std::vector<int>& ids) {
            // Without a factory, ids is left untouched and the step still reports 0, so a missing
            // factory is not an error here.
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
            // Derived from the mapped driver type, not from apiType: apiType 2 becomes
            // kOV_Driver_ASIO and gives 1, apiType 4 becomes kOV_Driver_WASAPI and gives 0.
            record.isASIO = record.driverType == kOV_Driver_ASIO ? 1 : 0;
            record.defaultSampleRate = static_cast<int32_t>(info.defaultSampleRate);
            record.maxInputs = info.maxInputs;
            record.maxOutputs = info.maxOutputs;
            record.isDefaultOutput = info.isDefaultOutput ? 1 : 0;
        });
}

int opAudioDeviceSet(EngineManager& engine, const OpcodeArgs& args)
{
    if (engine.isReWireMode())
        return 9;
    if (engine.isPlaying())
        return failWith(kPlaying);
    // The current device is detached before the new one is created, so a failure further down
    // leaves the graph with no device rather than the former one.
    if (!engineGraph().setAudioDevice(nullptr))
        return 1;
    // An i1 of -1 asks for no device, whatever i2 holds; the detaching above has already done the
    // work.
    if (args.i1 == -1)
        return 0;
    AudioDeviceFactory* factory = deviceFactory();
    std::unique_ptr<AudioDevice> device(
        factory != nullptr ? factory->newInstanceByID(engine.context(), args.i2, args.i1) : nullptr);
    // Covers both a missing factory and a factory that could not make a device for these ids.
    if (device == nullptr)
        return failWith("Device is invalid or unavailable");
    // The device is initialized with the present DSP information and acquired before the graph
    // sees it; release() then gives up this function's ownership as the pointer is passed on.
    device->init(engine.context(), engine.context()->getDSPInfo());
    device->acquire();
    return engineGraph().setAudioDevice(device.release()) ? 0 : 1;
}

int opAudioDeviceGet(EngineManager& engine, const OpcodeArgs& args)
{
    if (engine.isReWireMode())
        return 9;
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    // Both answers are set to -1 first, so having no device is a success with -1 and -1, not an
    // error. The output id goes to a and the input id to b.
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

int opAudioDeviceShowPanel(EngineManager& engine, const OpcodeArgs&)
{
    // No panel is opened in either mode; the code alone tells the host so.
    return engine.isReWireMode() ? 9 : 3;
}

// Fills the host's list from the current device, with rates choosing between sample rates and
// buffer sizes. The 8 given to answerListCall as its last argument is the result tested afterwards
// to log that the device offered no valid values.
static int answerDeviceList(EngineManager& engine, const OpcodeArgs& args, bool rates)
{
    if (engine.isReWireMode())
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

int opAudioDeviceSampleRateList(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceList(engine, args, true);
}

int opAudioDeviceBufferSizeList(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceList(engine, args, false);
}

// The checks run from cheap to costly and all come before resetDSP, so a refused call leaves the
// settings as they were. The hold is a local object and so lasts until the return, covering the
// swap of the DSP information in the context and in the graph.
int opAudioDeviceSettings(EngineManager& engine, const OpcodeArgs& args)
{
    if (engine.isReWireMode())
        return 9;
    if (engine.isPlaying())
        return failWith(kPlaying);
    // Both limits are themselves accepted. i2 is the buffer size and i1 the sample rate.
    if (args.i2 < DSPInfo::kMinBufferSize || args.i2 > DSPInfo::kMaxBufferSize)
        return invalidParameterValue("kOV_Engine_AudioDevice_Settings", args.i2);
    // The rate compared is the one usedSampleRate gives for i1, not the raw request, because that
    // is what the engine would run at.
    if (refusesRateWhileRecording(engine, DSPInfo::usedSampleRate(args.i1), "kOV_Engine_AudioDevice_Settings"))
        return 1;
    // The old DSP information is deleted below: a block that has not ended still reads it.
    RenderHold hold(engineGraph());
    if (!hold.held())
        return refuseDSPChange("kOV_Engine_AudioDevice_Settings");
    // New DSP information starts online; offline rendering stays as the host set it.
    const bool offline = engine.context()->getDSPInfo()->_offline;
    // The offline flag must be read before this call, and the DSP pointer fetched again after it,
    // since a pointer taken earlier would refer to the deleted information.
    engine.context()->resetDSP(args.i1, args.i2);
    engine.context()->setOffline(offline);
    engineGraph().setDSPInfo(engine.context()->getDSPInfo());
    return 0;
}

// Used when the render hold was not obtained, before anything has changed; it logs the opcode and
// returns the failure for the handler to pass on.
int refuseDSPChange(const char* opcode)
{
    ORV_LOG_E(opcode << ": an audio block has not ended after " << GraphManager::kBlockEndWaitMs
                     << " ms, the DSP settings stay as they are");
    return failWith("An audio block has not ended: the DSP settings cannot change now");
}

// True means the refusal is already logged and set as the error, so the caller just returns. While
// recording at 44100, a request for 48000 is refused, but one for 44100 passes and lets the buffer
// size alone change.
bool refusesRateWhileRecording(EngineManager& engine, int32_t rate, const char* opcode)
{
    const int32_t current = engine.context()->getDSPInfo()->_sampleRateInt;
    if (rate == current || !engineGraph().isRecording())
        return false;
    ORV_LOG_E(opcode << ": the sample rate stays " << current << " Hz, not " << rate
                     << " Hz, while recording; stop the recording first");
    failWith("Cannot change the sample rate while recording");
    return true;
}

int opAudioDeviceSettingsGet(EngineManager& engine, const OpcodeArgs& args)
{
    return engine.isReWireMode() ? 9 : answerDSPSettings(engine, args);
}

// Leaves the ReWire check to its caller, as opAudioDeviceSettingsGet does. The sample rate goes to
// a and the buffer size to b.
int answerDSPSettings(EngineManager& engine, const OpcodeArgs& args)
{
    if (args.a == nullptr || args.b == nullptr)
        return inputParameterIsNull();
    const DSPInfo* dsp = engine.context()->getDSPInfo();
    *static_cast<int*>(args.a) = static_cast<int>(dsp->_sampleRate);
    *static_cast<int*>(args.b) = static_cast<int>(dsp->_bufferSize);
    return 0;
}

static int setStereoPair(EngineManager& engine, const OpcodeArgs& args, bool output)
{
    if (engine.isReWireMode())
        return 9;
    AudioDevice* device = currentDevice();
    if (device == nullptr || engine.isPlaying())
        return failWith(kNoDeviceOrPlaying);
    // A negative i1 wraps to a large unsigned number, -1 to 4294967295 with 32-bit ints, so
    // judging the range is left to the device's setter.
    const unsigned pair = static_cast<unsigned>(args.i1);
    return resultOf(output ? device->setOutputStereoPair(pair) : device->setInputStereoPair(pair));
}

// The member pointer selects which int getter of the device is called, so one set of checks serves
// the stereo pair and channel count opcodes. On an error nothing is written to a.
static int answerDeviceValue(EngineManager& engine, const OpcodeArgs& args, int (AudioDevice::*get)() const)
{
    if (engine.isReWireMode())
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    AudioDevice* device = currentDevice();
    if (device == nullptr)
        return failWith(kNoDevice);
    *static_cast<int*>(args.a) = (device->*get)();
    return 0;
}

// Needs active playback, the opposite of setStereoPair. The device reports milliseconds as a
// double, and the host's variable is written as a float only once the reading succeeded.
static int answerDeviceLatency(EngineManager& engine, const OpcodeArgs& args, bool output)
{
    if (engine.isReWireMode())
        return 9;
    if (args.a == nullptr)
        return inputParameterIsNull();
    AudioDevice* device = currentDevice();
    if (device == nullptr || !engine.isPlaying())
        return failWith(kNoDeviceOrStopped);
    double ms = 0.0;
    if (!(output ? device->getOutputLatency(ms) : device->getInputLatency(ms)))
        return 1;
    *static_cast<float*>(args.a) = static_cast<float>(ms);
    return 0;
}

int opOutputStereoPairSet(EngineManager& engine, const OpcodeArgs& args)
{
    return setStereoPair(engine, args, true);
}

int opOutputStereoPairGet(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceValue(engine, args, &AudioDevice::getOutputStereoPair);
}

int opNumOutputsGet(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceValue(engine, args, &AudioDevice::getNumberOfOutputs);
}

int opOutputLatencyGet(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceLatency(engine, args, true);
}

int opInputStereoPairSet(EngineManager& engine, const OpcodeArgs& args)
{
    return setStereoPair(engine, args, false);
}

int opInputStereoPairGet(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceValue(engine, args, &AudioDevice::getInputStereoPair);
}

int opNumInputsGet(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceValue(engine, args, &AudioDevice::getNumberOfInputs);
}

int opInputLatencyGet(EngineManager& engine, const OpcodeArgs& args)
{
    return answerDeviceLatency(engine, args, false);
}

int opAudioInputMonitoringEnable(EngineManager&, const OpcodeArgs& args)
{
    // Exactly 1 turns monitoring on; any other value, 2 or -1 included, turns it off.
    engineGraph().enableAudioInputMonitoring(args.i1 == 1);
    return 0;
}

int opCoreAudioIDGet(EngineManager&, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<int*>(args.a) = static_cast<int>(AudioDevice::getCoreAudioDeviceId(args.i1));
    return 0;
}

// A device whose value cannot be read answers the engine's own value with 1.
int opCurrentSampleRateGet(EngineManager& engine, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    int rate = 0;
    // i1 names the device to ask, which need not be the current one, so this works with no device
    // set.
    const bool read = AudioDevice::getDeviceCurrentSampleRate(args.i1, rate);
    *static_cast<int*>(args.a) = read ? rate : engine.context()->getDSPInfo()->_sampleRateInt;
    return read ? 0 : failWith("The device's sample rate cannot be read");
}

int opChangeSampleRateSet(EngineManager&, const OpcodeArgs& args)
{
    AudioDevice::setChangeDeviceSampleRate(args.i1 == 1);
    return 0;
}

int opPreferredBufferSizeGet(EngineManager& engine, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    int frames = 0;
    // As with the current sample rate, a failed reading still writes the engine's own buffer size
    // to a, and the result tells the host that it is not the device's.
    const bool read = AudioDevice::getDevicePreferredBufferSize(args.i1, frames);
    *static_cast<int*>(args.a) = read ? frames : static_cast<int>(engine.context()->getDSPInfo()->_bufferSize);
    return read ? 0 : failWith("The device's preferred buffer size cannot be read");
}

// ReWire mode and offline rendering count as targets without a device, so playback can start and
// stop with none set.
static bool hasRenderTarget(EngineManager& engine)
{
    return engine.isReWireMode() || currentDevice() != nullptr || engine.context()->getDSPInfo()->_offline;
}

int opAudioStart(EngineManager& engine, const OpcodeArgs&)
{
    if (!hasRenderTarget(engine))
        return 7;
    if (engine.isPlaying()) {
        engine.setLastError("Playback is already active");
        return 7;
    }
    // The graph is started before playback is requested, the reverse of opAudioStop, where the
    // request to stop comes first and the graph's modules are stopped last.
    engineGraph().start();
    return devices().playStopReq(engine.context(), true) ? 0 : 7;
}

int opAudioStop(EngineManager& engine, const OpcodeArgs&)
{
    if (!hasRenderTarget(engine))
        return 7;
    if (!engine.isPlaying()) {
        engine.setLastError("Playback is already inactive");
        return 7;
    }
    // The outcome is kept rather than returned at once: even when the request fails, the graph is
    // still stopped if the block has ended, and the host then gets 7.
    const bool stopped = devices().playStopReq(engine.context(), false);
    // A block that never ends (a plug-in hanging in its processing, on the audio thread or on a
    // DSP worker) keeps the modules in use: they are not stopped under it.
    if (!engineGraph().blockEnded()) {
        ORV_LOG_E("kOV_Engine_Audio_Stop: an audio block has not ended, playback did not stop");
        return failWith("Playback did not stop: an audio block has not ended");
    }
    engineGraph().stop();
    return stopped ? 0 : 7;
}

int opAudioIsPlaying(EngineManager& engine, const OpcodeArgs& args)
{
    if (args.a == nullptr)
        return inputParameterIsNull();
    *static_cast<bool*>(args.a) = engine.isPlaying();
    return 0;
}

}  // namespace orvane
