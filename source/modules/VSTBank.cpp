/*
 * Builds, accepts, edits and writes out preset images held as one block of bytes. setSize creates
 * an image, while loadBank copies one in, converts its words to host order and checks it; both
 * pass it to hold only once it is complete, so a failure keeps the previous image. Accessors then
 * find their bytes by offset from the start of that block. exchangedForm converts a copy back to
 * big-endian for the save methods, leaving the held image unchanged.
 */
#include "modules/VSTBank.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace orvane {
namespace {

// Sizes are held in an int32_t and stored in signed 32-bit words, so no image may be longer than
// this.
constexpr std::int64_t kMaxImage = std::numeric_limits<std::int32_t>::max();

// Copies the bytes instead of casting the pointer, which works at any alignment. The caller must
// have checked that offset + 4 lies inside the image.
std::int32_t readWord(const unsigned char* image, std::int64_t offset)
{
    std::int32_t value;
    std::memcpy(&value, image + offset, sizeof value);
    return value;
}

void writeWord(unsigned char* image, std::int64_t offset, std::int32_t value)
{
    std::memcpy(image + offset, &value, sizeof value);
}

void swapWordAt(unsigned char* image, std::int64_t offset, bool swap)
{
    if (!swap)
        return;
    std::int32_t value = readWord(image, offset);
    VSTBank::swapBytes(value);
    writeWord(image, offset, value);
}

void swapWordsAt(unsigned char* image, std::int64_t offset, std::int64_t count, bool swap)
{
    for (std::int64_t i = 0; i < count; ++i)
        swapWordAt(image, offset + 4 * i, swap);
}

std::int64_t programBytes(std::int64_t numParams)
{
    return VSTBank::kProgramHeaderSize + 4 * numParams;
}

std::unique_ptr<unsigned char[]> allocateZeroed(std::int64_t size)
{
    // The trailing () zeroes the array, so ids, names and parameters not set later read as 0;
    // nothrow turns a failed allocation into null.
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]());
}

