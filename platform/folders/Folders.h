#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Folder look-ups of the file-system domains:
//   Application Support: user ${XDG_DATA_HOME:-$HOME/.local/share}, local
//   /usr/local/share, network none.
//   VST plug-ins: user ~/.vst and ~/.lxvst, local /usr/local/lib/vst and
//   /usr/local/lib/lxvst, network /usr/lib/vst and /usr/lib/lxvst; VST_PATH
//   (a colon list) replaces all of them.
namespace orvane::platform {

enum FolderDomain : int16_t {
    kUserDomain = -32763,
    kNetworkDomain = -32764,
    kLocalDomain = -32765,
};

// The domain's Application Support folder, without creating it; false when the
// domain has none or it does not exist.
bool findApplicationSupportFolder(int16_t domain, std::string& path);

// The path the user domain's Application Support folder has, whether it exists
// or not; "" when there is no home folder to put it in.
std::string userApplicationSupportFolder();

// A host-given name as one path component: "/" becomes ":", and "", "." and
// ".." become fallback.
std::string folderComponent(const std::string& name, const std::string& fallback);

// parent/name, created (mode 0755) when absent; false when it is not a folder
// afterwards. name must be one path component.
bool findOrCreateFolder(const std::string& parent, const std::string& name, std::string& path);

// The VST plug-in folders of a domain, in search order. With VST_PATH set, the
// user domain holds its entries and the other domains none.
std::vector<std::string> vstPluginFolders(int16_t domain);

// The user's home folder: $HOME, else the password database's entry.
std::string homeFolder();

}  // namespace orvane::platform
