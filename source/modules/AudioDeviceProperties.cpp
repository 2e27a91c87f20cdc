// The audio device's property queries and settings: latencies, the sample
// rates and buffer sizes the engine may use with the device, stereo pairs,
// and facts of any listed device. The device properties are read through the
// audio layer's device objects (portaudio/PaAudioObject.h), which map them
// onto what JACK and ALSA report.

#include <algorithm>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"
#include "portaudio/PaAdditions.h"
#include "portaudio/PaAudioObject.h"

namespace orvane {

namespace {

// The engine's block sizes: the powers of two from 32 to 32768.
constexpr int kSmallestBufferSize = 32;
constexpr int kLargestBufferSize = 32768;

void setLastError(const std::string& text)
{
    if (EngineManager* engine = EngineManager::peekInstance())
        engine->setLastError(text);
}

// Logs a failed property call and makes it the last error.
void reportFailure(const std::string& call, pa::OSStatus status, const char* property)
{
    const std::string text = call + " failed with: " + std::to_string(pa::audioStatusCode(status)) + " for " + property;
    ORV_LOG_E(text);
    setLastError(text);
}

pa::AudioObjectPropertyAddress address(uint32_t selector, uint32_t scope)
{
    return pa::AudioObjectPropertyAddress{selector, scope, pa::kAudioObjectPropertyElementMaster};
}

void appendOnce(std::vector<int>& list, int value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Removes every value of list that filter lacks, with one log line each.
void keepOnlyIn(std::vector<int>& list, const std::vector<int>& filter, const char* what)
{
    std::vector<int> kept;
    for (int value : list) {
        if (std::find(filter.begin(), filter.end(), value) != filter.end())
            kept.push_back(value);
        else
            ORV_LOG_I("removing " << value << " from " << what << " list because the input doesn't support it");
    }
    list.swap(kept);
}

}  // namespace

bool AudioDevice::readLatency(int paId, bool input, double& ms) const
{
    const pa::AudioObjectID object = pa::PaMacCore_IndexToAudioDeviceID(paId);
    const uint32_t scope = input ? pa::kAudioDevicePropertyScopeInput : pa::kAudioDevicePropertyScopeOutput;
    uint32_t latency = 0;
    uint32_t size = sizeof(latency);
    auto latencyAddress = address(pa::kAudioDevicePropertyLatency, scope);
    pa::OSStatus status = pa::AudioObjectGetPropertyData(object, &latencyAddress, 0, nullptr, &size, &latency);
    if (pa::audioStatusFailed(status)) {
        reportFailure("AudioObjectGetPropertyData", status, "kAudioDevicePropertyLatency");
        latency = 0;
    }
    uint32_t safety = 0;
    size = sizeof(safety);
    auto safetyAddress = address(pa::kAudioDevicePropertySafetyOffset, scope);
    status = pa::AudioObjectGetPropertyData(object, &safetyAddress, 0, nullptr, &size, &safety);
    if (pa::audioStatusFailed(status)) {
        reportFailure("AudioObjectGetPropertyData", status, "kAudioDevicePropertySafetyOffset");
        safety = 0;
    }
    const uint32_t frames = safety + latency + _dspInfo->_bufferSize;
    ms = double(frames) / _dspInfo->_sampleRate * 1000.0;
    return true;
}

bool AudioDevice::latencyOf(int paId, bool input, double& ms) const
{
    PaStream* stream = _stream.load();
    if (stream == nullptr) {
        setLastError("no stream");
        return false;
    }
    if (pa::Pa_GetStreamInfo(stream) == nullptr) {
        setLastError("no PaStreamInfo");
        return false;
    }
    return readLatency(paId, input, ms);
}

bool AudioDevice::getInputLatency(double& ms) const { return latencyOf(_inputPaId, true, ms); }

bool AudioDevice::getOutputLatency(double& ms) const { return latencyOf(_outputPaId, false, ms); }

// The engine rates a device offers, in the device's range order. False when
// the device gives no range list (its size is 0 or cannot be read); a list
// that cannot be read after its size was contributes no range.
bool AudioDevice::readSampleRates(int paId, bool second, std::vector<int>& rates)
{
    const std::string suffix = second ? "2" : "";
    const pa::AudioObjectID object = pa::PaMacCore_IndexToAudioDeviceID(paId);
    auto ratesAddress = address(pa::kAudioDevicePropertyAvailableNominalSampleRates, pa::kAudioDevicePropertyScopeOutput);
    uint32_t size = 0;
    pa::OSStatus status = pa::AudioObjectGetPropertyDataSize(object, &ratesAddress, 0, nullptr, &size);
    if (pa::audioStatusFailed(status)) {
        reportFailure("AudioObjectGetPropertyDataSize" + suffix, status, "kAudioDevicePropertyAvailableNominalSampleRates");
        size = 0;
    }
    if (size == 0)
        return false;
    std::vector<pa::AudioValueRange> ranges(size / sizeof(pa::AudioValueRange));
    uint32_t read = uint32_t(ranges.size() * sizeof(pa::AudioValueRange));
    status = pa::AudioObjectGetPropertyData(object, &ratesAddress, 0, nullptr, &read, ranges.data());
    if (pa::audioStatusFailed(status)) {
        reportFailure("AudioObjectGetPropertyData" + suffix, status, "kAudioDevicePropertyAvailableNominalSampleRates");
        read = 0;
    }
    ranges.resize(read / sizeof(pa::AudioValueRange));

    std::vector<int> engineRates;
    DSPInfo::listSupportedSampleRates(engineRates);
    for (const pa::AudioValueRange& range : ranges) {
        for (int rate : engineRates)
            if (double(rate) == range.mMinimum)
                appendOnce(rates, rate);
        if (range.mMinimum != range.mMaximum)
            for (int rate : engineRates)
                if (double(rate) > range.mMinimum && double(rate) < range.mMaximum)
                    appendOnce(rates, rate);
        for (int rate : engineRates)
            if (double(rate) == range.mMaximum)
                appendOnce(rates, rate);
    }
    return true;
}

bool AudioDevice::listAvailableSampleRates(std::vector<int>& rates)
{
    std::vector<int> outputRates;
    if (!readSampleRates(_outputPaId, false, outputRates))
        return false;
    if (_deviceInputs > 0 && _inputPaId >= 0) {
        std::vector<int> inputRates;
        if (readSampleRates(_inputPaId, true, inputRates))
            keepOnlyIn(outputRates, inputRates, "sample rate");
    }
    rates.insert(rates.end(), outputRates.begin(), outputRates.end());
    return true;
}

bool AudioDevice::readBufferSizes(int paId, bool second, std::vector<int>& sizes) const
{
    const pa::AudioObjectID object = pa::PaMacCore_IndexToAudioDeviceID(paId);
    auto rangeAddress = address(pa::kAudioDevicePropertyBufferFrameSizeRange, pa::kAudioDevicePropertyScopeOutput);
    pa::AudioValueRange range{0, 0};
    uint32_t size = sizeof(range);
    const pa::OSStatus status = pa::AudioObjectGetPropertyData(object, &rangeAddress, 0, nullptr, &size, &range);
    if (pa::audioStatusFailed(status)) {
        reportFailure(second ? "AudioObjectGetPropertyData2" : "AudioObjectGetPropertyData", status,
                      "kAudioDevicePropertyBufferFrameSizeRange");
        range = {0, 0};
    }
    for (int frames = kSmallestBufferSize; frames <= kLargestBufferSize; frames *= 2)
        if (double(frames) >= range.mMinimum && double(frames) <= range.mMaximum)
            sizes.push_back(frames);
    return true;
}

bool AudioDevice::listAvailableBufferSizes(std::vector<int>& sizes) const
{
    std::vector<int> outputSizes;
    readBufferSizes(_outputPaId, false, outputSizes);
    if (_deviceInputs > 0 && _inputPaId >= 0) {
        std::vector<int> inputSizes;
        readBufferSizes(_inputPaId, true, inputSizes);
        keepOnlyIn(outputSizes, inputSizes, "buffer size");
    }
    sizes.insert(sizes.end(), outputSizes.begin(), outputSizes.end());
    return true;
}

// 2 x pair + 2 <= channels, in arithmetic that cannot wrap: a mono side
// takes no pair, a stereo side pair 0 only.
bool AudioDevice::setStereoPair(unsigned int pair, uint32_t channels, uint32_t& current)
{
    if (_playing.load()) {
        setLastError("Playback is active and should be inactive");
        return false;
    }
    if (uint64_t(pair) * 2 + 2 > channels) {
        setLastError("Pair is out of range");
        return false;
    }
    if (pair != current)
        _reopenStream = true;
    current = pair;
    return true;
}

bool AudioDevice::setInputStereoPair(unsigned int pair) { return setStereoPair(pair, _deviceInputs, _inputPair); }

bool AudioDevice::setOutputStereoPair(unsigned int pair) { return setStereoPair(pair, _deviceOutputs, _outputPair); }

// The entry's output side when it has outputs, else its input side; 0 for an
// index that names no entry, or an entry without channels (both its ids are
// 0 there, which would name another device).
uint32_t AudioDevice::getCoreAudioDeviceId(int index)
{
    DeviceManager* devices = DeviceManager::peekInstance();
    AudioDeviceInfo entry;
    if (devices == nullptr || !devices->copyAudioDeviceInfo(index, entry))
        return 0;
    if (entry.maxOutputs > 0)
        return pa::PaMacCore_IndexToAudioDeviceID(entry.paOutputId);
    if (entry.maxInputs > 0)
        return pa::PaMacCore_IndexToAudioDeviceID(entry.paInputId);
    return 0;
}

bool AudioDevice::getDevicePreferredBufferSize(int index, int& frames)
{
    auto sizeAddress = address(pa::kAudioDevicePropertyBufferFrameSize, pa::kAudioObjectPropertyScopeWildcard);
    uint32_t value = 0;
    uint32_t size = sizeof(value);
    if (pa::audioStatusFailed(
            pa::AudioObjectGetPropertyData(getCoreAudioDeviceId(index), &sizeAddress, 0, nullptr, &size, &value)))
        return false;
    frames = int(value);
    return true;
}

bool AudioDevice::getDeviceCurrentSampleRate(int index, int& rate)
{
    auto rateAddress = address(pa::kAudioDevicePropertyNominalSampleRate, pa::kAudioObjectPropertyScopeWildcard);
    double value = 0;
    uint32_t size = sizeof(value);
    if (pa::audioStatusFailed(
            pa::AudioObjectGetPropertyData(getCoreAudioDeviceId(index), &rateAddress, 0, nullptr, &size, &value)))
        return false;
    rate = int(value);
    return true;
}

}  // namespace orvane