// Checks a big-endian image and turns its words to host order in place; false
// when any count or size reaches past the image.
bool acceptExchanged(unsigned char* image, std::int64_t length, bool swap)
{
    if (length < VSTBank::kHeaderSize)
        return false;
    // Words are converted before they are read, since magics and counts can only be compared in
    // host order. A refusal can leave the image partly converted, so the caller passes a private
    // copy.
    swapWordsAt(image, 0, 7, swap);
    if (readWord(image, 0) != VSTBank::kChunkMagic || readWord(image, 12) > 1)
        return false;
    switch (readWord(image, 8)) {
    case VSTBank::kProgramMagic: {
        const std::int64_t numParams = readWord(image, 24);
        if (length < VSTBank::kProgramHeaderSize || numParams < 0 || length < programBytes(numParams))
            return false;
        swapWordsAt(image, VSTBank::kProgramHeaderSize, numParams, swap);
        return true;
    }
    case VSTBank::kProgramChunkMagic:
    case VSTBank::kBankChunkMagic: {
        const bool program = readWord(image, 8) == VSTBank::kProgramChunkMagic;
        const std::int64_t data = program ? VSTBank::kProgramChunkOffset : VSTBank::kBankChunkOffset;
        // The chunk's size is the last word before its data, at 56 for a program and 156 for a
        // bank; this check makes it readable before it is swapped.
        if (length < data)
            return false;
        swapWordAt(image, data - 4, swap);
        const std::int64_t chunkSize = readWord(image, data - 4);
        return chunkSize >= 0 && data + chunkSize <= length;
    }
    case VSTBank::kBankMagic: {
        const std::int64_t numPrograms = readWord(image, 24);
        if (length < VSTBank::kBankHeaderSize || numPrograms < 0)
            return false;
        std::int64_t offset = VSTBank::kBankHeaderSize;
        for (std::int64_t p = 0; p < numPrograms; ++p) {
            // Programs may differ in length, so each header must fit before its own count is read
            // and gives the step to the next. A huge numPrograms ends here too, as each program
            // uses at least 56 bytes.
            if (offset + VSTBank::kProgramHeaderSize > length)
                return false;
            swapWordsAt(image, offset, 7, swap);
            if (readWord(image, offset) != VSTBank::kChunkMagic ||
                readWord(image, offset + 8) != VSTBank::kProgramMagic)
                return false;
            const std::int64_t numParams = readWord(image, offset + 24);
            if (numParams < 0 || offset + programBytes(numParams) > length)
                return false;
            swapWordsAt(image, offset + VSTBank::kProgramHeaderSize, numParams, swap);
            offset += programBytes(numParams);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

VSTBank::VSTBank()
{
    init();
}

VSTBank::VSTBank(const std::string& path)
{
    init();
    // The result is dropped: if the load fails, the object is empty and isLoaded returns false.
    loadBank(path);
}

VSTBank::VSTBank(int numPrograms, int numParams)
{
    init();
    setSize(numPrograms, numParams, false);
}

VSTBank::VSTBank(int chunkSize)
{
    init();
    setSize(chunkSize, false);
}

VSTBank::~VSTBank() = default;

void VSTBank::init()
{
    static const char szChnk[] = "CcnK";
    static const std::int32_t lChnk = kChunkMagic;
    // The text's bytes are in big-endian order. A little-endian host stores kChunkMagic as 4B 6E
    // 63 43, which differs from 43 63 6E 4B, so words need swapping.
    _swap = std::memcmp(szChnk, &lChnk, 4) != 0;
    unload();
}

void VSTBank::unload()
{
    _image.reset();
    _size = 0;
    _chunk = false;
}

// Takes ownership and frees the previous image. Callers have already limited size to kMaxImage, so
// the narrowing keeps its value.
void VSTBank::hold(std::unique_ptr<unsigned char[]> image, std::int64_t size, bool chunk)
{
    _image = std::move(image);
    _size = static_cast<std::int32_t>(size);
    _chunk = chunk;
}

template <typename F>
void VSTBank::forEachProgram(F&& f) const
{
    if (!holds(kBankMagic))
        return;
    std::int64_t offset = kBankHeaderSize;
    for (int p = 0; p < word(24) && offset + kProgramHeaderSize <= _size; ++p) {
        if (!f(offset))
            return;
        // Steps by the count as stored, which setSize or acceptExchanged has shown to fit, so f
        // must not change the word at 24 of a program.
        offset += programBytes(word(offset + 24));
    }
}

bool VSTBank::setSize(int numPrograms, int numParams, bool isProgram)
{
    if (numPrograms < 0 || numParams < 0)
        return false;
    const std::int64_t program = programBytes(numParams);
    // Counts are checked before they multiply, so no product can overflow.
    if (program > kMaxImage || (!isProgram && numPrograms > (kMaxImage - kBankHeaderSize) / program))
        return false;
    // Two programs of 3 parameters take 156 + 2 × 68 = 292 bytes; the bank's size word then holds
    // 284 and each program's 60, as neither counts its first 8 bytes.
    const std::int64_t size = isProgram ? program : kBankHeaderSize + numPrograms * program;
    if (size > kMaxImage)
        return false;
    auto image = allocateZeroed(size);
    if (!image)
        return false;
    auto fillProgram = [&](std::int64_t offset) {
        writeWord(image.get(), offset, kChunkMagic);
        writeWord(image.get(), offset + 4, static_cast<std::int32_t>(program - 8));
        writeWord(image.get(), offset + 8, kProgramMagic);
        writeWord(image.get(), offset + 12, 1);
        writeWord(image.get(), offset + 24, numParams);
    };
    if (isProgram) {
        fillProgram(0);
    } else {
        writeWord(image.get(), 0, kChunkMagic);
        writeWord(image.get(), 4, static_cast<std::int32_t>(size - 8));
        writeWord(image.get(), 8, kBankMagic);
        writeWord(image.get(), 12, 1);
        writeWord(image.get(), 24, numPrograms);
        for (std::int64_t p = 0; p < numPrograms; ++p)
            fillProgram(kBankHeaderSize + p * program);
    }
    hold(std::move(image), size, false);
    return true;
}

bool VSTBank::setSize(int chunkSize, bool isProgram)
{
    if (chunkSize < 0)
        return false;
    const std::int64_t data = isProgram ? kProgramChunkOffset : kBankChunkOffset;
    // A program chunk of 100 bytes makes an image of 60 + 100 = 160 bytes, with 152 in the size
    // word at 4 and 100 in the word at 56.
    const std::int64_t size = data + chunkSize;
    if (size > kMaxImage)
        return false;
    auto image = allocateZeroed(size);
    if (!image)
        return false;
    writeWord(image.get(), 0, kChunkMagic);
    writeWord(image.get(), 4, static_cast<std::int32_t>(size - 8));
    writeWord(image.get(), 8, isProgram ? kProgramChunkMagic : kBankChunkMagic);
    writeWord(image.get(), 12, 1);
    writeWord(image.get(), 24, 1);
    writeWord(image.get(), data - 4, chunkSize);
    hold(std::move(image), size, true);
    return true;
}

bool VSTBank::loadBank(unsigned char const* data, int length)
{
    if (!data || length < kHeaderSize)
        return false;
    auto copy = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<std::size_t>(length)]);
    if (!copy)
        return false;
    std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
    if (!acceptExchanged(copy.get(), length, _swap))
        return false;
    const std::int32_t magic = readWord(copy.get(), 8);
    // The whole length is kept, bytes after the last parameter or chunk included, so saving
    // returns them too.
    hold(std::move(copy), length, magic == kProgramChunkMagic || magic == kBankChunkMagic);
    return true;
}

bool VSTBank::loadBank(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool accepted = false;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long length = std::ftell(file);
        // ftell returns -1 on failure, which the lower bound refuses; the upper bound makes the
        // cast to int below exact.
        if (length >= kHeaderSize && length <= kMaxImage && std::fseek(file, 0, SEEK_SET) == 0) {
            auto data = std::unique_ptr<unsigned char[]>(
                new (std::nothrow) unsigned char[static_cast<std::size_t>(length)]);
            if (data && std::fread(data.get(), 1, static_cast<std::size_t>(length), file) ==
                            static_cast<std::size_t>(length))
                accepted = loadBank(data.get(), static_cast<int>(length));
        }
    }
    std::fclose(file);
    return accepted;
}

std::unique_ptr<unsigned char[]> VSTBank::exchangedForm() const
{
    if (!_image)
        return nullptr;
    auto out = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[static_cast<std::size_t>(_size)]);
    if (!out)
        return nullptr;
    std::memcpy(out.get(), _image.get(), static_cast<std::size_t>(_size));
    // Counts are read from the held image, which stays in host order.
    swapWordsAt(out.get(), 0, 7, _swap);
    auto swapProgram = [&](std::int64_t program) {
        swapWordsAt(out.get(), program, 7, _swap);
        swapWordsAt(out.get(), program + kProgramHeaderSize, parameterCount(program), _swap);
        return true;
    };
    switch (getMagic()) {
    case kProgramMagic:
        swapWordsAt(out.get(), kProgramHeaderSize, parameterCount(0), _swap);
        break;
    case kProgramChunkMagic:
        swapWordAt(out.get(), kProgramChunkOffset - 4, _swap);
        break;
    case kBankChunkMagic:
        swapWordAt(out.get(), kBankChunkOffset - 4, _swap);
        break;
    case kBankMagic:
        forEachProgram(swapProgram);
        break;
    default:
        break;
    }
    return out;
}

