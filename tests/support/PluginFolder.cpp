/*
 * Builds throwaway plug-in folders and points VST_PATH at them, with file helpers for tests of
 * scanning and caching. The list of roots is the source of the variable: each added root rebuilds
 * it whole, and the destructor puts the saved value back, or unsets it if there was none.
 */
#include "support/PluginFolder.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::test {

PluginFolder::PluginFolder() : _root(_dir.path() + "/VST")
{
    if (const char* old = std::getenv("VST_PATH"))
        _saved = old;
    std::filesystem::create_directories(_root);
    _roots.push_back(_root);
    applyPath();
}

PluginFolder::~PluginFolder()
{
    if (_saved)
        setenv("VST_PATH", _saved->c_str(), 1);
    else
        unsetenv("VST_PATH");
}

std::string PluginFolder::addRoot()
{
    // The first root is plain "VST", so the second becomes "VST2" and VST_PATH reads
    // ".../VST:.../VST2".
    const std::string root = _dir.path() + "/VST" + std::to_string(_roots.size() + 1);
    std::filesystem::create_directories(root);
    _roots.push_back(root);
    applyPath();
    return root;
}

void PluginFolder::applyPath()
{
    std::string path;
    for (const std::string& root : _roots)
        path += (path.empty() ? "" : ":") + root;
    setenv("VST_PATH", path.c_str(), 1);
}

std::string PluginFolder::install(const std::string& source, const std::string& relative)
{
    // A leading slash makes the target absolute, which lets a test install into a folder from
    // addRoot(). The argument must not be empty, because front() reads its first character.
    const std::filesystem::path target = relative.front() == '/' ? std::filesystem::path(relative)
                                                                 : std::filesystem::path(_root) / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

std::string PluginFolder::installDebian(const std::string& name, const std::string& relative)
{
    return install("/usr/lib/vst/" + name, relative.empty() ? name : relative);
}

std::string PluginFolder::write(const std::string& relative, const std::string& text)
{
    const std::filesystem::path target = std::filesystem::path(_root) / relative;
    std::filesystem::create_directories(target.parent_path());
    writeFileText(target.string(), text);
    return target.string();
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFileText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string fileStatusText(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return "";
    // Whole seconds only: a rewrite of equal size within the same second gives the same text.
    // shiftModificationTime() makes such a change visible, for example "120:1000" becomes
    // "120:1005" after a shift of 5.
    return std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec);
}

void shiftModificationTime(const std::string& path, long seconds)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return;
    struct timeval times[2] = {{status.st_atim.tv_sec, 0}, {status.st_mtim.tv_sec + seconds, 0}};
    ::utimes(path.c_str(), times);
}

bool isMapped(const std::string& path)
{
    // A substring search, so a folder's path matches any mapped file below it.
    return fileText("/proc/self/maps").find(path) != std::string::npos;
}

}  // namespace orvane::test
