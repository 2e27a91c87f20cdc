#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "OutputFormat.h"

namespace orvane::example {

// Effect positions in each strip: the most effects the instrument's strip holds.
constexpr int kStripPositions = 4;

struct Options {
    std::string engine = ORVANE_EXAMPLE_DEFAULT_ENGINE;
    std::string folder;  // empty: the cache folder of engineFolder()
    std::string output = "orvane-example.wav";
    OutputFormat format;
    double seconds = 4.0;
    bool secondsGiven = false;
    int device = -1;  // -1: offline
    bool listDevices = false;
    std::optional<int> sampleRate;  // absent: 44100 offline, the device's own rate on a device
    int blockSize = 512;
    // Plug-ins: an instrument by name with effects in its insert strip.
    bool plugins = true;
    bool listPlugins = false;
    std::string instrument = "Kars";
    std::vector<std::string> effects;  // MVerb when none is given
    std::string midiFile;
};

enum class ParseOutcome { Run, Help, Refused };

// Reads the command line into options. Numbers must be whole (seconds may have a fraction) and
// within what the engine uses; a refusal says why on stderr.
ParseOutcome parseOptions(int argc, char** argv, Options& options);

void printUsage(std::FILE* to, const char* program);

// The sample rates the engine renders at; it replaces any other by 44100.
bool isEngineSampleRate(int rate);
extern const char* const kEngineSampleRates;

}  // namespace orvane::example
