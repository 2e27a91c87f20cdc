#pragma once

#include <string>
#include <vector>

namespace orvane {

// Chooses files to open (several when multiple) or a name to save, limited to
// the extensions given; appends the chosen paths to paths (earlier entries
// stay) and answers true when the user confirmed. parent is not used.
bool KFileIOFunc(const std::string& title, const std::vector<std::string>& extensions, const std::string& folder,
                 std::vector<std::string>& paths, bool open, bool multiple, void* parent);
// Chooses a folder; path is set only when the user confirmed.
bool KFolderSelect(const std::string& title, std::string& path, void* parent);

}  // namespace orvane
