/*
 * Loads one input twice: first over a bank that already holds a small image, to see what a refusal
 * does to it, then into a fresh bank whose size, bytes and accessors are checked. An accepted
 * image is then edited, written out and loaded once more. Whole images are compared through
 * exchanged(), so a difference in a single byte counts. The first failing step returns its text
 * and ends the run.
 */
#include "modules/VSTBankImageCheck.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "modules/VSTBank.h"

namespace orvane::test {
namespace {

std::vector<unsigned char> exchanged(const VSTBank& bank)
{
    // The caller owns the array it gets back, so the unique_ptr takes it before the copy, which
    // may throw. A failed save and an empty image both give an empty vector.
    unsigned char* out = nullptr;
    int length = 0;
    if (!bank.saveBankToChar(out, length))
        return {};
    std::unique_ptr<unsigned char[]> owned(out);
    return std::vector<unsigned char>(out, out + length);
}

// Indexes at and around the edges of a range of count entries.
std::vector<int> edges(int count)
{
    std::vector<int> at = {-1, 0, 1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    // The sum runs in long long because count - 1 would overflow for the lowest int. A count of 4
    // adds 3, the last valid index, and 4, the first one outside.
    for (long long e : {static_cast<long long>(count) - 1, static_cast<long long>(count)})
        if (e >= std::numeric_limits<int>::min() && e <= std::numeric_limits<int>::max())
            at.push_back(static_cast<int>(e));
    return at;
}

// Reads every accessor with indexes at and around the edges of each range.
void touchAccessors(VSTBank& bank)
{
    // The volatile sink keeps the compiler from dropping the reads, which are the point of this
    // function.
    volatile float sink = 0.0f;
    for (int p : edges(bank.getNumPrograms())) {
        const unsigned char* program = bank.getProgram(p);
        if (program)
            sink = sink + static_cast<float>(program[0]);
        sink = sink + static_cast<float>(bank.getProgramName(p).size());
        for (int i : edges(bank.getNumParams()))
            sink = sink + bank.getProgParm(p, i);
    }
    for (int i : edges(bank.getNumPresetParams()))
        sink = sink + bank.getProgPresetParm(i);
    if (const unsigned char* chunk = bank.getChunk(); chunk && bank.getChunkSize() > 0)
        sink = sink + static_cast<float>(chunk[bank.getChunkSize() - 1]);
    if (const unsigned char* chunk = bank.getChunkPreset(); chunk && bank.getChunkPresetSize() > 0)
        sink = sink + static_cast<float>(chunk[bank.getChunkPresetSize() - 1]);
    sink = sink + static_cast<float>(bank.getProgramPresetName().size() + bank.getChunkPresetName().size());
    sink = sink + static_cast<float>(bank.getVersion()) + static_cast<float>(bank.getFxID()) +
           static_cast<float>(bank.getFxVersion());
}

}  // namespace

std::string checkBankImage(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    const int length = static_cast<int>(size);

    // A refused image must leave the one held before exactly as it was.
    VSTBank held;
    // Values go into the last program and its last parameter, so the image compared later is not
    // all defaults.
    held.setSize(2, 3, false);
    held.setProgParm(1, 2, 0.25f);
    held.setProgramName(1, "held");
    const std::vector<unsigned char> before = exchanged(held);
    if (!held.loadBank(data, length)) {
        if (exchanged(held) != before)
            return "a refused image changed the held one";
        return {};
    }

    VSTBank bank;
    if (!bank.loadBank(data, length))
        return "an image accepted once was refused the second time";
    if (bank.size() != length)
        return "the held size differs from the input's";
    if (exchanged(bank) != std::vector<unsigned char>(data, data + size))
        return "the exchanged form differs from the bytes read";
    touchAccessors(bank);

    // Writing through the setters keeps the image readable and well formed.
    bank.setFxID(0x12345678);
    bank.setProgramPresetName("a name longer than the twenty-seven bytes kept");
    if (bank.getProgramPresetName().size() > 27)
        return "a set name kept more than 27 characters";
    // The results are ignored, since an accepted image may have no program or parameter 0.
    bank.setProgParm(0, 0, 1.0f);
    bank.setProgPresetParm(0, 1.0f);
    const std::vector<unsigned char> rewritten = exchanged(bank);
    VSTBank again;
    if (!again.loadBank(rewritten.data(), static_cast<int>(rewritten.size())))
        return "an image written after edits was refused";
    if (again.getFxID() != 0x12345678)
        return "the edited fxID did not survive the exchanged form";
    return {};
}

}  // namespace orvane::test
