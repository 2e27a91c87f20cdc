/*
 * Turns the command line into an Options value, or says on stderr why not. parseOptions runs
 * getopt_long over the arguments, and the read functions check one value each and stop the loop on
 * a refusal. Checks that depend on several options wait until the whole line is read, so the order
 * of options does not matter to them. Options may be partly filled when the outcome is Help or
 * Refused, so callers should use it only after Run.
 */
#include "Options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace orvane::example {

// The same rates as kEngineRates, as text for the usage and the refusal; the two lists must change
// together.
const char* const kEngineSampleRates = "22050, 44100, 48000, 64000, 88200, 96000, 176400 or 192000 Hz";

namespace {

// The lowest rate must stay first: parseOptions takes kEngineRates[0] as the lower bound.
constexpr int kEngineRates[] = {22050, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
// These limits also stand as plain text elsewhere: the usage gives the block range, and the
// refusal in readSeconds says 3600.
constexpr int kMinBlock = 1;
constexpr int kMaxBlock = 32768;
constexpr double kMaxSeconds = 3600.0;

// The whole text as a number, nothing before or after it.
template <typename Number>
bool readNumber(const char* text, Number& value)
{
    const char* end = text + std::strlen(text);
    // from_chars skips no leading space and takes no plus sign. For "48000x" it stops at the x,
    // short of end, so the text is refused; an empty text is refused as well.
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && stop != text;
}

// Returns false in every case, so that a read function can print the reason and fail in one
// statement.
bool refuse(const char* option, const char* text, const std::string& wanted)
{
    std::fprintf(stderr, "%s %s: %s\n", option, text, wanted.c_str());
    return false;
}

bool readSampleRate(const char* text, Options& options)
{
    int rate = 0;
    if (!readNumber(text, rate) || !isEngineSampleRate(rate))
        return refuse("--rate", text, std::string("the engine renders at ") + kEngineSampleRates);
    options.sampleRate = rate;
    return true;
}

bool readBlockSize(const char* text, Options& options)
{
    // The number goes straight into options, so a value out of range is already stored when it is
    // refused; parseOptions then returns Refused.
    if (!readNumber(text, options.blockSize) || options.blockSize < kMinBlock || options.blockSize > kMaxBlock)
        return refuse("--block", text,
                      "a block of " + std::to_string(kMinBlock) + " to " + std::to_string(kMaxBlock) + " frames");
    return true;
}

bool readBits(const char* text, std::optional<int>& bits)
{
    int value = 0;
    if (!readNumber(text, value) || (value != 16 && value != 24 && value != 32))
        return refuse("--bits", text, "16, 24 or 32 (float)");
    bits = value;
    return true;
}

bool readSeconds(const char* text, Options& options)
{
    double seconds = 0.0;
    // from_chars reads "nan" as a number, and comparisons with NaN are false, so the range tests
    // alone would let it through.
    if (!readNumber(text, seconds) || !std::isfinite(seconds) || seconds <= 0.0 || seconds > kMaxSeconds)
        return refuse("--seconds", text, "a length above 0 and at most 3600 seconds");
    options.seconds = seconds;
    // Lets an explicit --seconds 4 be told from the default of 4.
    options.secondsGiven = true;
    return true;
}

bool readDevice(const char* text, Options& options)
{
    // Negative ids are refused because a negative device means offline rendering.
    if (!readNumber(text, options.device) || options.device < 0)
        return refuse("--device", text, "a device id that --list-devices shows");
    return true;
}

// The output must be a file the host can write and cut: a new one or an existing regular file.
bool outputIsAFilePath(const std::string& path)
{
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    // A path that does not exist passes, and so does one whose status cannot be read. An existing
    // folder or a device such as /dev/null is refused.
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return true;
    std::fprintf(stderr, "--output %s: not a regular file; the host writes a sound file there and cuts it to the "
                         "length\n",
                 path.c_str());
    return false;
}

}  // namespace

bool isEngineSampleRate(int rate)
{
    for (int accepted : kEngineRates)
        if (rate == accepted)
            return true;
    return false;
}

void printUsage(std::FILE* to, const char* program)
{
    // The arguments at the end fill the four conversions in order: program, strip positions,
    // sample rates, engine path.
    std::fprintf(
        to,
        "usage: %s [options]\n"
        "  -o, --output FILE     file to write (default orvane-example.wav); its extension\n"
        "                        (.wav, .aif, .aiff, .aifc) chooses the format\n"
        "      --format NAME     wav, aiff or aifc: the format of a file named otherwise\n"
        "  -s, --seconds N       length of the phrase (default 4; with --midi the file's length + 2)\n"
        "  -i, --instrument NAME the scanned VST instrument to play (default Kars)\n"
        "  -x, --effect NAME     a VST effect for the instrument's strip, repeatable, at most %d\n"
        "                        (default MVerb)\n"
        "  -m, --midi FILE       play a Standard MIDI File instead of the built-in phrase\n"
        "  -p, --list-plugins    list the scanned VST plug-ins and exit\n"
        "      --no-plugins      play the built-in test signal without plug-ins\n"
        "  -d, --device ID       play through this device instead of rendering offline\n"
        "  -l, --list-devices    list the audio devices and exit\n"
        "  -r, --rate HZ         sample rate: %s\n"
        "                        (default 44100, on a device the device's own rate)\n"
        "  -b, --block FRAMES    block size, 1 to 32768 (default 512)\n"
        "      --bits N          16, 24 or 32 (float) bits per sample (default 24, AIFC 32)\n"
        "  -f, --folder DIR      engine folder for its caches and log\n"
        "                        (default ${XDG_CACHE_HOME:-~/.cache}/orvane-example)\n"
        "  -e, --engine PATH     the engine library (default %s)\n"
        "  -h, --help            show this and exit\n",
        program, kStripPositions, kEngineSampleRates, ORVANE_EXAMPLE_DEFAULT_ENGINE);
}

ParseOutcome parseOptions(int argc, char** argv, Options& options)
{
    // Options without a short letter start at 256, above any character code, so they cannot clash
    // with the letters in the switch.
    enum { kBits = 256, kNoPlugins, kFormat };
    const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},     {"seconds", required_argument, nullptr, 's'},
        {"device", required_argument, nullptr, 'd'},     {"list-devices", no_argument, nullptr, 'l'},
        {"rate", required_argument, nullptr, 'r'},       {"block", required_argument, nullptr, 'b'},
        {"bits", required_argument, nullptr, kBits},     {"folder", required_argument, nullptr, 'f'},
        {"engine", required_argument, nullptr, 'e'},     {"help", no_argument, nullptr, 'h'},
        {"instrument", required_argument, nullptr, 'i'}, {"effect", required_argument, nullptr, 'x'},
        {"midi", required_argument, nullptr, 'm'},       {"list-plugins", no_argument, nullptr, 'p'},
        {"no-plugins", no_argument, nullptr, kNoPlugins}, {"format", required_argument, nullptr, kFormat},
        {nullptr, 0, nullptr, 0},
    };
    // bits and format are kept aside because the output name they are judged with may come later
    // on the line.
    std::optional<int> bits;
    std::string format;
    std::string pluginOptions;  // the options given that need plug-ins
    // Collects names as "--midi, --effect" for the refusal below, which works whether --no-plugins
    // comes before or after them.
    const auto needsPlugins = [&](const char* name) {
        pluginOptions += (pluginOptions.empty() ? "" : ", ") + std::string(name);
    };
    bool read = true;
    // A colon after a letter means that it takes a value. read is tested first, so nothing is
    // parsed after a refusal.
    for (int c; read && (c = getopt_long(argc, argv, "o:s:d:lr:b:f:e:hi:x:m:p", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o': options.output = optarg; break;
        case 's': read = readSeconds(optarg, options); break;
        case 'i': options.instrument = optarg; needsPlugins("--instrument"); break;
        case 'x': options.effects.push_back(optarg); needsPlugins("--effect"); break;
        case 'm': options.midiFile = optarg; needsPlugins("--midi"); break;
        case 'p': options.listPlugins = true; needsPlugins("--list-plugins"); break;
        case kNoPlugins: options.plugins = false; break;
        case 'd': read = readDevice(optarg, options); break;
        case 'l': options.listDevices = true; break;
        case 'r': read = readSampleRate(optarg, options); break;
        case 'b': read = readBlockSize(optarg, options); break;
        case kBits: read = readBits(optarg, bits); break;
        case kFormat: format = optarg; break;
        case 'f': options.folder = optarg; break;
        case 'e': options.engine = optarg; break;
        case 'h': printUsage(stdout, argv[0]); return ParseOutcome::Help;
        default: printUsage(stderr, argv[0]); return ParseOutcome::Refused;
        }
    }
    if (!read)
        return ParseOutcome::Refused;
    // getopt_long leaves optind at the first argument that belongs to no option.
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument %s (see --help)\n", argv[0], argv[optind]);
        return ParseOutcome::Refused;
    }
    if (!options.plugins && !pluginOptions.empty()) {
        std::fprintf(stderr, "--no-plugins plays the test signal without plug-ins: it takes no %s\n",
                     pluginOptions.c_str());
        return ParseOutcome::Refused;
    }
    // On a device without --rate the rate is known later: the lowest the engine uses bounds it.
    const int lowestRate = options.sampleRate.value_or(options.device < 0 ? 44100 : kEngineRates[0]);
    // At 44100 Hz, 0.00001 seconds is 0.441 frames, rounds to 0 and is refused; 0.00002 is 0.882
    // and rounds to 1. On a device without --rate, 0.00002 is refused too, as 22050 Hz gives
    // 0.441.
    if (std::llround(options.seconds * lowestRate) < 1) {
        std::fprintf(stderr, "--seconds %g: shorter than one frame at %d Hz\n", options.seconds, lowestRate);
        return ParseOutcome::Refused;
    }
    if (!outputIsAFilePath(options.output))
        return ParseOutcome::Refused;
    // Filled in after parsing, so that a given --effect replaces the default instead of adding to
    // it.
    if (options.effects.empty())
        options.effects = {"MVerb"};
    if (static_cast<int>(options.effects.size()) > kStripPositions) {
        std::fprintf(stderr, "at most %d effects\n", kStripPositions);
        return ParseOutcome::Refused;
    }
    std::string error;
    // Runs last, with the final output name and the optional format and bits; an empty format
    // means that --format was not given or was given empty.
    const std::optional<OutputFormat> chosen = chooseOutputFormat(options.output, format, bits, error);
    if (!chosen) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ParseOutcome::Refused;
    }
    options.format = *chosen;
    return ParseOutcome::Run;
}

}  // namespace orvane::example
