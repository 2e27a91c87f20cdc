#include "platform/plist/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace orvane::platform {

namespace {

plist_t nodeOf(void* node) { return static_cast<plist_t>(node); }

bool isDict(void* node) { return node != nullptr && plist_get_node_type(nodeOf(node)) == PLIST_DICT; }

bool isArray(void* node) { return node != nullptr && plist_get_node_type(nodeOf(node)) == PLIST_ARRAY; }

// Takes over value in both outcomes: the dictionary owns it on success, and it is freed here when
// dict is no dictionary. Setting a key that exists replaces its old value, so nodes pointing at
// that value must not be used again.
PlistNode putMember(void* dict, const std::string& key, plist_t value)
{
    if (!isDict(dict)) {
        plist_free(value);
        return PlistNode();
    }
    plist_dict_set_item(nodeOf(dict), key.c_str(), value);
    return PlistNode(value);
}

// Takes over value like putMember: the array owns it afterwards, or it is freed here.
PlistNode appendItem(void* array, plist_t value)
{
    if (!isArray(array)) {
        plist_free(value);
        return PlistNode();
    }
    plist_array_append_item(nodeOf(array), value);
    return PlistNode(value);
}

// The deepest nesting of arrays and dictionaries an XML document may have: the
// library's reader and writer recurse once per level, so deeper documents would
// exhaust the stack. A comment or text that looks like a tag only counts more.
bool xmlNestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        // at + 1 is at most the text's length, a position compare accepts. The name is looked for
        // 2 further on only when a slash was found, so that position is in range as well.
        const bool closing = text.compare(at + 1, 1, "/") == 0;
        const std::size_t nameAt = at + (closing ? 2 : 1);
        const bool container = text.compare(nameAt, 5, "array") == 0 || text.compare(nameAt, 4, "dict") == 0;
        if (!container)
            continue;
        const std::size_t end = text.find('>', nameAt);
        // Without another '>' no later tag can be complete either, so the scan stops.
        if (end == std::string::npos)
            break;
        // A self-closing tag such as <dict/> opens no level. With a limit of 2, the third nested
        // <array> raises depth to 3 and the text is refused.
        if (closing)
            --depth;
        else if (text[end - 1] != '/' && ++depth > limit)
            return false;
    }
    return true;
}

// A big-endian unsigned of n bytes (1 to 8) at at; false when it is not within size.
bool readBigEndian(const unsigned char* data, std::size_t size, uint64_t at, uint64_t n, uint64_t& value)
{
    // Written as size - at < n because at + n could overflow for a huge at. For size 40, at 36 and
    // n 8, 4 bytes remain and the read is refused.
    if (n < 1 || n > 8 || at > size || size - at < n)
        return false;
    value = 0;
    for (uint64_t i = 0; i < n; ++i)
        value = (value << 8) | data[at + i];
    // The bytes 01 02 give (1 << 8) | 2 = 258.
    return true;
}

// The reason a document holding more than kMaxHeldBytes is refused.
std::string tooMuchHeld()
{
    return "property list holds more than " + std::to_string(PropertyList::kMaxHeldBytes) + " bytes of data and text";
}

// The library unescapes an entity in a string or key by moving the rest of
// that text, so a text's entities times its length is bounded: about a second
// at most, while a megabyte of text may still hold 65,536 entities.
constexpr uint64_t kMaxEntityWork = uint64_t{1} << 36;

// The texts of an XML document, read without building its tree: the bytes of
// data and text the tree would hold (the decoded size of each data element, the
// characters of each string and key, a named entity as the one character it
// stands for; CDATA as written, comments not at all) within kMaxHeldBytes, and
// each string's and key's entities within kMaxEntityWork. XML shares nothing,
// so what the tree holds is at most the text's own size.
bool xmlTextsWithinBounds(const std::string& text, std::string& error)
{
    auto isBase64Digit = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
    };
    auto namedEntityLength = [&text](std::size_t at) -> std::size_t {
        for (std::string_view entity : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"})
            if (text.compare(at, entity.size(), entity) == 0)
                return entity.size();
        return 0;
    };
    uint64_t held = 0;
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
        std::size_t nameEnd = ++at;
        while (nameEnd < text.size() && std::isalpha(static_cast<unsigned char>(text[nameEnd])) != 0)
            ++nameEnd;
        const std::string_view name(text.data() + at, nameEnd - at);
        const bool isData = name == "data";
        if (!isData && name != "string" && name != "key")
            continue;
        const std::size_t tagEnd = text.find('>', nameEnd);
        if (tagEnd == std::string::npos)
            break;
        at = tagEnd + 1;
        if (text[tagEnd - 1] == '/')
            continue;
        // Characters of a string or key, base64 digits of data; the entities and bytes of the text.
        uint64_t characters = 0, entities = 0;
        const std::size_t start = at;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '<' && text.compare(at, 9, "<![CDATA[") == 0) {
                const std::size_t end = std::min(text.find("]]>", at + 9), text.size());
                for (std::size_t i = at + 9; i < end; ++i)
                    characters += !isData || isBase64Digit(text[i]) ? 1 : 0;
                at = end + 3;
            } else if (c == '<' && text.compare(at, 4, "<!--") == 0) {
                at = std::min(text.find("-->", at + 4), text.size()) + 3;
            } else if (c == '<') {
                break;
            } else if (c == '&') {
                // A named entity is one character; any other counts as written.
                characters += isData ? 0 : 1;
                ++entities;
                at += std::max<std::size_t>(namedEntityLength(at), 1);
            } else {
                characters += !isData || isBase64Digit(c) ? 1 : 0;
                ++at;
            }
        }
        held += isData ? characters / 4 * 3 + (characters % 4) * 3 / 4 : characters;
        if (held > PropertyList::kMaxHeldBytes) {
            error = tooMuchHeld();
            return false;
        }
        const uint64_t length = std::min(at, text.size()) - start;
        if (!isData && entities > 0 && entities > kMaxEntityWork / length) {
            error = "property list text of " + std::to_string(length) + " bytes holds more than " +
                    std::to_string(kMaxEntityWork / length) + " entity references";
            return false;
        }
    }
    return true;
}

