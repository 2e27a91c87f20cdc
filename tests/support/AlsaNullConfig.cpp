/*
 * Writes the configuration into a scratch directory that the object owns and points
 * ALSA_CONFIG_PATH at it; the destructor puts the earlier environment back.
 */
#include "support/AlsaNullConfig.h"

#include <cstdlib>
#include <fstream>

#include "support/ScopedLog.h"

namespace orvane::test {

AlsaNullConfig::AlsaNullConfig() : _dir(std::make_unique<ScratchDir>())
{
    _path = _dir->path() + "/asound.conf";
    std::ofstream file(_path);
    file << "pcm.!default { type null }\n"
            "pcm.orvnull { type null hint { show on description \"Null device\" } }\n"
            "ctl.!default { type hw card 0 }\n";
    // Copied before setenv, which may invalidate the pointer from getenv. The flag keeps an unset
    // variable apart from an empty one.
    if (const char* previous = std::getenv("ALSA_CONFIG_PATH")) {
        _hadPrevious = true;
        _previous = previous;
    }
    setenv("ALSA_CONFIG_PATH", _path.c_str(), 1);
}

AlsaNullConfig::~AlsaNullConfig()
{
    if (_hadPrevious)
        setenv("ALSA_CONFIG_PATH", _previous.c_str(), 1);
    else
        unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace orvane::test
