/*
 * Answers device property queries by translating an object number back into a device and asking
 * the backend for the value. Both public calls go through query, which finds the device record
 * under the layer's lock, then calls the backend with a copied key and gets one PropertyValue
 * back. The selector decides which member of that value is measured or copied out. Nothing is
 * cached between calls, so a size read first and the data read afterwards come from two separate
 * backend queries and may differ.
 */
#include "portaudio/PaAudioObject.h"

#include <algorithm>
#include <cstring>

#include "portaudio/PaLayer.h"

namespace orvane::pa {

namespace {

// Fills value only when the object names a device in the current lists; otherwise the backend is
// not asked. A failing backend status is passed up as it is.
OSStatus query(AudioObjectID object, const AudioObjectPropertyAddress* address, PropertyValue& value)
{
    // Object 0 is what PaMacCore_IndexToAudioDeviceID gives for an unknown id.
    if (address == nullptr || object == 0)
        return kAudioHardwareBadObjectError;
    // The key is a copy made under the lock, so the backend call below needs neither the lock nor
    // the record, which a refresh could remove in the meantime.
    DeviceKey key;
    {
        detail::Layer& layer = detail::Layer::get();
        std::lock_guard<std::mutex> guard(layer.lock);
        // Objects are the persistent id plus one: object 5 looks up id 4.
        const detail::DeviceRecord* device = layer.findDevice(int(object - 1));
        if (device == nullptr)
            return kAudioHardwareBadObjectError;
        key.hostApiType = device->hostApiType;
        key.name = device->name;
    }
    return detail::Layer::get().backend()->deviceProperty(key, address->mSelector, address->mScope, value);
}

// The size of the property's data; 0 for a selector without data here.
uint32_t dataSizeOf(uint32_t selector, const PropertyValue& value)
{
    switch (selector) {
    case kAudioDevicePropertyAvailableNominalSampleRates:
        return uint32_t(value.ranges.size() * sizeof(AudioValueRange));
    case kAudioDevicePropertyBufferFrameSizeRange:
        return sizeof(AudioValueRange);
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyBufferFrameSize:
        return sizeof(uint32_t);
    case kAudioDevicePropertyNominalSampleRate:
        return sizeof(double);
    case kAudioDevicePropertyDeviceUID:
        return uint32_t(value.text.size() + 1);
    default:
        return 0;
    }
}

}  // namespace

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        uint32_t, const void*, uint32_t* dataSize)
{
    if (dataSize == nullptr)
        return kAudioHardwareBadPropertySizeError;
    PropertyValue value;
    const OSStatus status = query(object, address, value);
    if (status != kAudioHardwareNoError)
        return status;
    const uint32_t size = dataSizeOf(address->mSelector, value);
    // An empty rate list is a valid answer of 0 bytes, so it is told apart from a selector that
    // dataSizeOf does not know. The UID cannot be mistaken for one, since its terminator makes it
    // at least 1 byte.
    if (size == 0 && address->mSelector != kAudioDevicePropertyAvailableNominalSampleRates)
        return kAudioHardwareUnknownPropertyError;
    *dataSize = size;
    return kAudioHardwareNoError;
}

// Fixed-size properties need a buffer of their size; the rate list fills as
// many whole ranges as fit; the UID is UTF-8 text, cut to the buffer and
// always terminated.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    uint32_t, const void*, uint32_t* dataSize, void* data)
{
    if (dataSize == nullptr || data == nullptr)
        return kAudioHardwareBadPropertySizeError;
    PropertyValue value;
    const OSStatus status = query(object, address, value);
    if (status != kAudioHardwareNoError)
        return status;
    switch (address->mSelector) {
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        // A 40-byte buffer holds two whole 16-byte ranges; with three rates available, two are
        // copied and dataSize becomes 32.
        const size_t fit = std::min(size_t(*dataSize / sizeof(AudioValueRange)), value.ranges.size());
        std::memcpy(data, value.ranges.data(), fit * sizeof(AudioValueRange));
        *dataSize = uint32_t(fit * sizeof(AudioValueRange));
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyBufferFrameSizeRange:
        if (*dataSize < sizeof(AudioValueRange) || value.ranges.empty())
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(data, value.ranges.data(), sizeof(AudioValueRange));
        *dataSize = sizeof(AudioValueRange);
        return kAudioHardwareNoError;
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyBufferFrameSize:
        if (*dataSize < sizeof(uint32_t))
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(data, &value.frames, sizeof(uint32_t));
        *dataSize = sizeof(uint32_t);
        return kAudioHardwareNoError;
    case kAudioDevicePropertyNominalSampleRate:
        if (*dataSize < sizeof(double))
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(data, &value.rate, sizeof(double));
        *dataSize = sizeof(double);
        return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID: {
        if (*dataSize == 0)
            return kAudioHardwareBadPropertySizeError;
        // One byte is kept back for the terminator: a 4-byte buffer and a 6-byte name give 3 bytes
        // of text, and dataSize becomes 4.
        const size_t length = std::min(size_t(*dataSize - 1), value.text.size());
        std::memcpy(data, value.text.data(), length);
        static_cast<char*>(data)[length] = '\0';
        *dataSize = uint32_t(length + 1);
        return kAudioHardwareNoError;
    }
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

}  // namespace orvane::pa