// The size of the binary object at at, from the low bits of its marker or, when
// they are all set, from the integer object that follows; contentAt receives
// where its contents start. False when that does not lie within size.
bool binaryObjectLength(const unsigned char* data, std::size_t size, uint64_t at, uint64_t& length,
                        uint64_t& contentAt)
{
    length = data[at] & 0x0F;
    contentAt = at + 1;
    if (length != 0x0F)
        return true;
    if (contentAt >= size || (data[contentAt] >> 4) != 0x1)
        return false;
    const uint64_t lengthBytes = uint64_t{1} << (data[contentAt] & 0x0F);
    if (!readBigEndian(data, size, contentAt + 1, lengthBytes, length))
        return false;
    contentAt += 1 + lengthBytes;
    return true;
}

// The nesting and held-bytes bounds for a binary document, walked through its
// object references without recursion. The library copies an object once per
// reference to it, so the objects the walk reaches and the bytes of data and
// text they hold are counted at every reference. A document this walk cannot
// follow is no property list to it.
bool binaryWithinBounds(const unsigned char* data, std::size_t size, int limit, std::string& error)
{
    constexpr std::size_t kTrailer = 32;
    constexpr uint64_t kMaxReached = 1u << 20;
    uint64_t count = 0, top = 0, table = 0;
    if (size < 8 + kTrailer || !readBigEndian(data, size, size - 24, 8, count) ||
        !readBigEndian(data, size, size - 16, 8, top) || !readBigEndian(data, size, size - 8, 8, table)) {
        error = "not a property list";
        return false;
    }
    const uint64_t offsetSize = data[size - kTrailer + 6];
    const uint64_t refSize = data[size - kTrailer + 7];
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
        table > size || count > (size - table) / offsetSize) {
        error = "not a property list";
        return false;
    }
    struct Reached {
        uint64_t object;
        int depth;
    };
    std::vector<Reached> pending{{top, 0}};
    uint64_t reached = 1;
    uint64_t held = 0;
    while (!pending.empty()) {
        const Reached object = pending.back();
        pending.pop_back();
        uint64_t at = 0;
        if (object.object >= count || !readBigEndian(data, size, table + object.object * offsetSize, offsetSize, at) ||
            at >= size) {
            error = "not a property list";
            return false;
        }
        const unsigned kind = data[at] >> 4;
        const bool text = kind >= 0x4 && kind <= 0x7;  // data, ASCII, UTF-16 and UTF-8 text
        const bool container = kind == 0xA || kind == 0xC || kind == 0xD;  // arrays, sets and dictionaries
        if (!text && !container)
            continue;
        uint64_t entries = 0, contentAt = 0;
        if (!binaryObjectLength(data, size, at, entries, contentAt) || entries > size || contentAt > size) {
            error = "not a property list";
            return false;
        }
        if (text) {
            // UTF-16 is held as UTF-8, at most three bytes a unit.
            held += kind == 0x6 ? 3 * entries : entries;
            if (held > PropertyList::kMaxHeldBytes) {
                error = tooMuchHeld();
                return false;
            }
            continue;
        }
        if (object.depth + 1 > limit) {
            error = "property list nested deeper than " + std::to_string(limit) + " levels";
            return false;
        }
        const uint64_t refs = kind == 0xD ? 2 * entries : entries;
        if (refs > (size - contentAt) / refSize) {
            error = "not a property list";
            return false;
        }
        if (reached + refs > kMaxReached) {
            error = "property list holds more than " + std::to_string(kMaxReached) + " objects";
            return false;
        }
        reached += refs;
        for (uint64_t i = 0; i < refs; ++i) {
            uint64_t ref = 0;
            readBigEndian(data, size, contentAt + i * refSize, refSize, ref);
            pending.push_back({ref, object.depth + 1});
        }
    }
    return true;
}

}  // namespace

