/*
 * Lists plug-in candidates below the user, local and network plug-in folders, and tells which
 * subfolder of a root a path lies in. One walk object serves all domains of a call, and its set of
 * real paths keeps a folder reached twice, through a link or a nested root, from being walked
 * again. Each root is walked level by level, with names sorted within each folder. The root list
 * is built by the same helper for discovery and for the subfolder lookup, so both see the roots in
 * the same form and order.
 */
#include "base/VSTFileLister.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/ConsoleLoggerMacro.h"
#include "platform/folders/Folders.h"

namespace orvane {

namespace {

constexpr size_t kMaxPathBytes = 1023;
constexpr int16_t kDomains[] = {platform::kUserDomain, platform::kLocalDomain, platform::kNetworkDomain};

std::string normalisedRoot(const std::string& folder)
{
    // Passing an error code selects the overload of absolute that reports failure there instead of
    // throwing.
    std::error_code ignored;
    std::string root =
        folder.empty() || folder[0] == '/' ? folder : std::filesystem::absolute(folder, ignored).string();
    // Trailing slashes go so that callers can append exactly one: "/A/VST//" becomes "/A/VST",
    // while "/" itself is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::vector<std::string> domainRoots(int16_t domain)
{
    std::vector<std::string> roots;
    for (const std::string& folder : platform::vstPluginFolders(domain))
        if (!folder.empty())
            roots.push_back(normalisedRoot(folder));
    return roots;
}

bool isFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // When the path cannot be resolved, its own text serves as the key in the walked set.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The entry names of a folder in bytewise order; false when it cannot be opened.
bool folderEntries(const std::string& folder, std::vector<std::string>& names, int& error)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // Saved at once, before a later library call can change errno.
        error = errno;
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

// One call of the lister: the folders walked so far, by real path.
class Walk {
public:
    explicit Walk(std::vector<std::string>& paths) : _paths(paths) {}

    void domain(int16_t code)
    {
        const std::vector<std::string> roots = domainRoots(code);
        const bool anyFolder = std::any_of(roots.begin(), roots.end(), isFolder);
        if (!anyFolder) {
            // A domain with no existing folder is logged, except for the network one. If at least
            // one root exists, missing ones are passed over silently.
            if (!roots.empty() && code != platform::kNetworkDomain)
                ORV_LOG_E("VSTRefOK failed for domain " << code);
            return;
        }
        for (const std::string& root : roots)
            if (isFolder(root) && _walked.insert(realPath(root)).second)
                tree(root);
    }

private:
    void tree(const std::string& root)
    {
        std::vector<std::string> level;
        std::vector<std::string> next;
        {
            std::vector<std::string> names;
            int error = 0;
            if (!folderEntries(root, names, error)) {
                ORV_LOG_E("FSOpenIterator error: " << error);
                return;
            }
            entries(root, names, next);
        }
        while (!next.empty()) {
            // The swap is needed because entries appends to next while this loop iterates over
            // level.
            level.swap(next);
            next.clear();
            for (const std::string& folder : level) {
                std::vector<std::string> names;
                int error = 0;
                // Unlike the root, a subfolder that cannot be opened is skipped without a log
                // line.
                if (folderEntries(folder, names, error))
                    entries(folder, names, next);
            }
        }
    }

    void entries(const std::string& folder, const std::vector<std::string>& names, std::vector<std::string>& next)
    {
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat st {};
            // Dangling links and entries that cannot be examined are dropped here.
            if (stat(path.c_str(), &st) != 0)
                continue;
            // A folder with ".vst" anywhere in its name is listed as an item and not entered;
            // other folders are only descended into. Plain files are listed whatever their name,
            // so the caller has to sort them out.
            if (S_ISDIR(st.st_mode) && name.find(".vst") == std::string::npos) {
                // Marking a folder when it is queued, not when it is read, also stops link cycles
                // and two links to one folder on the same level.
                if (_walked.insert(realPath(path)).second)
                    next.push_back(path);
                continue;
            }
            // A path of 1023 bytes is still listed, one of 1024 is not.
            if (path.size() > kMaxPathBytes) {
                ORV_LOG_E("VSTFileLister: path longer than " << kMaxPathBytes << " bytes left out: " << path);
                continue;
            }
            _paths.push_back(path);
        }
    }

    std::vector<std::string>& _paths;
    std::set<std::string> _walked;
};

}  // namespace

void VSTFileLister(std::vector<std::string>& paths)
{
    Walk walk(paths);
    for (int16_t domain : kDomains)
        walk.domain(domain);
}

std::vector<std::string> vstPluginRoots()
{
    std::vector<std::string> roots;
    for (int16_t domain : kDomains)
        for (const std::string& root : domainRoots(domain))
            roots.push_back(root);
    return roots;
}

std::string vstSubFolder(const std::string& path)
{
    // The first root in walking order the path lies under is the one discovery
    // found it under: a root inside an earlier root is walked as part of it.
    for (const std::string& root : vstPluginRoots()) {
        // The closing slash stops root "/A/VST" from matching "/A/VST2/x.vst".
        const std::string prefix = root == "/" ? root : root + "/";
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = path.substr(prefix.size());
        const size_t slash = rest.rfind('/');
        // Under root "/A/VST", "/A/VST/Synths/Old/x.vst" gives "Synths/Old", and "/A/VST/x.vst"
        // gives an empty string, the same result as a path under no root.
        return slash == std::string::npos ? std::string() : rest.substr(0, slash);
    }
    return std::string();
}

}  // namespace orvane
