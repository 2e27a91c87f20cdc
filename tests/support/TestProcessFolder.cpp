// Linked into every test program: before main it makes the program's own folder in $TMPDIR (or
// /tmp) and names it as TMPDIR, with HOME and the XDG folders inside it, for the program and every
// process it starts; when the program ends it removes the folder with whatever is left in it. So
// a scratch folder that could not go when its test ended (a child process that ended without its
// clean-up, a plug-in hanging on a thread) and what plug-ins write to their home go with the
// program that made them. A test program started by another (a test that runs its own program
// again) lives in its parent's folders and environment.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/ScopedHome.h"

namespace orvane::test {
namespace {

// Names the folder of the test program that owns it, for the programs it starts.
constexpr const char* kOwnerVariable = "ORVANE_TEST_PROCESS_FOLDER";

class TestProcessFolder {
public:
    TestProcessFolder() : _owner(getpid())
    {
        if (std::getenv(kOwnerVariable) != nullptr)
            return;
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/orvane-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror(("no test folder " + pattern).c_str());
            std::abort();
        }
        _root = pattern;
        setenv(kOwnerVariable, _root.c_str(), 1);
        setenv("TMPDIR", _root.c_str(), 1);
        for (const auto& [variable, folder] : makeHomeFolders(_root))
            setenv(variable, folder.c_str(), 1);
    }

    // A forked child that exits normally leaves the folder to the program that made it.
    ~TestProcessFolder()
    {
        if (_root.empty() || getpid() != _owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }

    TestProcessFolder(const TestProcessFolder&) = delete;
    TestProcessFolder& operator=(const TestProcessFolder&) = delete;

private:
    const pid_t _owner;
    std::string _root;
};

const TestProcessFolder processFolder;

}  // namespace
}  // namespace orvane::test
