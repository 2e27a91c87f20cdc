// Loads a bank written by another engine process into a fresh Kars and prints
// the plug-in's parameter values, one a line. Run by VSTStateOpcodesTest with
// the folders and VST_PATH of the test in its environment.
//
//   vst_state_reader_child BANK_FILE
// Exit codes: 0 loaded and printed, 2 set-up failed, 3 the bank was refused.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestHost.h"

using orvane::test::TestHost;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> bank((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TestHost host;
    if (bank.empty() || host.call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1) != 0 || host.initialize() != 0)
        return 2;
    std::vector<OVPluginRecord> records(16);
    int count = 0;
    if (host.call(kOV_Engine_VST_List, records.data(), &count, 16) != 0)
        return 2;
    for (int i = 0; i < count; ++i) {
        if (std::string(records[static_cast<size_t>(i)].name) != "Kars")
            continue;
        OVPluginUniqueID id{records[static_cast<size_t>(i)].idA, records[static_cast<size_t>(i)].idB};
        if (host.call(kOV_Engine_Instrument_Add, &id, nullptr, 0) != 0)
            return 2;
        if (host.call(kOV_Engine_Instrument_Chunk_Load, bank.data(), nullptr, 0, 0, static_cast<int>(bank.size())) != 0) {
            std::fprintf(stderr, "%s\n", host.lastError().c_str());
            return 3;
        }
        int parameters = 0;
        host.call(kOV_Engine_Instrument_Parameter_List, nullptr, &parameters, 0);
        for (int p = 0; p < parameters; ++p) {
            float value = -1.0f;
            host.call(kOV_Engine_Instrument_Parameter_Value_Get, &value, nullptr, 0, p);
            std::printf("%.9g\n", static_cast<double>(value));
        }
        return 0;
    }
    return 2;
}
