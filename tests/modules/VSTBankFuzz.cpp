// libFuzzer entry: every input goes through the bank image checks; a broken
// rule stops the run with its text.
#include <cstdio>
#include <cstdlib>

#include "modules/VSTBankImageCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string broken = orvane::test::checkBankImage(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "bank image check failed: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
