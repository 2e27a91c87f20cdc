// libFuzzer entry: every file the example host's check accepts must load in
// libsmf and give up all its events without an assertion or a read past it.
// smf.h takes glib.h inside its C block, so glib comes first.
#include <glib.h>
#include <smf.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "example_host/MidiFileCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (orvane::example::midiFileDamage(data, size))
        return 0;
    // A copy of its own, so a read past the file is a read past an allocation.
    std::vector<std::uint8_t> file(data, data + size);
    if (smf_t* smf = smf_load_from_memory(file.data(), static_cast<int>(file.size()))) {
        while (smf_get_next_event(smf) != nullptr) {
        }
        smf_delete(smf);
    }
    return 0;
}
