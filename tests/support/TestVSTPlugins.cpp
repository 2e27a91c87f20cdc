/*
 * Maps an entry-point variant to its built library and copies that library to a path the test
 * chooses.
 */
#include "support/TestVSTPlugins.h"

#include <filesystem>

namespace orvane::test {

std::string testVSTLibrary(TestVSTEntry entry)
{
    const std::string dir = ORVANE_TEST_VST_DIR;
    switch (entry) {
    case TestVSTEntry::MainOnly:
        return dir + "/TestVSTMainOnly.so";
    case TestVSTEntry::None:
        return dir + "/TestVSTNoEntry.so";
    case TestVSTEntry::Both:
        break;
    }
    return dir + "/TestVST.so";
}

std::string installTestVST(const std::string& root, const std::string& relativePath, TestVSTEntry entry)
{
    const std::filesystem::path target = std::filesystem::path(root) / relativePath;
    // copy_file creates no folders, so the parents must exist first.
    std::filesystem::create_directories(target.parent_path());
    // Without overwrite_existing, installing a second time at the same path would throw.
    std::filesystem::copy_file(testVSTLibrary(entry), target, std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

}  // namespace orvane::test
