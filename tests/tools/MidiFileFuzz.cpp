// libFuzzer entry: every file the example host's check accepts must load in
// libsmf whole and give up all its events without an assertion, a read past
// it or a message: a warning or critical of libsmf's (a track it truncates, a
// tempo it ignores) aborts with that message.
// smf.h takes glib.h inside its C block, so glib comes first.
#include <glib.h>
#include <smf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "example_host/MidiFileCheck.h"

namespace {

constexpr GLogLevelFlags kFindings =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);

void abortOnFinding(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if ((level & kFindings) == 0)
        return;
    std::fprintf(stderr, "%s on a file the check accepts: %s\n", domain != nullptr ? domain : "a GLib message",
                 message != nullptr ? message : "");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool strict = (g_log_set_default_handler(&abortOnFinding, nullptr), true);
    (void)strict;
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
