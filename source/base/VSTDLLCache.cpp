/*
 * Keeps two maps with the same keys, the bundle and its reference count for each exact path
 * string; both entries appear with the first successful request and go with the last release.
 */
#include "base/VSTDLLCache.h"

#include "platform/bundle/Bundle.h"

namespace orvane {

platform::Bundle* VSTDLLCache::getDLLRefForFile(const std::string& path)
{
    auto found = _bundles.find(path);
    if (found != _bundles.end()) {
        ++_refCounts[path];
        return found->second;
    }
    platform::Bundle* bundle = platform::Bundle::forPath(path);
    // As a failure is not remembered, the next request for this path asks the platform again.
    if (bundle == nullptr)
        return nullptr;
    _bundles.emplace(path, bundle);
    _refCounts[path] = 1;
    return bundle;
}

void VSTDLLCache::releaseDLLRef(const std::string& path)
{
    auto count = _refCounts.find(path);
    if (count == _refCounts.end())
        return;
    if (count->second > 1) {
        --count->second;
        return;
    }
    _refCounts.erase(count);
    _bundles.erase(path);
}

int32_t VSTDLLCache::referenceCount(const std::string& path) const
{
    auto count = _refCounts.find(path);
    return count != _refCounts.end() ? count->second : 0;
}

}  // namespace orvane
