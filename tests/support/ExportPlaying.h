#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrvaneEngine.h"
#include "support/PluginFolder.h"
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

// Plug-ins of one format played through the export: the engine loaded by the
// test host with VST support on, in a home and a plug-in folder of the test's
// own; plug-ins added by their scanned names, renders recorded into numbered
// files in the home.
class ExportPluginsTest : public ::testing::Test {
protected:
    // listOpcode lists the plug-ins of the format the test plays.
    explicit ExportPluginsTest(int listOpcode) : _listOpcode(listOpcode) {}

    // Loads the engine (not yet initialized) once the plug-ins are in place.
    void loadEngine();
    // The engine goes before the folders it was given.
    void TearDown() override { host.reset(); }

    int addInstrument(int slot, const std::string& name) { return addInstrument(slot, name, _listOpcode); }
    int addInstrument(int slot, const std::string& name, int listOpcode);
    int addEffect(int bus, int position, const std::string& name)
    {
        return addEffect(bus, position, name, _listOpcode);
    }
    int addEffect(int bus, int position, const std::string& name, int listOpcode);

    // Renders setup offline into the next recording in the home; both channels.
    RecordedChannels renderRecorded(const OfflineRenderSetup& setup);

    // Idle calls (the GUI idle runs at most 60 times a second) until the
    // host got count callbacks of code, or tries idles (20 ms apart) passed.
    size_t idleUntil(int code, size_t count, int tries = 100);

    // How many of the engine log's information lines hold text.
    size_t infoLinesHolding(const std::string& text) const;

    ScopedHome home;
    PluginFolder plugins;
    std::unique_ptr<TestHost> host;

private:
    int _listOpcode;
    int _renders = 0;
};

}  // namespace orvane::test