bool VSTBank::saveProgramToChar(unsigned char*& out, int& length) const
{
    if (!_image)
        return false;
    auto form = exchangedForm();
    // release hands the array to the caller. If the conversion ran out of memory, out becomes null
    // and length is not written; with nothing held, neither is touched.
    out = form.release();
    if (!out)
        return false;
    length = _size;
    return true;
}

bool VSTBank::saveBankToChar(unsigned char*& out, int& length) const
{
    return saveProgramToChar(out, length);
}

bool VSTBank::writeFile(const std::string& path) const
{
    // The bytes are prepared before fopen, since opening with "wb" empties an existing file and a
    // failed allocation would then lose its contents.
    auto form = exchangedForm();
    if (!form)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(form.get(), 1, static_cast<std::size_t>(_size), file) ==
                         static_cast<std::size_t>(_size);
    // fclose runs first so that the file is closed even after a short write, and its result counts
    // because buffered bytes may only fail when flushed.
    return (std::fclose(file) == 0) && written;
}

bool VSTBank::saveProgram(const std::string& path) const
{
    return writeFile(path);
}

bool VSTBank::saveBank(const std::string& path) const
{
    return writeFile(path);
}

void VSTBank::swapBytes(std::int32_t& value)
{
    // Works on unsigned bits, so the sign bit moves like the others: 1 becomes 0x01000000, and a
    // second swap restores it.
    value = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(value)));
}

