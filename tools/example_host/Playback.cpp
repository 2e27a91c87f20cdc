#include "Playback.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EngineCalls.h"
#include "HostState.h"
#include "Options.h"
#include "OutputFile.h"
#include "OrvaneEngine.h"
#include "Progress.h"
#include "StopSignals.h"

namespace orvane::example {

namespace {

int g_slot = 0;

double decibels(float level)
{
    return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -INFINITY;
}

// Called by the engine's audio thread once per block: the phrase goes to the instrument, or the
// test signal into host buffer A, which passes the master strip.
void processFunction(OVMIDIEvents* events, OVSyncInfo* sync, double, int frames, float**, float** mixA, float**,
                     void* userData)
{
    HostState* state = static_cast<HostState*>(userData);
    events->numEvents = 0;
    if (state->framesRendered.load() >= state->totalFrames) {
        state->reachedEnd.store(true);
        // Bounded, so that a main thread that never stops cannot hold the engine for good.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (state->holdWhenDone && !state->stopping.load() && std::chrono::steady_clock::now() < giveUp)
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
        state->phrase->fill(events, done, frames, state->signal.sampleRate(), g_slot);
    else if (left > 0)
        state->signal.render(mixA[0], mixA[1], static_cast<int>(std::min<int64_t>(frames, left)));
    state->framesRendered.store(done + frames);
}

// The rate to render at: the one asked for, else the device's own, else 44100. False with the
// reason on stderr when the device runs at a rate the engine does not use.
bool chooseRate(const Options& options, int& rate)
{
    rate = options.sampleRate.value_or(44100);
    if (options.sampleRate || options.device < 0)
        return true;
    int deviceRate = 0;
    if (call(kOV_Engine_AudioDevice_CurrentSampleRate_Get, &deviceRate, nullptr, options.device) != 0 ||
        deviceRate <= 0)
        return true;  // unknown device: choosing it says so
    if (!isEngineSampleRate(deviceRate)) {
        std::fprintf(stderr, "device %d runs at %d Hz; the engine renders at %s\n", options.device, deviceRate,
                     kEngineSampleRates);
        return false;
    }
    rate = deviceRate;
    return true;
}

// Whether the chosen device takes the rate, when it lists its rates; false with the reason on stderr.
bool deviceTakesRate(int device, int rate)
{
    int count = 0;
    if (call(kOV_Engine_AudioDevice_SampleRate_List, nullptr, &count) != 0 || count <= 0)
        return true;  // no list: starting the device says whether it takes the rate
    std::vector<int> rates(static_cast<size_t>(count));
    call(kOV_Engine_AudioDevice_SampleRate_List, rates.data(), &count, count);
    rates.resize(static_cast<size_t>(std::clamp<int>(count, 0, static_cast<int>(rates.size()))));
    if (std::find(rates.begin(), rates.end(), rate) != rates.end())
        return true;
    std::string listed;
    for (size_t i = 0; i < rates.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
    std::fprintf(stderr, "device %d runs at %s Hz, not at %d Hz (--rate)\n", device, listed.c_str(), rate);
    return false;
}

// Each step must answer 0; otherwise say which one refused and why.
bool step(const char* what, int result)
{
    if (result != 0)
        std::fprintf(stderr, "%s failed with %d: %s\n", what, result, lastError().c_str());
    return result == 0;
}

// The output meter keeps its maximum until it is read: one read after an offline render that
// ended before the first look still gives the render's peak.
void readPeaks(float peak[2])
{
    for (int channel = 0; channel < 2; ++channel) {
        OVAudioStatRecord stat{};
        if (call(kOV_Engine_Channel_AudioStat_Get, &stat, nullptr, channel, 0) == 0)
            peak[channel] = std::max(peak[channel], static_cast<float>(stat.max));
    }
}

ProgressLine progressOf(const HostState& state, const float peak[2])
{
    const double done = static_cast<double>(std::min(state.framesRendered.load(), state.totalFrames));
    ProgressLine line;
    line.fraction = state.totalFrames > 0 ? done / static_cast<double>(state.totalFrames) : 1.0;
    line.seconds = done / state.signal.sampleRate();
    line.peakDb = decibels(std::max(peak[0], peak[1]));
    line.load = static_cast<double>(state.audioLoad.load());
    return line;
}

// Why a render ended.
enum class RenderEnd { Done, DeviceLost, StopSignal, Stalled, Overran };

// Offline a render may be far slower than its length: it is given up only when no block has been
// rendered for this long. On a device it is given up this long past its length.
constexpr auto kRenderPatience = std::chrono::seconds(30);

// Waits, showing the progress, until every frame asked for is recorded, the device goes away, a
// stop signal comes, the offline render stops making progress or the device plays far past the
// length.
RenderEnd awaitEnd(const HostState& state, const Options& options, bool offline, float peak[2])
{
    using Clock = std::chrono::steady_clock;
    Progress progress(isatty(STDOUT_FILENO) == 1);
    const auto deviceDeadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000.0)) + kRenderPatience;
    int64_t framesSeen = state.framesRendered.load();
    auto lastProgress = Clock::now();
    RenderEnd end = RenderEnd::Done;
    for (unsigned ticks = 0; !state.reachedEnd.load(); ++ticks) {
        const auto now = Clock::now();
        if (const int64_t frames = state.framesRendered.load(); frames != framesSeen) {
            framesSeen = frames;
            lastProgress = now;
        }
        if (state.deviceLost.load())
            end = RenderEnd::DeviceLost;
        else if (stopSignal() != 0)
            end = RenderEnd::StopSignal;
        else if (offline && now - lastProgress > kRenderPatience)
            end = RenderEnd::Stalled;
        else if (!offline && now > deviceDeadline)
            end = RenderEnd::Overran;
        if (end != RenderEnd::Done)
            break;
        call(kOV_Engine_Idle);
        readPeaks(peak);
        if (ticks % (offline ? 10 : 1) == 0)
            progress.update(progressOf(state, peak));
        std::this_thread::sleep_for(std::chrono::milliseconds(offline ? 2 : 20));
    }
    call(kOV_Engine_Idle);
    readPeaks(peak);
    progress.finish(progressOf(state, peak));
    return end;
}

}  // namespace

PlaybackResult play(const Options& options, std::optional<Phrase> phrase, int slot)
{
    PlaybackResult result;
    const bool offline = options.device < 0;
    int rate = 0;
    if (!chooseRate(options, rate) ||
        !step("settings", call(kOV_Engine_AudioDevice_Settings, nullptr, nullptr, rate, options.blockSize)))
        return result;
    int block = 0;
    call(kOV_Engine_AudioDevice_Settings_Get, &rate, &block);

    g_slot = slot;
    HostState state(rate);
    state.totalFrames = std::llround(options.seconds * rate);
    state.phrase = std::move(phrase);
    state.holdWhenDone = offline;
    result.framesWanted = state.totalFrames;
    setCallbackState(&state);
    call(kOV_Engine_ProcessFunction_Set, reinterpret_cast<void*>(&processFunction), &state);

    const bool chosen =
        offline ? step("offline mode", call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, rate))
                : step("device choice", call(kOV_Engine_AudioDevice_Set, nullptr, nullptr, options.device,
                                             options.device)) &&
                      deviceTakesRate(options.device, rate);
    OutputFile output(options.output);
    std::string error;
    if (chosen && !output.prepare(error))
        std::fprintf(stderr, "%s\n", error.c_str());
    std::string recordingPath = output.recordingPath();
    if (recordingPath.empty() ||
        !step("recording file", call(kOV_Engine_Recording_File_Set, recordingPath.data(), nullptr,
                                    options.format.fileType, options.format.bits, 0))) {
        setCallbackState(nullptr);
        return result;
    }
    const bool recording = step("recording start", call(kOV_Engine_Recording_Start));
    const bool started = recording && step("audio start", call(kOV_Engine_Audio_Start));
    // A file that existed is replaced once the render has started.
    const bool committed = started && output.commit(error);
    if (!committed) {
        if (started) {
            std::fprintf(stderr, "%s\n", error.c_str());
            state.stopping.store(true);
            call(kOV_Engine_Audio_Stop);
        }
        if (recording)
            call(kOV_Engine_Recording_Stop);
        setCallbackState(nullptr);
        return result;
    }
    std::printf("%s %.1f s at %d Hz, %d frames a block, into %s (%s, %d bits)\n",
                offline ? "rendering offline" : "playing", options.seconds, rate, block, options.output.c_str(),
                options.format.name.c_str(), options.format.bits);
    std::fflush(stdout);

