/*
 * Converts scan records to single text lines and back, and reads the file status that dates them.
 * The file list and the filter share one path, size and time form, so both go through
 * parsePathSizeTime and formatPathSizeTime. The plug-in cache line is harder: separators inside a
 * path are not escaped, so its parser tries the possible splits until the path texts agree with
 * each other.
 */
#include "factories/VSTScanRecords.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>

namespace orvane {

namespace {

constexpr char kCacheSeparator = ';';
constexpr char kListSeparator = ':';
constexpr std::size_t kCacheFields = 7;
// A line is read back only while its path holds at most this many ';': the search for where
// the path's fields end grows with the cube of the field count, so a damaged line full of
// separators must not reach it (such a line is bad, and its plug-in is probed again).
constexpr std::size_t kMaxPathSeparators = 16;
// A ';' in the path can turn up again in the file name and in the sub-folder, so each one may add
// three fields: 7 + 3 * 16 = 55 at most.
constexpr std::size_t kMaxCacheFields = kCacheFields + 3 * kMaxPathSeparators;  // dll, fileName, subFolder
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether dll, fileName and subFolder can be the texts the probe took from one path.
bool consistentPathFields(const std::string& dll, const std::string& fileName, const std::string& subFolder)
{
    const std::string last = lastComponent(dll);
    // Only a prefix is asked for, because the file name was stored without its ending: "a" fits
    // "a.so".
    if (last.compare(0, fileName.size(), fileName) != 0)
        return false;
    if (subFolder.empty())
        return true;
    // For dll "/x/v/a.so" and sub-folder "v" the tail is "/v/a.so". The path must be longer than
    // the tail, so something has to stand before the sub-folder.
    const std::string tail = "/" + subFolder + "/" + last;
    return dll.size() > tail.size() && dll.compare(dll.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<FileInfoFilter> parsePathSizeTime(const scan::RecordLine& line)
{
    // Splitting from the right keeps a ':' in the path: "/a:b/c.so:120:1700" gives "/a:b/c.so",
    // "120" and "1700". A size may not be negative, a time may.
    std::optional<std::vector<std::string>> fields = scan::splitFieldsFromRight(line.text, kListSeparator, 3);
    if (!fields || (*fields)[0].empty() || !scan::isWholeDecimal((*fields)[1], 0, kInt64Max) ||
        !scan::isWholeDecimal((*fields)[2], kInt64Min, kInt64Max))
        return std::nullopt;
    return FileInfoFilter{(*fields)[1], (*fields)[2], (*fields)[0]};
}

std::string formatPathSizeTime(const std::string& path, const std::string& size, const std::string& modTime)
{
    return path + kListSeparator + size + kListSeparator + modTime;
}

}  // namespace

std::optional<FileInfoFilter> filterEntryFor(const std::string& path)
{
    std::optional<FileInfo> status = fileStatus(path);
    if (!status)
        return std::nullopt;
    return FileInfoFilter{status->size, status->modTime, path};
}

std::optional<FileInfo> fileStatus(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    // Fractions of a second are dropped, and both values become the same kind of decimal text the
    // cache lines hold, so they can be compared as strings.
    return FileInfo{std::to_string(static_cast<int64_t>(status.st_size)),
                    std::to_string(static_cast<int64_t>(status.st_mtim.tv_sec))};
}

std::optional<VSTInfo> VSTInfoLineFormat::parse(const scan::RecordLine& line)
{
    const std::vector<std::string> t = scan::splitFields(line.text, kCacheSeparator);
    const std::size_t n = t.size();
    if (n < kCacheFields || n > kMaxCacheFields)
        return std::nullopt;
    // ID and synth flag are counted from the end of the line, where extra separators in the path
    // cannot shift them.
    std::optional<int64_t> id = scan::readDecimal(t[n - 2], INT32_MIN, INT32_MAX);
    if (!id || (t[n - 1] != "0" && t[n - 1] != "1"))
        return std::nullopt;

    // The fields before the unique ID: dll (a fields), fileName (b), name, vendor, subFolder (the rest).
    const std::size_t middle = n - 2;
    // The bounds leave at least one field for each text that follows. With 7 fields middle is 5,
    // so a = 1 and b = 1 is the only split.
    for (std::size_t a = 1; a + 4 <= middle; ++a) {
        for (std::size_t b = 1; a + b + 3 <= middle; ++b) {
            VSTInfo info;
            info.dll = scan::joinFields(t, 0, a, kCacheSeparator);
            info.fileName = scan::joinFields(t, a, a + b, kCacheSeparator);
            info.name = t[a + b];
            info.vendor = t[a + b + 1];
            info.subFolder = scan::joinFields(t, a + b + 2, middle, kCacheSeparator);
            // With exactly 7 fields there is nothing to choose, so the texts are taken unchecked.
            // "/x/v/a;b.so;a;b;N;V;v;5;0" has 9: the splits with a = 1 fail because "a" does not
            // start with "b.so", a = 2 and b = 1 fails on sub-folder "V;v", and a = 2 and b = 2
            // fits. The first split that fits wins.
            if (info.dll.empty() || (n > kCacheFields && !consistentPathFields(info.dll, info.fileName, info.subFolder)))
                continue;
            info.uniqueID = static_cast<int32_t>(*id);
            info.isSynth = t[n - 1] == "1";
            return info;
        }
    }
    return std::nullopt;
}

std::string VSTInfoLineFormat::format(const VSTInfo& info)
{
    const std::string s(1, kCacheSeparator);
    return info.dll + s + info.fileName + s + info.name + s + info.vendor + s + info.subFolder + s +
           std::to_string(info.uniqueID) + s + (info.isSynth ? "1" : "0");
}

std::optional<FileListLineFormat::Record> FileListLineFormat::parse(const scan::RecordLine& line)
{
    std::optional<FileInfoFilter> entry = parsePathSizeTime(line);
    if (!entry)
        return std::nullopt;
    return Record{entry->path, FileInfo{entry->size, entry->modTime}};
}

std::string FileListLineFormat::format(const Record& entry)
{
    return formatPathSizeTime(entry.first, entry.second.size, entry.second.modTime);
}

std::optional<FileInfoFilter> FilterLineFormat::parse(const scan::RecordLine& line)
{
    return parsePathSizeTime(line);
}

std::string FilterLineFormat::format(const FileInfoFilter& entry)
{
    return formatPathSizeTime(entry.path, entry.size, entry.modTime);
}

}  // namespace orvane
