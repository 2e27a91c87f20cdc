/*
 * Translates between semicolon-separated text lines and the records in memory, both for Audio Unit
 * descriptions and for filter entries. Parsing splits a line, rejects one with too few fields and
 * converts its number fields through a shared helper before filling the record. Formatting writes
 * the same fields in the same order, so a change to either direction needs the matching change in
 * the other.
 */
#include <limits>

#include "factories/AUFactory.h"

// The line formats of "au_x64.cache" and "au_filter_x64.cache".
namespace orvane {

namespace {

// Minimum counts: further fields at the end of a line are ignored.
constexpr std::size_t kCacheFields = 11;
constexpr std::size_t kFilterFields = 5;

// A number field as a 32-bit value: read like strtol/strtoul in base 10 (no digits: 0); a value
// that fits neither the signed nor the unsigned 32-bit range marks the line as damaged.
std::optional<uint32_t> number32(const std::string& field)
{
    const auto value = scan::readDecimal(field, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<uint32_t>::max());
    if (!value)
        return std::nullopt;
    // The conversion wraps modulo 2^32: -1 becomes 4294967295, and the cast to int32_t in the
    // parsers turns it back into -1.
    return static_cast<uint32_t>(*value);
}

// Converts fields[positions[i]] into out[i]. It stops at the first damaged field with out partly
// filled, so callers must drop out on false. The caller has to check the field count first, since
// positions are not checked here.
template <std::size_t N>
bool numbers(const std::vector<std::string>& fields, const std::size_t (&positions)[N], uint32_t (&out)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        auto value = number32(fields[positions[i]]);
        if (!value)
            return false;
        out[i] = *value;
    }
    return true;
}

}  // namespace

std::optional<AUInfo> AUFactory::CacheFormat::parse(const scan::RecordLine& line)
{
    const std::vector<std::string> fields = scan::splitFields(line.text, ';');
    if (fields.size() < kCacheFields)
        return std::nullopt;
    uint32_t n[8] = {};
    // Fields 7 to 9 are text, so the flag in field 10 lands in n[7].
    if (!numbers(fields, {0, 1, 2, 3, 4, 5, 6, 10}, n))
        return std::nullopt;
    AUInfo info;
    info.uniqueID = n[0];
    info.version = static_cast<int32_t>(n[1]);
    info.manufacturer = n[2];
    info.type = n[3];
    info.subType = n[4];
    info.numInputs = static_cast<int32_t>(n[5]);
    info.numOutputs = static_cast<int32_t>(n[6]);
    info.category = fields[7];
    info.manufacturerName = fields[8];
    info.name = fields[9];
    info.multiConfig = n[7] != 0;
    return info;
}

std::string AUFactory::CacheFormat::format(const AUInfo& info)
{
    return std::to_string(info.uniqueID) + ";" + std::to_string(info.version) + ";" +
           std::to_string(info.manufacturer) + ";" + std::to_string(info.type) + ";" + std::to_string(info.subType) +
           ";" + std::to_string(info.numInputs) + ";" + std::to_string(info.numOutputs) + ";" + info.category + ";" +
           info.manufacturerName + ";" + info.name + ";" + (info.multiConfig ? "1" : "0");
}

std::optional<AUFactory::OSTypes> AUFactory::FilterFormat::parse(const scan::RecordLine& line)
{
    const std::vector<std::string> fields = scan::splitFields(line.text, ';');
    if (fields.size() < kFilterFields)
        return std::nullopt;
    uint32_t n[4] = {};
    if (!numbers(fields, {0, 1, 2, 3}, n))
        return std::nullopt;
    // The line "1;2;3;4;Name" gives manufacturer 1, type 2, subtype 3 and version 4.
    return OSTypes{n[0], n[1], n[2], static_cast<int32_t>(n[3]), fields[4]};
}

std::string AUFactory::FilterFormat::format(const OSTypes& entry)
{
    // Entries are looked up with ==, so what is written here must read back as an equal entry.
    return std::to_string(entry.manufacturer) + ";" + std::to_string(entry.type) + ";" +
           std::to_string(entry.subType) + ";" + std::to_string(entry.version) + ";" + entry.manufacturerName;
}

}  // namespace orvane
