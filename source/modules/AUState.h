#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The state of an Audio Unit as the engine stores it: the unit's class info, an
// XML property list dictionary. The same bytes are the module's chunk, its
// preset and the contents of an .aupreset file. Reading checks what comes from
// a host, a file or another engine before a unit sees it: the bytes must be an
// XML or binary property list within the wrapper's bounds (its nesting, and the
// data and text its tree would hold, shared binary objects counted at every
// reference, both checked before the tree is built), its root a
// dictionary, and its "type", "subtype" and "manufacturer" integers those of
// the unit. Either form is handed to the unit as XML, and saved as XML.
//
// Threads: any; nothing is shared.
namespace orvane {

struct AUClassIdentity {
    uint32_t type = 0;
    uint32_t subtype = 0;
    uint32_t manufacturer = 0;
};

struct AUStateDocument {
    std::string xml;                  // the document as XML text, for the unit
    std::optional<std::string> name;  // its "name" entry when that is a text
};

// The largest preset file read.
constexpr std::size_t kMaxAUPresetFileBytes = 16u << 20;

// The document in data, or nullopt with the reason in error.
std::optional<AUStateDocument> readAUState(const void* data, std::size_t size, const AUClassIdentity& identity,
                                           std::string& error);

// The same for a preset file of at most kMaxAUPresetFileBytes.
std::optional<AUStateDocument> readAUStateFile(const std::string& path, const AUClassIdentity& identity,
                                               std::string& error);

}  // namespace orvane
