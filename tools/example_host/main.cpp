// Example host: loads libOrvaneEngine.so as a host does, plays a phrase of notes (built in, or a
// Standard MIDI File) to a scanned VST instrument with effects on its insert strip, and records the
// master output to a WAVE file, offline or through a device. Without plug-ins it plays a built-in
// test signal through the master strip.
#include <dlfcn.h>
#include <getopt.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneEngine.h"
#include "Phrase.h"
#include "TestSignal.h"

namespace {

struct Options {
    std::string engine = ORVANE_EXAMPLE_DEFAULT_ENGINE;
    std::string folder;
    std::string output = "orvane-example.wav";
    double seconds = 4.0;
    int device = -1;  // -1: offline
    bool listDevices = false;
    int sampleRate = 44100;
    int blockSize = 512;
    int bits = 24;
    bool secondsGiven = false;
    // Plug-ins: an instrument by name with effects in its insert strip.
    bool plugins = true;
    bool listPlugins = false;
    std::string instrument = "Kars";
    std::vector<std::string> effects;  // MVerb when none is given
    bool effectsGiven = false;
    std::string midiFile;
};

constexpr int kInstrumentSlot = 0;
constexpr int kStripPositions = 4;

// What the engine's threads share with the host's main thread.
struct HostState {
    explicit HostState(double rate) : signal(rate) {}
    orvane::example::TestSignal signal;
    std::optional<orvane::example::Phrase> phrase;  // the notes for the instrument, when there is one
    int64_t totalFrames = 0;
    std::atomic<int64_t> framesRendered{0};
    std::atomic<float> audioLoad{0.0f};
    std::atomic<bool> deviceLost{false};
    // Offline, the engine renders as fast as it can: once the phrase is rendered the audio thread
    // waits in the process function until the main thread stops the audio (released by stopping).
    bool holdWhenDone = false;
    std::atomic<bool> stopping{false};
};

OVEngineOpcodeFunction g_engine = nullptr;
std::atomic<HostState*> g_state{nullptr};

int call(int opcode, void* a = nullptr, void* b = nullptr, int i1 = 0, int i2 = 0, int i3 = 0, float f = 0.0f)
{
    return g_engine(opcode, a, b, i1, i2, i3, f);
}

std::string lastError()
{
    char text[OV_LAST_ERROR_FIELD_SIZE] = {};
    call(kOV_Engine_LastError_Get, text);
    return text;
}

int hostCallback(int code, void* a, void*, int, int i2, int i3, float f, void*)
{
    switch (code) {
    case kOV_Host_AudioLoad:
        if (HostState* state = g_state.load())
            state->audioLoad = f;
        break;
    case kOV_Host_PluginScan_Progress:
        std::printf("  scanning %d/%d: %s\n", i2, i3, a != nullptr ? static_cast<const char*>(a) : "");
        break;
    case kOV_Host_SelectedAudioDeviceUnavailable:
    case kOV_Host_AudioStopped:
        if (HostState* state = g_state.load())
            state->deviceLost = true;
        std::printf("\nthe audio device went away\n");
        break;
    case kOV_Host_GraphLatencyChanged:
        std::printf("graph latency %.2f ms\n", static_cast<double>(f));
        break;
    default:
        break;
    }
    return 0;
}

// Called by the engine's audio thread once per block: the phrase goes into host buffer A, which
// passes the master strip.
void processFunction(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames, float**, float** mixA,
                     float**, void* userData)
{
    HostState* state = static_cast<HostState*>(userData);
    events->numEvents = 0;
    if (state->holdWhenDone) {
        // Bounded, so that a main thread that never stops cannot hold the engine for good.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (state->framesRendered.load() >= state->totalFrames && !state->stopping.load() &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t done = state->framesRendered.load();
    sync->songPos = 1000.0 * static_cast<double>(done) / state->signal.sampleRate();
    sync->tempo = 120.0;
    sync->timeSigNumerator = 4;
    sync->timeSigDenominator = 4;
    sync->playing = 1;
    sync->transportChanged = done == 0 ? 1 : 0;
    const int64_t left = state->totalFrames - done;
    if (state->phrase)
        state->phrase->fill(events, done, frames, state->signal.sampleRate(), kInstrumentSlot);
    else if (left > 0)
        state->signal.render(mixA[0], mixA[1], static_cast<int>(std::min<int64_t>(frames, left)));
    state->framesRendered.store(done + frames);
    (void)blockMs;
}

// The peak of each of the first two channels of a sound file; false when it cannot be read.
bool filePeak(const std::string& path, float peak[2])
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    std::vector<float> frames(4096 * static_cast<size_t>(std::max(info.channels, 1)));
    sf_count_t read = 0;
    while ((read = sf_readf_float(file, frames.data(), 4096)) > 0)
        for (sf_count_t i = 0; i < read; ++i)
            for (int channel = 0; channel < std::min(info.channels, 2); ++channel)
                peak[channel] = std::max(peak[channel], std::fabs(frames[static_cast<size_t>(i * info.channels + channel)]));
    if (info.channels == 1)
        peak[1] = peak[0];
    sf_close(file);
    return true;
}

double decibels(float level)
{
    return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -INFINITY;
}

void usage(const char* program)
{
    std::printf(
        "usage: %s [options]\n"
        "  -o, --output FILE     WAVE file to write (default orvane-example.wav)\n"
        "  -s, --seconds N       length of the phrase (default 4; with --midi the file's length + 2)\n"
        "  -i, --instrument NAME the scanned VST instrument to play (default Kars)\n"
        "  -x, --effect NAME     a VST effect for the instrument's strip, repeatable (default MVerb)\n"
        "  -m, --midi FILE       play a Standard MIDI File instead of the built-in phrase\n"
        "  -p, --list-plugins    list the scanned VST plug-ins and exit\n"
        "      --no-plugins      play the built-in test signal without plug-ins\n"
        "  -d, --device ID       play through this device instead of rendering offline\n"
        "  -l, --list-devices    list the audio devices and exit\n"
        "  -r, --rate HZ         sample rate (default 44100)\n"
        "  -b, --block FRAMES    block size (default 512)\n"
        "      --bits N          16, 24 or 32 (float) bits per sample (default 24)\n"
        "  -f, --folder DIR      engine folder for the log (default a new temporary folder)\n"
        "  -e, --engine PATH     the engine library (default %s)\n",
        program, ORVANE_EXAMPLE_DEFAULT_ENGINE);
}

bool parse(int argc, char** argv, Options& options)
{
    const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"seconds", required_argument, nullptr, 's'},
        {"device", required_argument, nullptr, 'd'}, {"list-devices", no_argument, nullptr, 'l'},
        {"rate", required_argument, nullptr, 'r'},   {"block", required_argument, nullptr, 'b'},
        {"bits", required_argument, nullptr, 'B'},   {"folder", required_argument, nullptr, 'f'},
        {"engine", required_argument, nullptr, 'e'}, {"help", no_argument, nullptr, 'h'},
        {"instrument", required_argument, nullptr, 'i'}, {"effect", required_argument, nullptr, 'x'},
        {"midi", required_argument, nullptr, 'm'},       {"list-plugins", no_argument, nullptr, 'p'},
        {"no-plugins", no_argument, nullptr, 'N'},       {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "o:s:d:lr:b:f:e:hi:x:m:p", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o': options.output = optarg; break;
        case 's': options.seconds = std::atof(optarg); options.secondsGiven = true; break;
        case 'i': options.instrument = optarg; break;
        case 'x': options.effects.push_back(optarg); options.effectsGiven = true; break;
        case 'm': options.midiFile = optarg; break;
        case 'p': options.listPlugins = true; break;
        case 'N': options.plugins = false; break;
        case 'd': options.device = std::atoi(optarg); break;
        case 'l': options.listDevices = true; break;
        case 'r': options.sampleRate = std::atoi(optarg); break;
        case 'b': options.blockSize = std::atoi(optarg); break;
        case 'B': options.bits = std::atoi(optarg); break;
        case 'f': options.folder = optarg; break;
        case 'e': options.engine = optarg; break;
        default: usage(argv[0]); return false;
        }
    }
    if (options.seconds <= 0.0 || options.seconds > 3600.0) {
        std::fprintf(stderr, "seconds must be between 0 and 3600\n");
        return false;
    }
    if (!options.effectsGiven)
        options.effects = {"MVerb"};
    if (static_cast<int>(options.effects.size()) > kStripPositions) {
        std::fprintf(stderr, "at most %d effects\n", kStripPositions);
        return false;
    }
    return true;
}

