#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace orvane::test
