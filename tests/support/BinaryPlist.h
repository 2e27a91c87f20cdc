#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// The binary form of an XML property list, as another program may save it;
// empty when the text is no property list.
inline std::string binaryPlist(const std::string& xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &root);
    if (root == nullptr)
        return std::string();
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    std::string binary = bytes != nullptr ? std::string(bytes, length) : std::string();
    std::free(bytes);
    return binary;
}

// A binary property list written object by object, so that one object can be
// referenced any number of times and from anywhere, as a hostile writer may do
// (the library's own writer stores each value where it is used). References
// and offsets take the fewest bytes that hold them.
//
// Threads: one writer belongs to one thread.
class BinaryPlistWriter {
public:
    using Object = std::size_t;

    Object integer(uint64_t value)
    {
        std::string out(1, '\x13');
        bigEndian(out, value, 8);
        return add(std::move(out));
    }
    Object ascii(const std::string& text) { return add(marked(0x5, text.size()) + text); }
    Object data(const std::string& bytes) { return add(marked(0x4, bytes.size()) + bytes); }
    // Members are objects added before or after; they are resolved when the document is written.
    Object array(const std::vector<Object>& members) { return container(0xA, members, {}); }
    Object dict(const std::vector<std::pair<Object, Object>>& members)
    {
        std::vector<Object> keys, values;
        for (const auto& [key, value] : members) {
            keys.push_back(key);
            values.push_back(value);
        }
        return container(0xD, keys, values);
    }

    // The document with top as its root.
    std::string document(Object top) const
    {
        const int refBytes = bytesFor(_objects.size());
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const Pending& object : _objects) {
            offsets.push_back(out.size());
            out += object.head;
            for (Object ref : object.refs)
                bigEndian(out, ref, refBytes);
        }
        const uint64_t table = out.size();
        const int offsetBytes = bytesFor(table);
        for (uint64_t offset : offsets)
            bigEndian(out, offset, offsetBytes);
        out += std::string(6, '\0');
        out += static_cast<char>(offsetBytes);
        out += static_cast<char>(refBytes);
        bigEndian(out, _objects.size(), 8);
        bigEndian(out, top, 8);
        bigEndian(out, table, 8);
        return out;
    }

private:
    struct Pending {
        std::string head;          // marker, length and any contents
        std::vector<Object> refs;  // the references that follow
    };

    static void bigEndian(std::string& out, uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    static int bytesFor(uint64_t value) { return value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x100000000 ? 4 : 8; }
    // A marker with its length: in its low bits, or as the integer object that follows.
    static std::string marked(unsigned kind, std::size_t length)
    {
        if (length < 0xF)
            return std::string(1, static_cast<char>((kind << 4) | length));
        std::string out(1, static_cast<char>((kind << 4) | 0xF));
        out += '\x13';
        bigEndian(out, length, 8);
        return out;
    }
    Object container(unsigned kind, const std::vector<Object>& first, const std::vector<Object>& second)
    {
        Pending object{marked(kind, first.size()), first};
        object.refs.insert(object.refs.end(), second.begin(), second.end());
        _objects.push_back(std::move(object));
        return _objects.size() - 1;
    }
    Object add(std::string head)
    {
        _objects.push_back({std::move(head), {}});
        return _objects.size() - 1;
    }

    std::vector<Pending> _objects;
};

// The binary form of an XML dictionary of integers, strings and data with one
// member more: key holds rows references to one array of columns references to
// one data object of objectBytes bytes. The file stores that object once; a
// reader that copies what is shared holds it rows x columns times. Empty when
// the text is no such dictionary.
inline std::string binaryPlistSharingData(const std::string& xmlDict, const std::string& key, std::size_t rows,
                                          std::size_t columns, std::size_t objectBytes)
{
    plist_t root = nullptr;
    plist_from_xml(xmlDict.c_str(), static_cast<uint32_t>(xmlDict.size()), &root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return std::string();
    }
    BinaryPlistWriter writer;
    std::vector<std::pair<BinaryPlistWriter::Object, BinaryPlistWriter::Object>> members;
    bool usable = true;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char* name = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iter, &name, &value);
        if (value == nullptr)
            break;
        uint64_t number = 0, length = 0;
        const char* bytes = nullptr;
        switch (plist_get_node_type(value)) {
        case PLIST_UINT:
            plist_get_uint_val(value, &number);
            members.emplace_back(writer.ascii(name), writer.integer(number));
            break;
        case PLIST_STRING:
            bytes = plist_get_string_ptr(value, &length);
            members.emplace_back(writer.ascii(name), writer.ascii(std::string(bytes, length)));
            break;
        case PLIST_DATA:
            bytes = plist_get_data_ptr(value, &length);
            members.emplace_back(writer.ascii(name), writer.data(std::string(bytes, length)));
            break;
        default: usable = false;
        }
        std::free(name);
    }
    std::free(iter);
    plist_free(root);
    if (!usable)
        return std::string();
    const auto shared = writer.data(std::string(objectBytes, 'x'));
    const auto row = writer.array(std::vector<BinaryPlistWriter::Object>(columns, shared));
    members.emplace_back(writer.ascii(key), writer.array(std::vector<BinaryPlistWriter::Object>(rows, row)));
    return writer.document(writer.dict(members));
}

}  // namespace orvane::test