void VSTBank::swapBytes(float& value)
{
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    swapBytes(bits);
    std::memcpy(&value, &bits, sizeof value);
}

std::int32_t VSTBank::word(std::int64_t offset) const
{
    if (!_image || offset < 0 || offset + 4 > _size)
        return 0;
    return readWord(_image.get(), offset);
}

void VSTBank::setWord(std::int64_t offset, std::int32_t value)
{
    if (_image && offset >= 0 && offset + 4 <= _size)
        writeWord(_image.get(), offset, value);
}

std::int32_t VSTBank::getMagic() const
{
    return word(8);
}

int VSTBank::getVersion() const
{
    return word(12);
}

int VSTBank::getFxID() const
{
    return word(16);
}

int VSTBank::getFxVersion() const
{
    return word(20);
}

int VSTBank::getNumPrograms() const
{
    return word(24);
}

// Walks from the first program, since earlier ones may differ in length, so the cost grows with p.
// The lambda returns false once it has a match, which ends the walk; a negative p matches nothing.
std::int64_t VSTBank::programOffset(int p) const
{
    std::int64_t found = -1;
    int k = 0;
    forEachProgram([&](std::int64_t offset) {
        if (k++ == p)
            found = offset;
        return found < 0;
    });
    return found;
}

// Requires the offset of a program whose 56-byte header is inside the image, or room would be
// negative. The stored count is limited to the whole 4-byte slots that follow: 12 bytes left hold
// at most 3.
std::int64_t VSTBank::parameterCount(std::int64_t program) const
{
    const std::int64_t count = word(program + 24);
    const std::int64_t room = (_size - program - kProgramHeaderSize) / 4;
    return count < 0 ? 0 : (count < room ? count : room);
}

std::int64_t VSTBank::parameterOffset(std::int64_t program, int i) const
{
    if (i < 0 || i >= parameterCount(program))
        return -1;
    // In a bank of two 3-parameter programs the second starts at 156 + 68 = 224, so its parameter
    // 1 is at 224 + 56 + 4 = 284.
    return program + kProgramHeaderSize + 4 * static_cast<std::int64_t>(i);
}

void VSTBank::setFxID(int fxID)
{
    setWord(16, fxID);
    forEachProgram([&](std::int64_t program) {
        setWord(program + 16, fxID);
        return true;
    });
}

void VSTBank::setFxVersion(int fxVersion)
{
    setWord(20, fxVersion);
    forEachProgram([&](std::int64_t program) {
        setWord(program + 20, fxVersion);
        return true;
    });
}

// Writes the header word alone; in a regular bank the programs keep their own ids, unlike after
// setFxID.
void VSTBank::getProgramFxID(int fxID)
{
    setWord(16, fxID);
}

void VSTBank::getProgramFxVersion(int fxVersion)
{
    setWord(20, fxVersion);
}

// Programs in a loaded bank can have different counts, so use getProgNumParams for the others. A
// bank without programs gives 0.
int VSTBank::getNumParams() const
{
    const std::int64_t first = programOffset(0);
    return first < 0 ? 0 : word(first + 24);
}

int VSTBank::getNumPresetParams() const
{
    return holds(kProgramMagic) || holds(kBankMagic) ? word(24) : 0;
}

int VSTBank::getChunkSize() const
{
    return holds(kBankChunkMagic) ? word(kBankChunkOffset - 4) : 0;
}

// The pointer aims into the held image and becomes invalid when unload or the next successful load
// or setSize frees it. A chunk of 0 bytes still gives a non-null pointer, so check getChunkSize
// before reading.
const unsigned char* VSTBank::getChunk() const
{
    return holds(kBankChunkMagic) ? _image.get() + kBankChunkOffset : nullptr;
}

bool VSTBank::setChunk(const void* data)
{
    if (!holds(kBankChunkMagic) || !data)
        return false;
    // Copies exactly the size fixed by setSize or the loaded image, so data must have at least
    // that many bytes; another size needs setSize first.
    std::memcpy(_image.get() + kBankChunkOffset, data, static_cast<std::size_t>(getChunkSize()));
    return true;
}

