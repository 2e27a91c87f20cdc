/*
 * Plays plug-ins through the engine's exported calls and returns what was recorded. A render
 * installs a process hook that feeds transport, notes and signal block by block, runs the engine
 * offline into a file, and reads that file back. The fixture methods wrap the free functions with
 * the test's own host and home, and callers must load the engine before using them.
 */
#include "support/ExportPlaying.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/MidiEventTime.h"
#include "support/ScopedLog.h"
#include "support/SoundFileCheck.h"

namespace orvane::test {

RecordedChannels renderOfflineRecorded(TestHost& host, const std::string& file, const OfflineRenderSetup& setup)
{
    const int rate = setup.rate;
    const auto total = static_cast<int64_t>(setup.seconds * rate);
    // Held by shared pointer because the hook is not removed here: it keeps its own copy of the
    // setup and of the position after this function returns.
    auto position = std::make_shared<int64_t>(0);
    host.setProcessHook([setup, position](OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames,
                                          float**, float** mixA, float**) {
        const int64_t from = *position;
        sync->tempo = setup.tempo;
        // Beats since the start: at 120 beats a minute, frame 44100 of a 44100 Hz render is 1 s
        // and gives 2.0.
        if (setup.playing)
            sync->ppqPos = static_cast<double>(from) / setup.rate * setup.tempo / 60.0;
        sync->timeSigNumerator = 4;
        sync->timeSigDenominator = 4;
        if (setup.playing)
            sync->playing = 1;
        events->numEvents = 0;
        for (const RenderNote& note : setup.notes) {
            // A note goes only into the block that covers its frame. With blocks of 512, a note at
            // frame 600 is skipped in the first and lands in the second, 88 frames in.
            if (note.frame < from || note.frame >= from + frames)
                continue;
            OVMIDIEvent& event = events->events[events->numEvents++];
            event = OVMIDIEvent{};
            event.status = note.status;
            event.data1 = note.key;
            event.data2 = note.velocity;
            event.timeMs = eventTimeMs(note.frame - from, blockMs, frames);
            event.slot = note.slot;
        }
        if (setup.signal)
            for (int i = 0; i < frames; ++i)
                mixA[0][i] = mixA[1][i] = setup.signal(from + i);
        *position = from + frames;
    });
    EXPECT_EQ(host.installProcessFunction(), 0);
    EXPECT_EQ(host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, rate), 0);
    EXPECT_EQ(host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(file.c_str()), nullptr, 0, 32), 0);
    EXPECT_EQ(host.call(kOV_Engine_Recording_Start), 0);
    const std::size_t before = host.processCallCount();
    EXPECT_EQ(host.call(kOV_Engine_Audio_Start), 0) << host.lastError();
    // The division rounds down, so the extra calls cover the partial last block. One second at
    // 44100 Hz in blocks of 512 gives 86 + 2 = 88 calls, or 45056 frames. This holds only if
    // setup.block matches the block size the engine really uses.
    EXPECT_TRUE(host.waitForProcessCalls(before + static_cast<std::size_t>(total / setup.block + 2)));
    EXPECT_EQ(host.call(kOV_Engine_Audio_Stop), 0);
    EXPECT_EQ(host.call(kOV_Engine_Recording_Stop), 0);
    EXPECT_EQ(host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 0), 0);
    const auto data = readWithSndfile(file);
    EXPECT_TRUE(data.ok);
    RecordedChannels channels;
    // The samples are read as interleaved stereo, left first. Frames beyond the requested length,
    // which the extra blocks produce, are cut off here.
    for (size_t i = 0; i < data.floats.size() && channels.left.size() < static_cast<size_t>(total); i += 2) {
        channels.left.push_back(data.floats[i]);
        if (i + 1 < data.floats.size())
            channels.right.push_back(data.floats[i + 1]);
    }
    return channels;
}

OVPluginUniqueID scannedPluginId(TestHost& host, int listOpcode, const std::string& name)
{
    std::vector<OVPluginRecord> records(64);
    int count = 0;
    EXPECT_EQ(host.call(listOpcode, records.data(), &count, 64), 0);
    for (int i = 0; i < count; ++i)
        if (name == records[static_cast<size_t>(i)].name)
            return {records[static_cast<size_t>(i)].idA, records[static_cast<size_t>(i)].idB};
    // Marks the test as failed without stopping it, so the caller goes on with the zero ID.
    ADD_FAILURE() << "no plug-in " << name;
    return {};
}

size_t idleUntilCallbacks(TestHost& host, int code, size_t count, int tries, std::chrono::milliseconds pause)
{
    // The count is taken before each idle, so callbacks that arrived before this call count too,
    // and no idle is made when there are already enough.
    for (int i = 0; i < tries && host.callbacksWithCode(code).size() < count; ++i) {
        host.call(kOV_Engine_Idle);
        std::this_thread::sleep_for(pause);
    }
    return host.callbacksWithCode(code).size();
}

std::vector<std::string> engineLogInfoLines(const ScopedHome& home)
{
    return logFileMessages(home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log", 'I');
}

void ExportPluginsTest::loadEngine()
{
    host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
    ASSERT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
}

int ExportPluginsTest::addInstrument(int slot, const std::string& name, int listOpcode)
{
    OVPluginUniqueID id = scannedPluginId(*host, listOpcode, name);
    return host->call(kOV_Engine_Instrument_Add, &id, nullptr, slot);
}

int ExportPluginsTest::addEffect(int bus, int position, const std::string& name, int listOpcode)
{
    OVPluginUniqueID id = scannedPluginId(*host, listOpcode, name);
    return host->call(kOV_Engine_Effect_Add, &id, nullptr, bus, position);
}

RecordedChannels ExportPluginsTest::renderRecorded(const OfflineRenderSetup& setup)
{
    // The counter gives render0.wav, render1.wav and so on, so a later render leaves the earlier
    // recordings of the same test in place.
    const std::string file = home.root() + "/render" + std::to_string(_renders++) + ".wav";
    return renderOfflineRecorded(*host, file, setup);
}

size_t ExportPluginsTest::idleUntil(int code, size_t count, int tries)
{
    // With the default of 100 tries the pauses add up to about 2 seconds before it gives up.
    return idleUntilCallbacks(*host, code, count, tries, std::chrono::milliseconds(20));
}

size_t ExportPluginsTest::infoLinesHolding(const std::string& text) const
{
    size_t lines = 0;
    // Counts lines, not occurrences: a line that holds text twice adds 1.
    for (const std::string& line : engineLogInfoLines(home))
        lines += line.find(text) != std::string::npos ? 1 : 0;
    return lines;
}

}  // namespace orvane::test
