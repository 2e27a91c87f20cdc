// Benchmark of the VST scan over the Debian plug-ins installed in /usr/lib/vst (or VST_PATH):
// a scan from an empty cache folder, then a scan that finds every cache line valid, each in a
// process of its own (plug-in code stays loaded for a process's life, so a second full scan in
// one process would not load anything). Prints the median of each over the rounds, the ratio,
// and what the cached scan probed and mapped (it must be nothing).
//
// Usage: orvane_bench_scan [rounds]   (default 5)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrvaneEngineManager.h"
#include "factories/VSTFactory.h"
#include "support/ScopedLog.h"

using namespace orvane;

namespace {

int g_progressEvents = 0;

int countProgress(int code, void*, void*, int, int, int, float, void*)
{
    if (code == kOV_Host_PluginScan_Progress)
        ++g_progressEvents;
    return 0;
}

// What one scan in a child process reports back.
struct ScanResult {
    double seconds = 0.0;
    int probed = 0;
    int records = 0;
    int mapped = 0;  // scanned bundles mapped into the child after the scan
};

ScanResult scanInChild(const std::string& engineFolder)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        std::exit(2);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        EngineManager* engine = EngineManager::getInstance();
        engine->opcode(kOV_Engine_UserFolder_Set, const_cast<char*>(engineFolder.c_str()), nullptr, 0, 0, 0, 0);
        engine->setHostCallback(&countProgress, nullptr);
        const auto start = std::chrono::steady_clock::now();
        VSTFactory factory(false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::stringstream maps;
        maps << std::ifstream("/proc/self/maps").rdbuf();
        int mapped = 0;
        for (const auto& [path, info] : factory.fileList())
            mapped += maps.str().find(path) != std::string::npos ? 1 : 0;
        char line[128];
        const int length = std::snprintf(line, sizeof line, "%.9f %d %zu %d", seconds, g_progressEvents,
                                         factory.vstInfos().size(), mapped);
        if (write(pipeEnds[1], line, static_cast<size_t>(length)) != length)
            _exit(3);
        _exit(0);
    }
    close(pipeEnds[1]);
    char line[128] = {};
    const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ScanResult result;
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line, "%lf %d %d %d", &result.seconds, &result.probed, &result.records, &result.mapped) != 4) {
        std::fprintf(stderr, "a scanning child failed\n");
        std::exit(1);
    }
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (std::getenv("VST_PATH") == nullptr)
        setenv("VST_PATH", "/usr/lib/vst", 1);
    test::ScratchDir folder;

    std::vector<double> full, cached;
    ScanResult lastFull, lastCached;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove_all(entry.path());
        lastFull = scanInChild(folder.path());
        lastCached = scanInChild(folder.path());
        full.push_back(lastFull.seconds);
        cached.push_back(lastCached.seconds);
    }
    const double fullMedian = median(full);
    const double cachedMedian = median(cached);
    std::printf("VST scan of %s, %d rounds, each scan in a process of its own\n", std::getenv("VST_PATH"), rounds);
    std::printf("  full scan (empty cache): %9.3f ms median, %d candidates probed, %d records\n", fullMedian * 1e3,
                lastFull.probed, lastFull.records);
    std::printf("  cached scan:             %9.3f ms median, %d probed, %d records, %d plug-ins mapped\n",
                cachedMedian * 1e3, lastCached.probed, lastCached.records, lastCached.mapped);
    std::printf("  cached / full:           %9.2f %%\n", 100.0 * cachedMedian / fullMedian);
    return lastCached.probed == 0 && lastCached.mapped == 0 && lastCached.records == lastFull.records ? 0 : 1;
}
