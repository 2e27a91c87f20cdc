/*
 * Settles the output's container and sample size from the file name, an optional format name and
 * an optional bit count. The extension and the format name are each reduced to a Kind, compared
 * and merged, and the bit count is then defaulted or checked against the result. A refusal fills
 * error and returns no format.
 */
#include "OutputFormat.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace orvane::example {

namespace {

enum class Kind { None, Wave, Aiff, Aifc };

std::string lowered(std::string text)
{
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Kind kindOfExtension(const std::string& path)
{
    const std::string extension = lowered(std::filesystem::path(path).extension().string());
    if (extension == ".wav")
        return Kind::Wave;
    if (extension == ".aif" || extension == ".aiff")
        return Kind::Aiff;
    if (extension == ".aifc")
        return Kind::Aifc;
    return Kind::None;
}

Kind kindOfName(const std::string& format)
{
    const std::string name = lowered(format);
    if (name == "wav")
        return Kind::Wave;
    if (name == "aiff")
        return Kind::Aiff;
    if (name == "aifc")
        return Kind::Aifc;
    return Kind::None;
}

const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Wave: return "WAVE";
    case Kind::Aiff: return "AIFF";
    case Kind::Aifc: return "AIFC";
    default: return "";
    }
}

}  // namespace

std::optional<OutputFormat> chooseOutputFormat(const std::string& path, const std::string& format,
                                               std::optional<int> bits, std::string& error)
{
    const Kind named = format.empty() ? Kind::None : kindOfName(format);
    if (!format.empty() && named == Kind::None) {
        error = "--format " + format + ": wav, aiff or aifc";
        return std::nullopt;
    }
    const Kind byExtension = kindOfExtension(path);
    if (byExtension != Kind::None && named != Kind::None && byExtension != named) {
        error = path + ": the extension asks for " + std::string(nameOf(byExtension)) + ", --format for " +
                nameOf(named);
        return std::nullopt;
    }
    // Here the two agree or at most one is known: take.raw with "aifc" gives Aifc.
    const Kind kind = byExtension != Kind::None ? byExtension : named;
    if (kind == Kind::None) {
        error = path + ": name the file .wav, .aif, .aiff or .aifc, or give --format";
        return std::nullopt;
    }
    OutputFormat chosen;
    // AIFF and AIFC share type 1, so the bit count separates them: the checks below keep 32 for
    // AIFC and 16 or 24 for AIFF.
    chosen.fileType = kind == Kind::Wave ? 0 : 1;
    chosen.bits = bits.value_or(kind == Kind::Aifc ? 32 : 24);
    chosen.name = nameOf(kind);
    if (kind == Kind::Aifc && chosen.bits != 32) {
        error = "an AIFC file holds 32-bit float samples here: give --bits 32 or write an .aiff file";
        return std::nullopt;
    }
    if (kind == Kind::Aiff && chosen.bits == 32) {
        error = "32-bit float samples go into an AIFC file: name it .aifc";
        return std::nullopt;
    }
    return chosen;
}

}  // namespace orvane::example
