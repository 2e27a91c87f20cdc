#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Property lists over libplist: XML and binary documents are read, XML is
// written. A PropertyList owns one document; a PlistNode is a view of one of
// its nodes, valid while the document lives and the node is not replaced.
// Every accessor checks the node's type, so a document of the wrong shape
// reads as absent values, never as a crash.
//
// Threads: a document and its nodes belong to the thread that uses them; two
// documents may be used on two threads at once.
namespace orvane::platform {

enum class PlistType { None, Bool, Integer, Real, String, Data, Date, Array, Dict, Other };

class PlistNode {
public:
    PlistNode() = default;
    explicit PlistNode(void* node) : _node(node) {}

    explicit operator bool() const { return _node != nullptr; }
    PlistType type() const;

    // The value when the node has that type.
    std::optional<std::string> asString() const;
    std::optional<bool> asBool() const;
    // Integers are 64-bit; one written as negative reads back as negative.
    std::optional<int64_t> asInteger() const;
    // A real, or an integer as a real.
    std::optional<double> asReal() const;
    std::optional<std::vector<uint8_t>> asData() const;

    // Dictionary member by key; a null node when absent or not a dictionary.
    PlistNode get(const std::string& key) const;
    // The number of members of an array or dictionary, else 0.
    std::size_t size() const;
    // Array member by index; a null node when out of range or not an array.
    PlistNode at(std::size_t index) const;
    // The members of an array or dictionary in document order.
    std::vector<PlistNode> members() const;

    // Building: each replaces the dictionary member of that key (or, for
    // append, adds to an array) and returns the new node; a null node when this
    // node is not of the right kind.
    PlistNode set(const std::string& key, const std::string& value);
    PlistNode set(const std::string& key, const char* value);
    PlistNode set(const std::string& key, int64_t value);
    PlistNode setBool(const std::string& key, bool value);
    PlistNode setReal(const std::string& key, double value);
    PlistNode setData(const std::string& key, const std::vector<uint8_t>& value);
    PlistNode setDict(const std::string& key);
    PlistNode setArray(const std::string& key);
    PlistNode appendDict();
    PlistNode append(const std::string& value);
    PlistNode append(int64_t value);

    void* raw() const { return _node; }

private:
    void* _node = nullptr;
};

class PropertyList {
public:
    // An empty dictionary or array, for writing.
    static PropertyList newDict();
    static PropertyList newArray();

    // Arrays and dictionaries nest at most this deep in a document read.
    static constexpr int kMaxNesting = 128;
    // The bytes of data, strings and keys the tree of a document read may hold,
    // counted before the tree is built and as the library builds it: an object
    // a binary document shares counts at every reference, text as UTF-8. Four
    // times the largest preset file the engine reads (16 MiB), so a real state
    // has room to spare while a small file that would expand to gigabytes is
    // refused.
    static constexpr std::size_t kMaxHeldBytes = 64u << 20;

    // A document from XML or binary bytes; nullopt with the reason in error
    // when the bytes are no property list, nest too deep or hold too much.
    static std::optional<PropertyList> parse(const void* data, std::size_t size, std::string& error);
    // The same from a file of at most maxBytes bytes.
    static std::optional<PropertyList> readFile(const std::string& path, std::size_t maxBytes,
                                                std::string& error);

    PropertyList(PropertyList&&) noexcept = default;
    PropertyList& operator=(PropertyList&&) noexcept = default;
    ~PropertyList();

    PlistNode root() const { return PlistNode(_root.get()); }

    // The document as XML text.
    std::string toXML() const;
    // Writes the XML text to path, replacing it; false when it cannot be written.
    bool writeXMLFile(const std::string& path) const;

private:
    struct Free {
        void operator()(void* node) const;
    };
    explicit PropertyList(void* root) : _root(root) {}

    std::unique_ptr<void, Free> _root;
};

}  // namespace orvane::platform
