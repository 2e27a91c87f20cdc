/*
 * Points HOME and the XDG variables at folders under one root and later restores the environment.
 * The constructor hands each pair to set, which notes the old value in _saved before overwriting
 * it; the destructor replays those notes.
 */
#include "support/ScopedHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace orvane::test {

std::vector<std::pair<const char*, std::string>> makeHomeFolders(const std::string& root)
{
    const std::vector<std::pair<const char*, std::string>> folders = {{"HOME", root + "/home"},
                                                                       {"XDG_DATA_HOME", root + "/data"},
                                                                       {"XDG_CONFIG_HOME", root + "/config"},
                                                                       {"XDG_CACHE_HOME", root + "/cache"},
                                                                       {"XDG_RUNTIME_DIR", root + "/run"}};
    for (const auto& [variable, folder] : folders)
        std::filesystem::create_directories(folder);
    // create_directories leaves the mode to the umask, but XDG wants the runtime folder closed to
    // others.
    chmod((root + "/run").c_str(), 0700);
    return folders;
}

ScopedHome::ScopedHome()
{
    for (const auto& [variable, folder] : makeHomeFolders(root()))
        set(variable, folder);
}

ScopedHome::~ScopedHome()
{
    for (const auto& [name, value] : _saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void ScopedHome::set(const char* name, const std::string& value)
{
    const char* old = getenv(name);
    // emplace keeps an existing entry, so setting a name twice still restores its first value;
    // nullopt marks a variable that was unset.
    _saved.emplace(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
}

}  // namespace orvane::test
