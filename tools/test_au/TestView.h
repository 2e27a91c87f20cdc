#pragma once

#include <cstdint>

#include "OrvaneAudioUnit.h"

namespace orvane::testau {

// Properties of the test view synth: a test makes its view resize itself as
// a real view does, and reads what the view saw.
enum : AudioUnitPropertyID {
    kTestProperty_ResizeView = 0x7E570101,  // TestViewSize: the view takes this size at its next idle
    kTestProperty_ViewReport = 0x7E570102,  // TestViewReport (read)
};

struct TestViewSize {
    uint32_t width, height;
};

struct TestViewReport {
    uint32_t made, disposed, idles;
    unsigned long window;  // the open view's window, 0 when none
};

// The size the view is made with.
constexpr uint32_t kTestViewWidth = 320, kTestViewHeight = 200;

}  // namespace orvane::testau
