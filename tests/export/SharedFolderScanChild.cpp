// One host of several that start together on one engine folder. Run by AUScanOpcodesTest with the
// plug-in and component folders of the test in its environment.
//
//   shared_folder_scan_child ENGINE_FOLDER SYNC_FOLDER
// Loads the engine, leaves SYNC_FOLDER/ready.<pid>, waits for SYNC_FOLDER/go, then initialises
// with VST support on ENGINE_FOLDER and prints "plugin <api> <idA> <idB> <name>" for each entry
// of the plug-in list and "probed <n>", the progress reports of its scans.
// Exit codes: 0 listed, 2 set-up failed, 3 the go file never came.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestHost.h"

using orvane::test::TestHost;

namespace {

bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string folder = argv[1];
    const std::string sync = argv[2];
    TestHost host;
    std::ofstream(sync + "/ready." + std::to_string(getpid())).close();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!exists(sync + "/go")) {
        if (std::chrono::steady_clock::now() > end)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (host.call(kOV_Engine_UserFolder_Set, const_cast<char*>(folder.c_str())) != 0 ||
        host.call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1) != 0 || host.initialize() != 0)
        return 2;
    int count = 0;
    if (host.call(kOV_Engine_Plugins_List, nullptr, &count) != 0)
        return 2;
    std::vector<OVPluginRecord> records(static_cast<std::size_t>(count) + 1);
    if (host.call(kOV_Engine_Plugins_List, records.data(), &count, count + 1) != 0)
        return 2;
    for (int i = 0; i < count; ++i) {
        const OVPluginRecord& record = records[static_cast<std::size_t>(i)];
        std::printf("plugin %d %d %d %s\n", int{record.api}, int{record.idA}, int{record.idB}, record.name);
    }
    std::printf("probed %zu\n", host.callbacksWithCode(kOV_Host_PluginScan_Progress).size());
    return 0;
}
