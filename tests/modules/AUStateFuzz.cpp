// libFuzzer entry: every input is read as an Audio Unit state block or preset
// file, XML or binary (the seeds hold both forms). A document the reader
// accepts must be a dictionary of the expected component, and its XML must
// read back to the same document. A broken rule stops the run with its text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/AUState.h"

namespace {

[[noreturn]] void fail(const char* rule)
{
    std::fprintf(stderr, "AU state check failed: %s\n", rule);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size)
{
    // 'aumu', 'PrSy', 'Orvn': the identity the seeds carry.
    const orvane::AUClassIdentity identity{0x61756D75, 0x50725379, 0x4F72766E};
    std::string error;
    const auto document = orvane::readAUState(data, size, identity, error);
    if (!document) {
        if (error.empty())
            fail("a refusal without a reason");
        return 0;
    }
    const auto again = orvane::readAUState(document->xml.data(), document->xml.size(), identity, error);
    if (!again)
        fail("accepted state does not read back");
    if (again->xml != document->xml || again->name != document->name)
        fail("state changes when read back");
    return 0;
}
