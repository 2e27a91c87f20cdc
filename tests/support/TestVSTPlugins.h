#pragma once

#include <string>

// The project's test VST plug-in as the build leaves it (see
// tools/test_vst/TestVSTConfig.h for the file-name words that choose what a
// copy does). Test programs that use it declare orvane_uses_test_vsts().
namespace orvane::test {

enum class TestVSTEntry {
    Both,      // exports "VSTPluginMain" and "main"
    MainOnly,  // exports "main" alone, like the Debian plug-ins
    None,      // exports no entry point
};

// The built library of an entry-point variant.
std::string testVSTLibrary(TestVSTEntry entry = TestVSTEntry::Both);

// Copies the library to root/relativePath, creating the folders between;
// returns the copy's path. A copy is a file of its own, so each copy loads as
// a library of its own and reads its behaviour from its own name.
std::string installTestVST(const std::string& root, const std::string& relativePath,
                           TestVSTEntry entry = TestVSTEntry::Both);

}  // namespace orvane::test