std::vector<OVPluginRecord> scannedPlugins()
{
    int count = 0;
    if (call(kOV_Engine_VST_List, nullptr, &count) != 0 || count <= 0)
        return {};
    std::vector<OVPluginRecord> records(static_cast<size_t>(count));
    if (call(kOV_Engine_VST_List, records.data(), &count, count) != 0)
        return {};
    records.resize(static_cast<size_t>(std::max(count, 0)));
    return records;
}

void listPlugins()
{
    const std::vector<OVPluginRecord> records = scannedPlugins();
    std::printf("%zu VST plug-ins:\n", records.size());
    for (const OVPluginRecord& r : records)
        std::printf("  %-28s %-10s id %-11d %-24s %s\n", r.name, r.isInstrument ? "instrument" : "effect",
                    static_cast<int>(r.idB), r.vendor, r.fileName);
}

bool sameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The plug-in named name (its own name, else its file name), case ignored.
const OVPluginRecord* findPlugin(const std::vector<OVPluginRecord>& records, const std::string& name)
{
    for (const OVPluginRecord& r : records)
        if (sameName(name, r.name))
            return &r;
    for (const OVPluginRecord& r : records)
        if (sameName(name, r.fileName))
            return &r;
    return nullptr;
}

// Puts the instrument into its slot and the effects into its insert strip.
bool addPlugins(const Options& options)
{
    const std::vector<OVPluginRecord> records = scannedPlugins();
    const OVPluginRecord* instrument = findPlugin(records, options.instrument);
    if (instrument == nullptr) {
        std::fprintf(stderr, "no VST plug-in named %s (see --list-plugins)\n", options.instrument.c_str());
        return false;
    }
    if (instrument->isInstrument == 0) {
        std::fprintf(stderr, "%s is an effect, not an instrument (see --list-plugins)\n", instrument->name);
        return false;
    }
    OVPluginUniqueID id{instrument->idA, instrument->idB};
    if (call(kOV_Engine_Instrument_Add, &id, nullptr, kInstrumentSlot) != 0) {
        std::fprintf(stderr, "%s could not be added: %s\n", instrument->name, lastError().c_str());
        return false;
    }
    std::string chain = instrument->name;
    for (size_t position = 0; position < options.effects.size(); ++position) {
        const OVPluginRecord* effect = findPlugin(records, options.effects[position]);
        if (effect == nullptr) {
            std::fprintf(stderr, "no VST plug-in named %s (see --list-plugins)\n", options.effects[position].c_str());
            return false;
        }
        OVPluginUniqueID effectId{effect->idA, effect->idB};
        if (call(kOV_Engine_Effect_Add, &effectId, nullptr, kInstrumentSlot, static_cast<int>(position)) != 0) {
            std::fprintf(stderr, "%s could not be added: %s\n", effect->name, lastError().c_str());
            return false;
        }
        chain += std::string(" into ") + effect->name;
    }
    std::printf("playing %s\n", chain.c_str());
    return true;
}

