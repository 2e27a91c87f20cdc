/*
 * Creates the private folders, points the environment at them while saving each old value, and
 * restores those values on destruction.
 */
#include "support/ScopedHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace orvane::test {

ScopedHome::ScopedHome()
{
    for (const char* folder : {"home", "data", "config", "cache", "run"})
        std::filesystem::create_directories(root() + "/" + folder);
    // The XDG rules require a runtime folder that only its owner can access.
    chmod((root() + "/run").c_str(), 0700);
    set("HOME", home());
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CONFIG_HOME", root() + "/config");
    set("XDG_CACHE_HOME", root() + "/cache");
    set("XDG_RUNTIME_DIR", root() + "/run");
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
    // An empty optional records a variable that was unset, so the destructor removes it again.
    _saved.emplace(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
}

}  // namespace orvane::test
