// Runs a fuzz target's entry over every file of the seed folders it is given,
// as a test of the normal build: a broken rule aborts the run, and the test
// fails. The entry runs in a child whose TMPDIR is a scratch folder of its own;
// the parent removes that folder however the child ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size);

namespace {

// The number of seeds run, or -1 when a folder has none.
int runSeeds(int folders, char** paths)
{
    int run = 0;
    for (int i = 0; i < folders; ++i) {
        std::vector<std::filesystem::path> seeds;
        for (const auto& entry : std::filesystem::directory_iterator(paths[i]))
            if (entry.is_regular_file())
                seeds.push_back(entry.path());
        if (seeds.empty())
            return -1;
        for (const auto& seed : seeds) {
            std::ifstream in(seed, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            std::printf("%s\n", seed.c_str());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            ++run;
        }
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s seed-folder...\n", argv[0]);
        return 2;
    }
    std::string scratch = (std::filesystem::temp_directory_path() / "orvane-fuzz-seeds-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TMPDIR", scratch.c_str(), 1);
        const int run = runSeeds(argc - 1, argv + 1);
        std::printf("%d seeds run\n", run);
        std::exit(run > 0 ? 0 : 1);
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
