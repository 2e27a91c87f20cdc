/*
 * Lets a recording take an existing file's place while leaving that file untouched until commit.
 * prepare picks the path to record at, commit renames a temporary file over the old one, and
 * discard, which the destructor also runs, deletes an uncommitted recording. An empty _replaced
 * means there is nothing to rename, an empty _recording that there is nothing to delete.
 */
#include "OutputFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvane::example {

bool OutputFile::prepare(std::string& error)
{
    std::error_code failure;
    if (!std::filesystem::exists(_path, failure)) {
        _recording = _path;
        return true;
    }
    const std::filesystem::path replaced = std::filesystem::canonical(_path, failure);
    if (failure) {
        error = "cannot open " + _path + ": " + failure.message();
        return false;
    }
    // Only a sound file's place is taken: never a device, a pipe or a folder.
    if (!std::filesystem::is_regular_file(replaced, failure)) {
        error = _path + " is not a regular file";
        return false;
    }
    // Staying in the same folder keeps the later rename within one file system; mkstemp needs the
    // six X at the end and overwrites them in name.
    std::string name = (replaced.parent_path() / ("." + replaced.filename().string() + ".XXXXXX")).string();
    const int made = mkstemp(name.data());
    if (made < 0) {
        error = "cannot make a file beside " + replaced.string() + " to record into: " + std::strerror(errno);
        return false;
    }
    close(made);
    _replaced = replaced.string();
    _recording = name;
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (!_replaced.empty()) {
        std::error_code failure;
        const auto permissions = std::filesystem::status(_replaced, failure).permissions();
        if (!failure)
            std::filesystem::permissions(_recording, permissions, failure);
        // Only the name changes here, so a writer that already has the recording open carries on
        // into the same file.
        if (std::rename(_recording.c_str(), _replaced.c_str()) != 0) {
            error = "cannot replace " + _replaced + ": " + std::strerror(errno);
            return false;
        }
    }
    _committed = true;
    return true;
}

void OutputFile::discard()
{
    if (_committed || _recording.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(_recording, ignored);
    _recording.clear();
}

}  // namespace orvane::example
