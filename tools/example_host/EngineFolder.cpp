/*
 * Chooses and creates the engine's default folder, and tests a folder by really creating a file in
 * it. Both functions return a bool and leave the failure text in the caller's string;
 * defaultEngineFolder writes folder only on success.
 */
#include "EngineFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvane::example {

namespace {

// A variable that holds an absolute path; empty otherwise (the XDG rule for relative values).
std::filesystem::path absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

}  // namespace

bool defaultEngineFolder(std::string& folder, std::string& error)
{
    std::filesystem::path cache = absoluteVariable("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::filesystem::path home = absoluteVariable("HOME");
        if (home.empty()) {
            error = "neither XDG_CACHE_HOME nor HOME names a folder for the engine: give one with --folder";
            return false;
        }
        // With HOME=/home/u and no usable XDG_CACHE_HOME the path becomes
        // /home/u/.cache/orvane-example.
        cache = home / ".cache";
    }
    const std::filesystem::path path = cache / "orvane-example";
    // The error_code overloads report a failure here instead of throwing.
    std::error_code failure;
    std::filesystem::create_directories(path, failure);
    if (failure || !std::filesystem::is_directory(path, failure)) {
        error = "cannot make the engine folder " + path.string() + ": " +
                (failure ? failure.message() : std::string("not a folder"));
        return false;
    }
    folder = path.string();
    return true;
}

bool folderIsWritable(const std::string& folder, std::string& reason)
{
    // mkstemp replaces the six X's in place, so probe then holds the name unlink needs, and hosts
    // probing at once get different files.
    std::string probe = folder + "/.orvane-write-check.XXXXXX";
    const int made = mkstemp(probe.data());
    if (made < 0) {
        reason = std::strerror(errno);
        return false;
    }
    close(made);
    unlink(probe.c_str());
    return true;
}

}  // namespace orvane::example
