/*
 * Resolves per-user and machine-wide folders from environment variables, the password database and
 * fixed paths. The home folder feeds both the application support lookup and the default plug-in
 * list, and an empty result there means no user folder. No state is kept, so each call reads the
 * environment again. Only findOrCreateFolder changes the disk.
 */
#include "platform/folders/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::platform {

namespace {

bool isFolder(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as one.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Empty parts are dropped: "/a::/b:" gives "/a" and "/b".
std::vector<std::string> splitColonList(const std::string& list)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(':', start);
        const std::string part = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string homeFolder()
{
    const std::string home = environment("HOME");
    if (!home.empty())
        return home;
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    // pw_dir points into buffer, so it must be copied into the returned string before buffer goes
    // out of scope.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

std::string userApplicationSupportFolder()
{
    // A relative XDG_DATA_HOME is ignored, as if unset.
    const std::string data = environment("XDG_DATA_HOME");
    if (!data.empty() && data[0] == '/')
        return data;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

bool findApplicationSupportFolder(int16_t domain, std::string& path)
{
    std::string candidate;
    if (domain == kUserDomain) {
        candidate = userApplicationSupportFolder();
        if (candidate.empty())
            return false;
    } else if (domain == kLocalDomain) {
        candidate = "/usr/local/share";
    } else {
        return false;
    }
    if (!isFolder(candidate))
        return false;
    // Written only on success; a failed lookup leaves the caller's path untouched.
    path = candidate;
    return true;
}

std::string folderComponent(const std::string& name, const std::string& fallback)
{
    if (name.empty() || name == "." || name == "..")
        return fallback;
    // A slash would split the name into nested folders, so "A/B" becomes "A:B".
    std::string component = name;
    for (char& c : component)
        if (c == '/')
            c = ':';
    return component;
}

bool findOrCreateFolder(const std::string& parent, const std::string& name, std::string& path)
{
    const std::string child = parent + "/" + name;
    // EEXIST is tolerated because another process may create the folder after the first check; the
    // second check then rejects a plain file of that name. mkdir makes one level, so parent must
    // exist.
    if (!isFolder(child) && mkdir(child.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    if (!isFolder(child))
        return false;
    path = child;
    return true;
}

std::vector<std::string> vstPluginFolders(int16_t domain)
{
    const char* vstPath = std::getenv("VST_PATH");
    // Even an empty VST_PATH replaces the defaults of every domain. Its list goes to the user
    // domain alone, so a caller that walks all domains gets it once.
    if (vstPath != nullptr)
        return domain == kUserDomain ? splitColonList(vstPath) : std::vector<std::string>();
    switch (domain) {
    case kUserDomain: {
        const std::string home = homeFolder();
        if (home.empty())
            return {};
        return {home + "/.vst", home + "/.lxvst"};
    }
    case kLocalDomain:
        return {"/usr/local/lib/vst", "/usr/local/lib/lxvst"};
    case kNetworkDomain:
        return {"/usr/lib/vst", "/usr/lib/lxvst"};
    default:
        return {};
    }
}

}  // namespace orvane::platform
