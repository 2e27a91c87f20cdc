#pragma once

#include <optional>
#include <string>

namespace orvane::example {

// What the engine's recorder is asked to write: its file type (0 WAVE, 1 the AIFF family) and
// bits per sample. In the AIFF family the engine writes AIFF for 16 and 24 bits and AIFC for
// 32-bit floats.
struct OutputFormat {
    int fileType = 0;
    int bits = 24;
    std::string name;  // "WAVE", "AIFF" or "AIFC"
};

// The format for a file: named by its extension (.wav, .aif, .aiff, .aifc, case ignored) or by
// format ("wav", "aiff", "aifc"; empty when not given). An AIFC file takes 32 bits unless bits
// were given. nullopt with the reason in error when the two disagree, neither names a format,
// or the bits do not fit the format.
std::optional<OutputFormat> chooseOutputFormat(const std::string& path, const std::string& format,
                                               std::optional<int> bits, std::string& error);

}  // namespace orvane::example
