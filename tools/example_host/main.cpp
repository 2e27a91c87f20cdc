// Example host: loads libOrvaneEngine.so as a host does, plays a phrase of notes (built in, or a
// Standard MIDI File) to a scanned VST instrument with effects on its insert strip, and records the
// master output to a WAVE, AIFF or AIFC file, offline or through a device. Without plug-ins it plays
// a built-in test signal through the master strip.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EngineCalls.h"
#include "EngineFolder.h"
#include "HostState.h"
#include "Options.h"
#include "OrvaneEngine.h"
#include "Phrase.h"
#include "Playback.h"
#include "PluginChain.h"
#include "RecordedFile.h"
#include "StopSignals.h"

using namespace orvane::example;

namespace {

constexpr int kInstrumentSlot = 0;

void listDevices()
{
    int count = 0;
    if (call(kOV_Engine_AudioDevice_List, nullptr, &count) != 0) {
        std::printf("no device list: %s\n", lastError().c_str());
        return;
    }
    std::vector<OVAudioDeviceRecord> devices(static_cast<size_t>(std::max(count, 0)));
    call(kOV_Engine_AudioDevice_List, devices.data(), &count, count);
    count = std::min(count, static_cast<int>(devices.size()));
    std::printf("%d audio devices:\n", count);
    for (int i = 0; i < count; ++i) {
        const OVAudioDeviceRecord& d = devices[static_cast<size_t>(i)];
        std::printf("  %3d  %-40.*s in %d out %d, %d Hz%s\n", static_cast<int>(d.deviceId),
                    static_cast<int>(sizeof d.name), d.name, static_cast<int>(d.maxInputs),
                    static_cast<int>(d.maxOutputs), static_cast<int>(d.defaultSampleRate),
                    d.isDefaultOutput ? "  (default output)" : "");
    }
}

double decibels(float level)
{
    return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -INFINITY;
}

// Cuts the recording to the frames asked for and says what the file holds. False, with the reason
// on stderr, when the file holds fewer frames than asked for (a full disk) or a write failed: the
// frames written stay in the file.
bool reportFile(const Options& options, const PlaybackResult& played)
{
    const int64_t frames = soundFileFrames(options.output);
    if (frames < 0) {
        std::fprintf(stderr, "cannot read %s back\n", options.output.c_str());
        return false;
    }
    if (!played.recordingFailure.empty() || (played.status == 0 && frames < played.framesWanted)) {
        const std::string reason = fileSystemIsFull(options.output) ? "the disk is full"
                                   : played.recordingFailure.empty() ? "the recording is incomplete"
                                                                     : played.recordingFailure;
        std::fprintf(stderr, "%s: %lld of %lld frames written to %s\n", reason.c_str(),
                     static_cast<long long>(frames), static_cast<long long>(played.framesWanted),
                     std::filesystem::absolute(options.output).c_str());
        return false;
    }
    std::string error;
    if (played.status == 0 && !trimSoundFile(options.output, played.framesWanted, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // The meters show a block at a time; the file holds the whole render.
    float peak[2] = {0.0f, 0.0f};
    if (soundFilePeak(options.output, peak))
        std::printf("output peak: left %.1f dBFS, right %.1f dBFS\n", decibels(peak[0]), decibels(peak[1]));
    std::error_code failure;
    const auto bytes = std::filesystem::file_size(options.output, failure);
    std::printf("wrote %s (%llu bytes)\n", std::filesystem::absolute(options.output).c_str(),
                static_cast<unsigned long long>(failure ? 0 : bytes));
    return true;
}

// The phrase the instrument plays; nullopt with the reason on stderr when the MIDI file is refused.
std::optional<Phrase> loadPhrase(Options& options)
{
    if (options.midiFile.empty())
        return Phrase::builtIn(options.seconds);
    std::string error;
    std::optional<Phrase> phrase = Phrase::fromMidiFile(options.midiFile, error);
    if (!phrase)
        std::fprintf(stderr, "%s\n", error.c_str());
    else if (!options.secondsGiven)
        options.seconds = std::min(phrase->length() + 2.0, 3600.0);
    return phrase;
}

int exitStatus(int status)
{
    const int signal = stopSignal();
    return signal != 0 ? 128 + signal : status;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    switch (parseOptions(argc, argv, options)) {
    case ParseOutcome::Help: return 0;
    case ParseOutcome::Refused: return 2;
    case ParseOutcome::Run: break;
    }
    catchStopSignals();

    std::string error;
    if (!loadEngine(options.engine, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    char version[OV_VERSION_FIELD_SIZE] = {};
    call(kOV_Engine_Version, version);
    std::printf("OrvaneEngine %s\n", version);

    if (options.folder.empty() && !defaultEngineFolder(options.folder, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (call(kOV_Engine_UserFolder_Set, options.folder.data()) != 0) {
        std::fprintf(stderr, "%s is not a folder\n", options.folder.c_str());
        return 1;
    }
    std::printf("engine folder (caches, log): %s\n", options.folder.c_str());
    if (!folderIsWritable(options.folder, error)) {
        const bool scanning = options.plugins && !options.listDevices;
        std::fprintf(stderr, "the engine folder %s cannot be written (%s): %s\n", options.folder.c_str(),
                     error.c_str(),
                     scanning ? "plug-ins are not scanned without it (give another with --folder)"
                              : "the engine keeps no log");
        if (scanning)
            return 1;
    }

    std::optional<Phrase> phrase;
    if (options.plugins && !options.listPlugins && !options.listDevices && !(phrase = loadPhrase(options)))
        return 1;
    call(kOV_Engine_VST_Support_Set, nullptr, nullptr, options.plugins ? 1 : 0);
    // The scan runs inside the initialisation and cannot be cut short.
    if (options.plugins)
        setStopNotice("\nstopping after the scan (a second signal ends the host at once)\n");
    const int initialised =
        call(kOV_Engine_Initialize, reinterpret_cast<void*>(&hostCallback), nullptr, 2, kStripPositions);
    setStopNotice(nullptr);
    if (initialised != 0) {
        std::fprintf(stderr, "initialisation failed: %s\n", lastError().c_str());
        return 1;
    }
    int status = 0;
    PlaybackResult played;
    if (stopSignal() != 0) {
        status = 1;
    } else if (options.listDevices) {
        listDevices();
    } else if (options.listPlugins) {
        listPlugins(scannedPlugins());
    } else if (options.plugins && !addPluginChain(options, kInstrumentSlot, options.folder)) {
        status = 1;
    } else {
        played = play(options, std::move(phrase), kInstrumentSlot);
        status = played.status;
    }
    call(kOV_Engine_Shutdown);

    if (played.fileWritten && !reportFile(options, played) && status == 0)
        status = 1;
    return exitStatus(status);
}
