#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OrvaneEngine.h"
#include "support/ScopedHome.h"
#include "support/TestHost.h"

namespace orvane::test {

// Playing hosted plug-ins through the export in tests: finding a scanned
// plug-in by name, idling until the host hears back, and rendering offline
// with notes, a transport and a signal into a recording read back with
// libsndfile.

// A MIDI message to the instrument in slot at a frame of the render.
struct RenderNote {
    int64_t frame;
    uint8_t status, key, velocity;
    int slot;
};

struct OfflineRenderSetup {
    double seconds = 0.0;
    std::vector<RenderNote> notes;
    // Written into both channels of host buffer A when given.
    std::function<float(int64_t)> signal;
    double tempo = 120.0;
    // A playing transport with its beat position; otherwise only the tempo and a 4/4 metre.
    bool playing = false;
    int rate = 44100;
    int block = 512;
};

struct RecordedChannels {
    std::vector<float> left, right;
};

// Renders setup offline into a 32-bit WAVE recording at file and reads back
// its first setup.seconds of both channels.
RecordedChannels renderOfflineRecorded(TestHost& host, const std::string& file, const OfflineRenderSetup& setup);

// The unique ID of the plug-in of that name in the list listOpcode answers
// (a test failure, and a zero ID, when it is missing).
OVPluginUniqueID scannedPluginId(TestHost& host, int listOpcode, const std::string& name);

// Idle calls, pause apart, until the host got count callbacks of code or
// tries idles passed; the callbacks of code it got.
size_t idleUntilCallbacks(TestHost& host, int code, size_t count, int tries, std::chrono::milliseconds pause);

// The engine log's information lines in the test's own data folder.
std::vector<std::string> engineLogInfoLines(const ScopedHome& home);

}  // namespace orvane::test
