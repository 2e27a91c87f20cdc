// libFuzzer entry: every input is read as a VST scan cache, file list and filter through the
// record-file reader; each record a line yields must come back unchanged from the line it is
// written as. A broken rule stops the run with its text.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "factories/VSTScanRecords.h"

namespace {

[[noreturn]] void fail(const char* rule, const std::string& line)
{
    std::fprintf(stderr, "scan cache check failed: %s: %s\n", rule, line.c_str());
    std::abort();
}

template <class Format, class Same>
void checkRoundTrip(const orvane::scan::RecordLine& line, Same same)
{
    if (line.text.size() > orvane::scan::kMaxLineBytes)
        fail("line longer than the reader's bound", line.text);
    std::optional<typename Format::Record> record = Format::parse(line);
    if (!record)
        return;
    const std::string written = Format::format(*record);
    std::optional<typename Format::Record> back = Format::parse({written, false});
    if (!back || !same(*record, *back))
        fail("record changed by a write and a read", line.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size)
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("orvane-scan-cache-fuzz-" + std::to_string(getpid()))).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    orvane::scan::readLines(path, [](const orvane::scan::RecordLine& line) {
        if (line.overLong)
            return;
        checkRoundTrip<orvane::VSTInfoLineFormat>(line, [](const auto& a, const auto& b) { return a == b; });
        checkRoundTrip<orvane::FileListLineFormat>(line, [](const auto& a, const auto& b) { return a == b; });
        checkRoundTrip<orvane::FilterLineFormat>(line, [](const auto& a, const auto& b) { return a == b; });
    });
    return 0;
}
