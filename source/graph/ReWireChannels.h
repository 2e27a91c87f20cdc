#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

// Channel enables and names the host sets for the ReWire peer. The ReWire
// device copies the record whole and the peer's names block starts with the
// same bytes, so the layout is fixed: 32-bit words in host byte order, no gaps.
struct ReWireChannels {
    static constexpr unsigned kNumBuses = 8;
    static constexpr unsigned kChannelsPerBus = 16;
    static constexpr unsigned kNumChannels = kNumBuses * kChannelsPerBus;
    static constexpr unsigned kNameSize = 32;

    uint32_t changed;                // 1 after any write, 0 after the hand-off
    uint32_t channelEnabled[4];      // channel k = bus * 16 + channel: bit k % 32 of word k / 32
    uint32_t busNameChanged;         // bit b: bus b renamed since the last hand-off
    uint32_t channelNameChanged[4];  // as channelEnabled, for channel renames
    uint8_t reserved[24];
    char busName[kNumBuses][kNameSize];
    char channelName[kNumChannels][kNameSize];
};

static_assert(sizeof(ReWireChannels) == 4416);
static_assert(offsetof(ReWireChannels, changed) == 0);
static_assert(offsetof(ReWireChannels, channelEnabled) == 4);
static_assert(offsetof(ReWireChannels, busNameChanged) == 20);
static_assert(offsetof(ReWireChannels, channelNameChanged) == 24);
static_assert(offsetof(ReWireChannels, reserved) == 40);
static_assert(offsetof(ReWireChannels, busName) == 64);
static_assert(offsetof(ReWireChannels, channelName) == 320);

} // namespace orvane
