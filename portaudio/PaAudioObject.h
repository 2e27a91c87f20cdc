#pragma once

// Device properties as the device layer reads them: a device object (from
// PaMacCore_IndexToAudioDeviceID), a property address (selector, scope,
// element) and a status result whose low 16 bits are 0 on success. Each
// property maps onto what PortAudio, JACK or ALSA report; the mapping of each
// selector is written beside its implementation (platform/audio).

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::pa {

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

constexpr uint32_t fourCC(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kAudioDevicePropertyDeviceUID = fourCC("uid ");
constexpr uint32_t kAudioDevicePropertyLatency = fourCC("ltnc");
constexpr uint32_t kAudioDevicePropertySafetyOffset = fourCC("saft");
constexpr uint32_t kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");
constexpr uint32_t kAudioDevicePropertyBufferFrameSizeRange = fourCC("fsz#");
constexpr uint32_t kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");
constexpr uint32_t kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");

constexpr uint32_t kAudioDevicePropertyScopeInput = fourCC("inpt");
constexpr uint32_t kAudioDevicePropertyScopeOutput = fourCC("outp");
constexpr uint32_t kAudioObjectPropertyScopeWildcard = fourCC("****");
constexpr uint32_t kAudioObjectPropertyElementMaster = 0;

constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourCC("!siz"));
constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCC("!obj"));
constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourCC("stop"));

struct AudioObjectPropertyAddress {
    uint32_t mSelector;
    uint32_t mScope;
    uint32_t mElement;
};

struct AudioValueRange {
    double mMinimum;
    double mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16, "a range is two doubles");

// One property's value as a backend reports it; the selector decides which
// member holds it.
struct PropertyValue {
    std::vector<AudioValueRange> ranges;  // 'nsr#' (several), 'fsz#' (one)
    uint32_t frames = 0;                  // 'ltnc', 'saft', 'fsiz'
    double rate = 0;                      // 'nsrt'
    std::string text;                     // 'uid '
};

// The status as the device layer judges it: failed when the low 16 bits are
// not zero; messages print that 16-bit value.
inline bool audioStatusFailed(OSStatus status) { return int16_t(status & 0xFFFF) != 0; }
inline int audioStatusCode(OSStatus status) { return int16_t(status & 0xFFFF); }

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        uint32_t qualifierSize, const void* qualifier,
                                        uint32_t* dataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    uint32_t qualifierSize, const void* qualifier, uint32_t* dataSize,
                                    void* data);

}  // namespace orvane::pa
