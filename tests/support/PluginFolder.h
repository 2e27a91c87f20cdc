#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/ScopedLog.h"

namespace orvane::test {

// A scratch VST plug-in folder that VST_PATH names for the life of a test (the old value comes
// back when it goes), with copies of real plug-ins put into it.
class PluginFolder {
public:
    PluginFolder();
    ~PluginFolder();
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    // The folder VST_PATH names.
    const std::string& root() const { return _root; }
    // A second folder, listed after the first once added.
    std::string addRoot();

    // Copies the file at source to root()/relative (folders made as needed); its path.
    std::string install(const std::string& source, const std::string& relative);
    // A Debian plug-in of /usr/lib/vst, copied under its own name or relative.
    std::string installDebian(const std::string& name, const std::string& relative = "");
    // Writes a plain file.
    std::string write(const std::string& relative, const std::string& text);

private:
    void applyPath();

    ScratchDir _dir;
    std::string _root;
    std::vector<std::string> _roots;
    std::optional<std::string> _saved;
};

// The whole file, "" when it cannot be read.
std::string fileText(const std::string& path);
// Replaces a file's content.
void writeFileText(const std::string& path, const std::string& text);
// "size:modification time" of the path, as the scan caches write them.
std::string fileStatusText(const std::string& path);
// Moves the file's modification time by seconds.
void shiftModificationTime(const std::string& path, long seconds);
// Whether a file under path is mapped into this process.
bool isMapped(const std::string& path);

}  // namespace orvane::test