// None stands for a null node, as from a failed lookup; Other covers library types not listed
// here.
PlistType PlistNode::type() const
{
    if (_node == nullptr)
        return PlistType::None;
    switch (plist_get_node_type(nodeOf(_node))) {
    case PLIST_BOOLEAN: return PlistType::Bool;
    case PLIST_UINT: return PlistType::Integer;
    case PLIST_REAL: return PlistType::Real;
    case PLIST_STRING: return PlistType::String;
    case PLIST_DATA: return PlistType::Data;
    case PLIST_DATE: return PlistType::Date;
    case PLIST_ARRAY: return PlistType::Array;
    case PLIST_DICT: return PlistType::Dict;
    default: return PlistType::Other;
    }
}

std::optional<std::string> PlistNode::asString() const
{
    if (type() != PlistType::String)
        return std::nullopt;
    // The pointer form: the copying getter aborts on a string that holds a NUL byte.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(nodeOf(_node), &length);
    // The node is known to be a string, so a null pointer is reported as empty text and not as a
    // missing value.
    if (text == nullptr)
        return std::string();
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<bool> PlistNode::asBool() const
{
    if (type() != PlistType::Bool)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(nodeOf(_node), &value);
    return value != 0;
}

std::optional<int64_t> PlistNode::asInteger() const
{
    if (type() != PlistType::Integer)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(nodeOf(_node), &value);
    // The library hands integers over unsigned. A -1 stored through set goes in as 2^64 - 1 and
    // comes back here as -1; a stored value above the int64_t maximum reads as negative.
    return static_cast<int64_t>(value);
}

std::optional<double> PlistNode::asReal() const
{
    // Integers are accepted because a whole number may well be written as one. Beyond 2^53 the
    // conversion can round.
    if (type() == PlistType::Integer)
        return static_cast<double>(*asInteger());
    if (type() != PlistType::Real)
        return std::nullopt;
    double value = 0.0;
    plist_get_real_val(nodeOf(_node), &value);
    return value;
}

std::optional<std::vector<uint8_t>> PlistNode::asData() const
{
    if (type() != PlistType::Data)
        return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(nodeOf(_node), &length);
    // Data of length 0 gives an empty vector, which callers can tell from nullopt, the answer for
    // another type.
    std::vector<uint8_t> value;
    if (bytes != nullptr)
        value.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
    return value;
}

PlistNode PlistNode::get(const std::string& key) const
{
    if (!isDict(_node))
        return PlistNode();
    // A missing key comes back from the library as null, which makes a node of type None.
    return PlistNode(plist_dict_get_item(nodeOf(_node), key.c_str()));
}

std::size_t PlistNode::size() const
{
    if (isArray(_node))
        return plist_array_get_size(nodeOf(_node));
    if (isDict(_node))
        return plist_dict_get_size(nodeOf(_node));
    return 0;
}

PlistNode PlistNode::at(std::size_t index) const
{
    // The bound is checked on the full size_t, before the cast to 32 bits below could turn a huge
    // index into a small valid one.
    if (!isArray(_node) || index >= plist_array_get_size(nodeOf(_node)))
        return PlistNode();
    return PlistNode(plist_array_get_item(nodeOf(_node), static_cast<uint32_t>(index)));
}

// For a dictionary these are the values without their keys. The nodes point into the tree and are
// not copies.
std::vector<PlistNode> PlistNode::members() const
{
    std::vector<PlistNode> members;
    if (isArray(_node)) {
        for (std::size_t i = 0; i < size(); ++i)
            members.push_back(at(i));
        return members;
    }
    if (!isDict(_node))
        return members;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(nodeOf(_node), &iter);
    if (iter == nullptr)
        return members;
    for (;;) {
        // Keys are not copied out: the library aborts on a key that holds a NUL byte.
        plist_t value = nullptr;
        plist_dict_next_item(nodeOf(_node), iter, nullptr, &value);
        // A null value is how the library reports the end of the dictionary.
        if (value == nullptr)
            break;
        members.emplace_back(value);
    }
    // The iterator is a plain heap block that the caller of the library has to free.
    std::free(iter);
    return members;
}

PlistNode PlistNode::set(const std::string& key, const std::string& value)
{
    // The library takes terminated text, so the value is stored up to its first NUL byte.
    return putMember(_node, key, plist_new_string(value.c_str()));
}

PlistNode PlistNode::set(const std::string& key, const char* value)
{
    // Building a std::string from a null pointer is undefined, so null is stored as empty text.
    return set(key, std::string(value != nullptr ? value : ""));
}

PlistNode PlistNode::set(const std::string& key, int64_t value)
{
    // The cast keeps the bit pattern of a negative number, and asInteger casts it back.
    return putMember(_node, key, plist_new_uint(static_cast<uint64_t>(value)));
}

PlistNode PlistNode::setBool(const std::string& key, bool value)
{
    return putMember(_node, key, plist_new_bool(value ? 1 : 0));
}

PlistNode PlistNode::setReal(const std::string& key, double value)
{
    return putMember(_node, key, plist_new_real(value));
}

PlistNode PlistNode::setData(const std::string& key, const std::vector<uint8_t>& value)
{
    return putMember(_node, key,
                     plist_new_data(reinterpret_cast<const char*>(value.data()), value.size()));
}

// The returned node is the new, empty dictionary inside the tree, so the caller fills it in place.
PlistNode PlistNode::setDict(const std::string& key) { return putMember(_node, key, plist_new_dict()); }

PlistNode PlistNode::setArray(const std::string& key) { return putMember(_node, key, plist_new_array()); }

// As with setDict, the result is the item now in the array, ready to be filled.
PlistNode PlistNode::appendDict() { return appendItem(_node, plist_new_dict()); }

PlistNode PlistNode::append(const std::string& value) { return appendItem(_node, plist_new_string(value.c_str())); }

PlistNode PlistNode::append(int64_t value) { return appendItem(_node, plist_new_uint(static_cast<uint64_t>(value))); }

void PropertyList::Free::operator()(void* node) const
{
    // Freeing the root frees its whole tree, and PlistNodes taken from it dangle from then on.
    if (node != nullptr)
        plist_free(nodeOf(node));
}

PropertyList::~PropertyList() = default;

PropertyList PropertyList::newDict() { return PropertyList(plist_new_dict()); }

PropertyList PropertyList::newArray() { return PropertyList(plist_new_array()); }

std::optional<PropertyList> PropertyList::parse(const void* data, std::size_t size, std::string& error)
{
    if (data == nullptr || size == 0) {
        error = "empty property list";
        return std::nullopt;
    }
    if (size > std::numeric_limits<uint32_t>::max()) {
        error = "property list too large";
        return std::nullopt;
    }
    // The XML reader expects a terminated text; a copy gives it one.
    std::string bytes(static_cast<const char*>(data), size);
    plist_t root = nullptr;
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(size))) {
        if (!binaryWithinBounds(reinterpret_cast<const unsigned char*>(bytes.data()), size, kMaxNesting, error))
            return std::nullopt;
        plist_from_bin(bytes.data(), static_cast<uint32_t>(size), &root);
    } else {
        if (!xmlNestingWithin(bytes, kMaxNesting)) {
            error = "property list nested deeper than " + std::to_string(kMaxNesting) + " levels";
            return std::nullopt;
        }
        if (!xmlTextsWithinBounds(bytes, error))
            return std::nullopt;
        plist_from_xml(bytes.c_str(), static_cast<uint32_t>(size), &root);
    }
    if (root == nullptr) {
        error = "not a property list";
        return std::nullopt;
    }
    return PropertyList(root);
}

