#pragma once

#include <string>
#include <vector>

namespace orvane {

// Discovery of VST plug-in candidates: every path below the VST plug-in
// folders of the user, local and network domains (platform/folders; VST_PATH
// replaces them all), in that order. Each folder is walked level by level:
// its entries in bytewise order, folders found on one level walked on the
// next. A folder whose name holds ".vst" is a bundle: listed, not entered.
// Any other folder is entered, anything else listed. Symbolic links are
// followed; every folder is walked once, by its real path, so a folder reached
// twice and a loop are walked once. Entries that cannot be read (a dangling
// link) and paths longer than 1023 bytes are left out. Whether a candidate is
// a plug-in is the probe's business.
//
// Threads: the thread that scans (the host's thread); no state between calls.

// Appends the candidates of the three domains to paths.
void VSTFileLister(std::vector<std::string>& paths);

// The plug-in folders discovery walks, in walking order: each domain's
// folders as absolute paths without a trailing "/".
std::vector<std::string> vstPluginRoots();

// The folders between the plug-in folder discovery found the path under (the
// first in walking order that holds it) and the path's last component:
// "Brand/Fx" for <root>/Brand/Fx/Delay.so; empty when the path lies directly
// in a plug-in folder or under none of them.
std::string vstSubFolder(const std::string& path);

}  // namespace orvane
