#pragma once

#include <optional>
#include <string>
#include <utility>

#include "factories/ScanRecordFile.h"
#include "factories/VSTInfo.h"

namespace orvane {

// What the VST scan knows of one path: its size and modification time (whole seconds since the
// epoch) as decimal texts, held and compared as text.
struct FileInfo {
    std::string size;
    std::string modTime;
    bool operator==(const FileInfo&) const = default;
};

// One crash-guard entry: a path with the size and time it had when its probe started.
struct FileInfoFilter {
    std::string size;
    std::string modTime;
    std::string path;
    bool operator==(const FileInfoFilter&) const = default;
};

// The size and time of the path as the file system gives them, symbolic links followed; a
// bundle folder gives its own entry's. Nullopt when the path has no status.
std::optional<FileInfo> fileStatus(const std::string& path);
// The crash-guard entry of the path as it stands; nullopt when it has no status.
std::optional<FileInfoFilter> filterEntryFor(const std::string& path);

// "vst_x64.cache": dll;fileName;name;vendor;subFolder;uniqueID;isSynth. Names and vendors hold no
// ';' (the probe replaces it), but the path and the two texts taken from it may; a line with more
// fields is split where the file name is the start of the path's last component and the sub-folder
// (when not empty) the folder part that ends the path's folder. A line that admits no such split,
// whose unique ID is out of the signed 32-bit range or whose synth flag is neither "0" nor "1" is
// bad.
struct VSTInfoLineFormat {
    using Record = VSTInfo;
    static std::optional<VSTInfo> parse(const scan::RecordLine& line);
    static std::string format(const VSTInfo& info);
};

// "vstfilelist_x64.cache": path:size:modTime, parsed from the right since paths may hold ':'.
// A size or time that is no whole decimal in the signed 64-bit range makes the line bad.
struct FileListLineFormat {
    using Record = std::pair<std::string, FileInfo>;
    static std::optional<Record> parse(const scan::RecordLine& line);
    static std::string format(const Record& entry);
};

// "vst_filter_x64.cache": the same form as the file list.
struct FilterLineFormat {
    using Record = FileInfoFilter;
    static std::optional<FileInfoFilter> parse(const scan::RecordLine& line);
    static std::string format(const FileInfoFilter& entry);
};

}  // namespace orvane
