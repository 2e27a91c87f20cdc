#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/Singleton.h"

namespace orvane {

namespace platform {
class Bundle;
}

// The bundle cache: hands out the bundle object of a plug-in path, counting
// the references taken, so that the probe and every hosted module of one
// plug-in share one bundle. It never unloads code: bundle objects live for the
// process (platform/bundle) and a library in which an entry point was found
// stays loaded. Destroying the cache (engine shut-down) only forgets the
// counts; a later request starts a new count of 1.
//
// Threads: the host's thread (scans and module loading); no lock.
class VSTDLLCache : public Singleton<VSTDLLCache> {
public:
    ~VSTDLLCache() override = default;

    // One more reference to the path's bundle; null (and nothing stored) when
    // the path is no bundle.
    platform::Bundle* getDLLRefForFile(const std::string& path);
    // Gives one reference back; a path without references is left alone.
    void releaseDLLRef(const std::string& path);

    // The references held for the path; 0 when none.
    int32_t referenceCount(const std::string& path) const;

private:
    friend class Singleton<VSTDLLCache>;
    VSTDLLCache() = default;

    std::map<std::string, platform::Bundle*> _bundles;  // not owned: bundles live for the process
    std::map<std::string, int32_t> _refCounts;
};

}  // namespace orvane
