// libFuzzer entry: every input is read as an AU scan cache and filter through the record-file
// reader, each record coming back unchanged from the line it is written as, and as a component
// manifest (XML or binary property list). A broken rule stops the run with its text.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "factories/AUFactory.h"
#include "platform/audiounit/ComponentManifest.h"
#include "platform/plist/PropertyList.h"

namespace {

[[noreturn]] void fail(const char* rule, const std::string& line)
{
    std::fprintf(stderr, "AU scan file check failed: %s: %s\n", rule, line.c_str());
    std::abort();
}

template <class Format>
void checkRoundTrip(const orvane::scan::RecordLine& line)
{
    auto record = Format::parse(line);
    if (!record)
        return;
    auto back = Format::parse({Format::format(*record), false});
    if (!back || !(*back == *record))
        fail("record changed by a write and a read", line.text);
}

// Visits every node, as a reader of an unknown document would.
std::size_t walk(const orvane::platform::PlistNode& node, int depth)
{
    if (depth > 64)
        return 0;
    std::size_t count = 1;
    for (const orvane::platform::PlistNode& member : node.members())
        count += walk(member, depth + 1);
    node.asString();
    node.asData();
    node.asInteger();
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size)
{
    static const std::string root =
        (std::filesystem::temp_directory_path() / ("orvane-au-fuzz-" + std::to_string(getpid()))).string();
    static const std::string bundle = root + "/Fuzz.component";
    static const bool made = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        return std::filesystem::create_directories(bundle + "/Contents");
    }();
    (void)made;
    const std::string manifest = bundle + "/Contents/Info.plist";
    std::FILE* file = std::fopen(manifest.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    orvane::scan::readLines(manifest, [](const orvane::scan::RecordLine& line) {
        if (line.overLong)
            return;
        checkRoundTrip<orvane::AUFactory::CacheFormat>(line);
        checkRoundTrip<orvane::AUFactory::FilterFormat>(line);
    });

    std::string error;
    if (auto list = orvane::platform::PropertyList::parse(data, size, error)) {
        walk(list->root(), 0);
        list->toXML();
    }
    std::vector<orvane::platform::ComponentEntry> entries;
    std::vector<std::string> skipped;
    if (orvane::platform::readComponentManifest(bundle, entries, error, skipped) &&
        entries.size() > orvane::platform::kMaxManifestComponents)
        fail("more components than the limit", std::to_string(entries.size()));
    return 0;
}
