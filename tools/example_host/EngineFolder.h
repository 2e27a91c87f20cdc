#pragma once

#include <string>

namespace orvane::example {

// The folder the engine keeps its scan caches and log in when -f names none:
// ${XDG_CACHE_HOME:-~/.cache}/orvane-example, made when missing, so that a later run starts
// from the caches. False with the reason in error when it cannot be made.
bool defaultEngineFolder(std::string& folder, std::string& error);

// Whether a file can be made in folder (tried with one that is removed at once); false with the
// system's reason in reason. The engine keeps its scan caches, crash records and log there.
bool folderIsWritable(const std::string& folder, std::string& reason);

}  // namespace orvane::example
