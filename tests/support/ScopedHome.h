#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/AlsaNullConfig.h"
#include "support/ScopedLog.h"

namespace orvane::test {

// Makes a private home's folders in root (home, data, config, cache and run, the last 0700) and
// gives each with the variable that names it: HOME and XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR.
std::vector<std::pair<const char*, std::string>> makeHomeFolders(const std::string& root);

// A private HOME and XDG_* folders in a scratch folder for the life of a test, so that the
// engine's folders (application support, ReWire common folder, runtime sockets) are the
// test's own, and ALSA null devices in place of the machine's. The old values come back when
// it goes.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::string& root() const { return _dir.path(); }
    std::string home() const { return root() + "/home"; }
    // ${XDG_DATA_HOME}: the user's Application Support folder.
    std::string dataHome() const { return root() + "/data"; }

private:
    void set(const char* name, const std::string& value);

    ScratchDir _dir;
    AlsaNullConfig _alsa;
    std::map<std::string, std::optional<std::string>> _saved;
};

}  // namespace orvane::test