    float peak[2] = {0.0f, 0.0f};
    const RenderEnd end = awaitEnd(state, options, offline, peak);
    // Offline the audio thread waits in the process function by now: the recording ends with the
    // block that reached the end, and is cut to the frames asked for afterwards.
    if (const int stopped = call(kOV_Engine_Recording_Stop); stopped != 0) {
        const std::string reason = lastError();
        result.recordingFailure = reason.empty() ? "the recording stop failed with " + std::to_string(stopped) : reason;
    }
    state.stopping.store(true);
    call(kOV_Engine_Audio_Stop);
    setCallbackState(nullptr);
    result.fileWritten = true;

    const double secondsDone = static_cast<double>(std::min(state.framesRendered.load(), state.totalFrames)) / rate;
    const long long patience = static_cast<long long>(kRenderPatience.count());
    result.status = end == RenderEnd::Done ? 0 : end == RenderEnd::StopSignal ? 128 + stopSignal() : 1;
    switch (end) {
    case RenderEnd::Done: break;
    case RenderEnd::StopSignal:
        std::fprintf(stderr, "stopped by signal %d after %.1f s\n", stopSignal(), secondsDone);
        break;
    case RenderEnd::DeviceLost:
        std::fprintf(stderr, "playing stopped after %.1f s of %.1f s\n", secondsDone, options.seconds);
        break;
    case RenderEnd::Stalled:
        std::fprintf(stderr, "rendering stopped after %.1f s of %.1f s: no block was rendered for %lld s\n",
                     secondsDone, options.seconds, patience);
        break;
    case RenderEnd::Overran:
        std::fprintf(stderr, "playing stopped after %.1f s of %.1f s: the device ran %lld s past the length\n",
                     secondsDone, options.seconds, patience);
        break;
    }
    return result;
}

}  // namespace orvane::example
