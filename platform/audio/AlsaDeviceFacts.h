#pragma once

#include <string>

namespace orvane::platform {

// The ALSA PCM behind a PortAudio ALSA device name: "hw:C,D" for a card's
// device (PortAudio names them "... (hw:C,D)"), else the name itself (a PCM
// of the ALSA configuration).
std::string alsaPcmName(const std::string& deviceName);

// False when the device is a card's device whose card or PCM is gone; a PCM
// of the configuration counts as present.
bool alsaDevicePresent(const std::string& deviceName);

// What the hardware parameters of the PCM allow in one direction.
struct AlsaPcmRanges {
    double minRate = 0;
    double maxRate = 0;
    double minPeriod = 0;
    double maxPeriod = 0;
};

// Opens the PCM without blocking and reads its ranges. A PCM that is busy
// (the engine's own stream holds it) answers with the ranges read last time.
bool alsaPcmRanges(const std::string& deviceName, bool output, AlsaPcmRanges& ranges);

}  // namespace orvane::platform