std::optional<PropertyList> PropertyList::readFile(const std::string& path, std::size_t maxBytes,
                                                   std::string& error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Tested before opening, since opening a FIFO for reading could block until a writer appears.
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a file";
        return std::nullopt;
    }
    // Refusing here avoids allocating a buffer for an oversized file.
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    // One byte more than stat saw, so a file that grew past the limit since is still refused.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // For an unchanged 100-byte file the buffer has 101 bytes and gcount is 100, so the spare byte
    // is cut off. If maxBytes is 100 and the file has grown, 101 bytes arrive and the next test
    // refuses it.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > maxBytes) {
        error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return std::nullopt;
    }
    std::optional<PropertyList> list = parse(bytes.data(), bytes.size(), error);
    // parse knows nothing of the path, so it is put in front of the message here.
    if (!list)
        error = path + ": " + error;
    return list;
}

std::string PropertyList::toXML() const
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(nodeOf(_root.get()), &xml, &length);
    if (xml == nullptr)
        return std::string();
    std::string text(xml, length);
    // The buffer belongs to the library and goes back through its own function, once its text has
    // been copied. An empty result means that writing the XML failed.
    plist_to_xml_free(xml);
    return text;
}

bool PropertyList::writeXMLFile(const std::string& path) const
{
    const std::string text = toXML();
    // Checked before fopen, whose "w" mode would already have emptied an existing file.
    if (text.empty())
        return false;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may reach the disk only then, and a full disk can show up there.
    return std::fclose(file) == 0 && written;
}

}  // namespace orvane::platform
