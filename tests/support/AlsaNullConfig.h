#pragma once

#include <memory>
#include <string>

namespace orvane::test {

class ScratchDir;

// A self-contained ALSA configuration with null devices only ("default" and
// "orvnull"), named by ALSA_CONFIG_PATH while the object lives. Null devices
// take any rate and channel count and are not paced.
class AlsaNullConfig {
public:
    AlsaNullConfig();
    ~AlsaNullConfig();

    AlsaNullConfig(const AlsaNullConfig&) = delete;
    AlsaNullConfig& operator=(const AlsaNullConfig&) = delete;

    const std::string& path() const { return _path; }

private:
    std::unique_ptr<ScratchDir> _dir;
    std::string _path;
    std::string _previous;
    bool _hadPrevious = false;
};

}  // namespace orvane::test