void listDevices()
{
    int count = 0;
    if (call(kOV_Engine_AudioDevice_List, nullptr, &count) != 0) {
        std::printf("no device list: %s\n", lastError().c_str());
        return;
    }
    std::vector<OVAudioDeviceRecord> devices(static_cast<size_t>(count));
    call(kOV_Engine_AudioDevice_List, devices.data(), &count, count);
    std::printf("%d audio devices:\n", count);
    for (int i = 0; i < count; ++i) {
        const OVAudioDeviceRecord& d = devices[static_cast<size_t>(i)];
        std::printf("  %3d  %-40s in %d out %d, %d Hz%s\n", static_cast<int>(d.deviceId), d.name,
                    static_cast<int>(d.maxInputs), static_cast<int>(d.maxOutputs),
                    static_cast<int>(d.defaultSampleRate), d.isDefaultOutput ? "  (default output)" : "");
    }
}

void showProgress(const HostState& state, double rate, float peak)
{
    const double done = std::min<double>(static_cast<double>(state.framesRendered.load()),
                                         static_cast<double>(state.totalFrames));
    const double fraction = state.totalFrames > 0 ? done / static_cast<double>(state.totalFrames) : 1.0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::printf("\r[%s%s] %3d%%  %5.1f s  peak %6.1f dBFS  load %3.0f%%", std::string(filled, '#').c_str(),
                std::string(kWidth - filled, ' ').c_str(), static_cast<int>(fraction * 100.0), done / rate,
                decibels(peak), 100.0 * static_cast<double>(state.audioLoad.load()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return 2;

    void* library = dlopen(options.engine.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load the engine: %s\n", dlerror());
        return 1;
    }
    g_engine = reinterpret_cast<OVEngineOpcodeFunction>(dlsym(library, "engineOpcode"));
    if (g_engine == nullptr) {
        std::fprintf(stderr, "%s has no engineOpcode\n", options.engine.c_str());
        return 1;
    }

    char version[OV_VERSION_FIELD_SIZE] = {};
    call(kOV_Engine_Version, version);
    std::printf("OrvaneEngine %s\n", version);

    if (options.folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-example-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        options.folder = pattern;
    }
    if (call(kOV_Engine_UserFolder_Set, options.folder.data()) != 0) {
        std::fprintf(stderr, "%s is not a folder\n", options.folder.c_str());
        return 1;
    }
    std::printf("engine folder (log): %s\n", options.folder.c_str());

    std::optional<orvane::example::Phrase> phrase;
    if (options.plugins && !options.listPlugins) {
        if (!options.midiFile.empty()) {
            std::string error;
            phrase = orvane::example::Phrase::fromMidiFile(options.midiFile, error);
            if (!phrase) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            if (!options.secondsGiven)
                options.seconds = std::min(phrase->length() + 2.0, 3600.0);
        } else {
            phrase = orvane::example::Phrase::builtIn(options.seconds);
        }
    }
    call(kOV_Engine_VST_Support_Set, nullptr, nullptr, options.plugins ? 1 : 0);
    if (call(kOV_Engine_Initialize, reinterpret_cast<void*>(&hostCallback), nullptr, 2, kStripPositions) != 0) {
        std::fprintf(stderr, "initialisation failed: %s\n", lastError().c_str());
        return 1;
    }
    int status = 0;
    std::unique_ptr<HostState> hostState;
    if (options.listDevices) {
        listDevices();
    } else if (options.listPlugins) {
        listPlugins();
    } else if (options.plugins && !addPlugins(options)) {
        status = 1;
    } else {
        const bool offline = options.device < 0;
        if (call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, options.sampleRate, options.blockSize) == 1)
            std::fprintf(stderr, "settings refused: %s\n", lastError().c_str());
        int rate = 0, block = 0;
        call(kOV_Engine_AudioDevice_Settings_Get, &rate, &block);
        if (rate <= 0)
            rate = options.sampleRate;

        hostState = std::make_unique<HostState>(rate);
        HostState& state = *hostState;
        state.totalFrames = static_cast<int64_t>(options.seconds * rate);
        state.phrase = std::move(phrase);
        state.holdWhenDone = offline;
        g_state = &state;
        call(kOV_Engine_ProcessFunction_Set, reinterpret_cast<void*>(&processFunction), &state);

        // Each step must answer 0; otherwise say which one refused and why.
        auto step = [](const char* what, int result) {
            if (result != 0)
                std::fprintf(stderr, "%s failed with %d: %s\n", what, result, lastError().c_str());
            return result == 0;
        };
        const bool ready =
            (offline ? step("offline mode", call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, rate))
                     : step("device choice",
                            call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, options.device, options.device))) &&
            step("recording file",
                 call(kOV_Engine_Recording_File_Set, options.output.data(), nullptr, 0, options.bits, 0)) &&
            step("recording start", call(kOV_Engine_Recording_Start)) &&
            step("audio start", call(kOV_Engine_Audio_Start));
        if (!ready) {
            status = 1;
        } else {
            std::printf("%s %.1f s at %d Hz, %d frames a block, into %s\n",
                        offline ? "rendering offline" : "playing", options.seconds, rate, block,
                        options.output.c_str());
            // The output meter keeps its maximum until it is read: one read after an offline
            // render that ended before the first look still gives the render's peak.
            float peak[2] = {0.0f, 0.0f};
            const auto readPeaks = [&peak] {
                for (int channel = 0; channel < 2; ++channel) {
                    OVAudioStatRecord stat{};
                    if (call(kOV_Engine_Channel_AudioStat_Get, &stat, nullptr, channel, 0) == 0)
                        peak[channel] = std::max(peak[channel], static_cast<float>(stat.max));
                }
            };
            unsigned ticks = 0;
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000.0) + 30000);
            while (state.framesRendered.load() < state.totalFrames && !state.deviceLost.load() &&
                   std::chrono::steady_clock::now() < deadline) {
                call(kOV_Engine_Idle);
                readPeaks();
                // Offline rendering runs far faster than real time: look often, so that little
                // silence follows the phrase in the file.
                if (++ticks % (offline ? 10 : 1) == 0)
                    showProgress(state, rate, std::max(peak[0], peak[1]));
                std::this_thread::sleep_for(std::chrono::milliseconds(offline ? 2 : 20));
            }
            state.stopping.store(true);
            call(kOV_Engine_Audio_Stop);
            call(kOV_Engine_Recording_Stop);
            call(kOV_Engine_Idle);
            readPeaks();
            showProgress(state, rate, std::max(peak[0], peak[1]));
            std::printf("\n");
            if (state.framesRendered.load() < state.totalFrames) {
                std::fprintf(stderr, "rendering stopped early\n");
                status = 1;
            }
        }
    }
    call(kOV_Engine_Shutdown);
    g_state = nullptr;

    if (!options.listDevices && !options.listPlugins && status == 0) {
        // The meters show a block at a time; the file holds the whole render.
        float peak[2] = {0.0f, 0.0f};
        if (filePeak(options.output, peak))
            std::printf("output peak: left %.1f dBFS, right %.1f dBFS\n", decibels(peak[0]), decibels(peak[1]));
        std::error_code error;
        const auto bytes = std::filesystem::file_size(options.output, error);
        std::printf("wrote %s (%llu bytes)\n", std::filesystem::absolute(options.output).c_str(),
                    static_cast<unsigned long long>(error ? 0 : bytes));
    }
    // The engine stays loaded until the process ends, as in most hosts: libraries it brings
    // along (ALSA, JACK) keep caches that are only released at exit.
    (void)library;
    return status;
}
