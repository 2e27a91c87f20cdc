#include "modules/AUState.h"

#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "platform/plist/PropertyList.h"

namespace orvane {

using platform::PlistNode;
using platform::PropertyList;

// A preset file at its size limit holds less than a document may.
static_assert(kMaxAUPresetFileBytes < PropertyList::kMaxHeldBytes);

namespace {

bool codeMatches(const PlistNode& root, const char* key, uint32_t expected, std::string& error)
{
    const std::optional<int64_t> value = root.get(key).asInteger();
    if (!value) {
        error = std::string("state has no ") + key;
        return false;
    }
    // Stored as signed 32-bit values; either reading of the same bits matches.
    if (static_cast<uint32_t>(*value) != expected || *value < INT32_MIN || *value > UINT32_MAX) {
        error = std::string("state is for another ") + key;
        return false;
    }
    return true;
}

}  // namespace

std::optional<AUStateDocument> readAUState(const void* data, std::size_t size, const AUClassIdentity& identity,
                                           std::string& error)
{
    if (data == nullptr || size == 0) {
        error = "empty state";
        return std::nullopt;
    }
    std::string reason;
    std::optional<PropertyList> list = PropertyList::parse(data, size, reason);
    if (!list) {
        error = "state is not a property list: " + reason;
        return std::nullopt;
    }
    const PlistNode root = list->root();
    if (root.type() != platform::PlistType::Dict) {
        error = "state is not a dictionary";
        return std::nullopt;
    }
    // Evaluated left to right, so error names the first code that is missing or differs.
    if (!codeMatches(root, "type", identity.type, error) || !codeMatches(root, "subtype", identity.subtype, error) ||
        !codeMatches(root, "manufacturer", identity.manufacturer, error))
        return std::nullopt;
    AUStateDocument document;
    document.name = root.get("name").asString();
    document.xml = list->toXML();
    if (document.xml.empty()) {
        error = "state cannot be written as XML";
        return std::nullopt;
    }
    // A value the library cannot write back as it read it (a date out of its range) would change
    // the state at every save: such a state is refused.
    std::string again;
    const std::optional<PropertyList> written = PropertyList::parse(document.xml.data(), document.xml.size(), again);
    // XML is compared with XML, not with the input: a binary list has no text to compare, and an
    // XML one may be laid out differently without meaning anything else.
    if (!written || written->toXML() != document.xml) {
        error = "state holds a value that cannot be saved as it was read";
        return std::nullopt;
    }
    return document;
}

std::optional<AUStateDocument> readAUStateFile(const std::string& path, const AUClassIdentity& identity,
                                               std::string& error)
{
    struct stat info {};
    // stat follows links, so a link to a regular file is accepted. Folders and pipes are refused
    // before the open, which could block on a pipe.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    // Tested before the buffer is allocated, so the claimed size cannot demand more than 16777216
    // bytes and one.
    if (static_cast<std::size_t>(info.st_size) > kMaxAUPresetFileBytes) {
        error = path + " is larger than " + std::to_string(kMaxAUPresetFileBytes) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // One byte more than stat saw, so a file that grew past the limit since is still refused.
    std::vector<char> bytes(static_cast<std::size_t>(info.st_size) + 1);
    // Reaching the end of the file is the normal outcome, so gcount decides and not the stream's
    // state: for a file of 1000 bytes, 1001 are asked for and 1000 arrive. A failed open gives 0,
    // which readAUState reports as an empty state.
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto read = static_cast<std::size_t>(in.gcount());
    if (read > kMaxAUPresetFileBytes) {
        error = path + " is larger than " + std::to_string(kMaxAUPresetFileBytes) + " bytes";
        return std::nullopt;
    }
    std::optional<AUStateDocument> document = readAUState(bytes.data(), read, identity, error);
    if (!document)
        error = path + ": " + error;
    return document;
}

}  // namespace orvane