int VSTBank::getChunkPresetSize() const
{
    return holds(kProgramChunkMagic) ? word(kProgramChunkOffset - 4) : 0;
}

const unsigned char* VSTBank::getChunkPreset() const
{
    return holds(kProgramChunkMagic) ? _image.get() + kProgramChunkOffset : nullptr;
}

bool VSTBank::setChunkPreset(const void* data)
{
    if (!holds(kProgramChunkMagic) || !data)
        return false;
    std::memcpy(_image.get() + kProgramChunkOffset, data, static_cast<std::size_t>(getChunkPresetSize()));
    return true;
}

const unsigned char* VSTBank::getProgram(int i) const
{
    const std::int64_t offset = programOffset(i);
    return offset < 0 ? nullptr : _image.get() + offset;
}

std::string VSTBank::nameAt(std::int64_t offset) const
{
    if (!_image || offset < 0 || offset + kNameSize > _size)
        return {};
    const char* name = reinterpret_cast<const char*>(_image.get() + offset);
    // A name filling all 28 bytes has no terminator, so the length is bounded by the field.
    return std::string(name, strnlen(name, kNameSize));
}

void VSTBank::setNameAt(std::int64_t offset, char const* name)
{
    if (!_image || offset < 0 || offset + kNameSize > _size)
        return;
    unsigned char* field = _image.get() + offset;
    // Clearing the field first removes the tail of a longer old name and, as at most 27 bytes are
    // copied, leaves a terminating zero. A null name empties it.
    std::memset(field, 0, kNameSize);
    if (name)
        std::memcpy(field, name, strnlen(name, kNameSize - 1));
}

std::string VSTBank::getProgramName(int i) const
{
    const std::int64_t offset = programOffset(i);
    return offset < 0 ? std::string() : nameAt(offset + kHeaderSize);
}

bool VSTBank::setProgramName(int i, char const* name)
{
    const std::int64_t offset = programOffset(i);
    if (offset < 0)
        return false;
    setNameAt(offset + kHeaderSize, name);
    return true;
}

std::string VSTBank::getProgramPresetName() const
{
    return nameAt(kHeaderSize);
}

bool VSTBank::setProgramPresetName(char const* name)
{
    if (!_image)
        return false;
    setNameAt(kHeaderSize, name);
    return true;
}

std::string VSTBank::getChunkPresetName() const
{
    return _chunk ? nameAt(kHeaderSize) : std::string();
}

bool VSTBank::setChunkPresetName(char const* name)
{
    if (!_image || !_chunk)
        return false;
    setNameAt(kHeaderSize, name);
    return true;
}

int VSTBank::getProgNumParams(int p) const
{
    const std::int64_t program = programOffset(p);
    return program < 0 ? 0 : static_cast<int>(parameterCount(program));
}

float VSTBank::getProgParm(int p, int i) const
{
    const std::int64_t program = programOffset(p);
    const std::int64_t offset = program < 0 ? -1 : parameterOffset(program, i);
    if (offset < 0)
        return 0.0f;
    float value;
    std::memcpy(&value, _image.get() + offset, sizeof value);
    return value;
}

bool VSTBank::setProgParm(int p, int i, float value)
{
    const std::int64_t program = programOffset(p);
    const std::int64_t offset = program < 0 ? -1 : parameterOffset(program, i);
    if (offset < 0)
        return false;
    // The value is stored as given, with no range check, in host order; exchangedForm swaps it on
    // saving.
    std::memcpy(_image.get() + offset, &value, sizeof value);
    return true;
}

float VSTBank::getProgPresetParm(int i) const
{
    // The kind is checked because offset 0 of a bank would take its program count for a parameter
    // count and its future bytes for values.
    const std::int64_t offset = holds(kProgramMagic) ? parameterOffset(0, i) : -1;
    if (offset < 0)
        return 0.0f;
    float value;
    std::memcpy(&value, _image.get() + offset, sizeof value);
    return value;
}

bool VSTBank::setProgPresetParm(int i, float value)
{
    const std::int64_t offset = holds(kProgramMagic) ? parameterOffset(0, i) : -1;
    if (offset < 0)
        return false;
    std::memcpy(_image.get() + offset, &value, sizeof value);
    return true;
}

}  // namespace orvane
