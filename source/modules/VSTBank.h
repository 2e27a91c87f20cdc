#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvane {

// One VST 2 program or bank image: the fxp and fxb layouts in which a plug-in's
// state is exchanged as a block of bytes. An image is regular (named programs of
// float parameters) or opaque (one chunk only the plug-in understands), and a
// single program or a bank. Images are big-endian in their exchanged form
// (memory blocks for the host, files) and in host byte order while held; names,
// future bytes and chunks are never converted.
//
// Nothing read from outside is trusted: an image is accepted only when every
// count and size in it fits inside the bytes given, sizes are computed in 64
// bits, and a refused image leaves the held one as it was. Every accessor is
// bounds-checked against the held image; an index outside its range reads 0,
// an empty name or null and writes nothing. A held image is always one this
// class built or accepted, so its programs can be walked without new checks.
//
// Threads:
// - none of its own; an object is used by one thread at a time (the host's
//   thread, inside one preset or chunk operation).
class VSTBank {
public:
    // The 32-bit magic words, compared as integers in host order.
    static constexpr std::int32_t kChunkMagic = 0x43636E4B;  // 'CcnK'
    static constexpr std::int32_t kProgramMagic = 0x4678436B;  // 'FxCk'
    static constexpr std::int32_t kProgramChunkMagic = 0x46504368;  // 'FPCh'
    static constexpr std::int32_t kBankMagic = 0x4678426B;  // 'FxBk'
    static constexpr std::int32_t kBankChunkMagic = 0x46424368;  // 'FBCh'

    static constexpr int kHeaderSize = 28;  // seven 32-bit words
    static constexpr int kNameSize = 28;
    static constexpr int kProgramHeaderSize = 56;  // header and name
    static constexpr int kBankHeaderSize = 156;  // header and 128 future bytes
    static constexpr int kProgramChunkOffset = 60;
    static constexpr int kBankChunkOffset = 160;

    VSTBank();
    explicit VSTBank(const std::string& path);
    VSTBank(int numPrograms, int numParams);
    explicit VSTBank(int chunkSize);
    virtual ~VSTBank();

    VSTBank(const VSTBank&) = delete;
    VSTBank& operator=(const VSTBank&) = delete;

    // Sets the swap flag and clears the image fields without freeing.
    void init();
    void unload();
    bool isLoaded() const { return _image != nullptr; }
    bool isChunk() const { return _chunk; }
    int size() const { return _size; }

    // A zero-filled regular program (isProgram) or bank image.
    bool setSize(int numPrograms, int numParams, bool isProgram);
    // A zero-filled opaque program (isProgram) or bank chunk image.
    bool setSize(int chunkSize, bool isProgram);

    // Accepts a copy of a big-endian image of any of the four kinds.
    bool loadBank(unsigned char const* data, int length);
    bool loadBank(const std::string& path);
    // The big-endian form of the held image in a new array the caller frees
    // with delete[]. Both convert whichever kind of image is held.
    bool saveProgramToChar(unsigned char*& out, int& length) const;
    bool saveBankToChar(unsigned char*& out, int& length) const;
    bool saveProgram(const std::string& path) const;
    bool saveBank(const std::string& path) const;

    static void swapBytes(std::int32_t& value);
    static void swapBytes(float& value);

    // The magic word at offset 8, 0 when empty.
    std::int32_t getMagic() const;
    int getVersion() const;
    int getFxID() const;
    int getFxVersion() const;
    // numPrograms of a bank, numParams of a program.
    int getNumPrograms() const;
    // Set the header word, and for a regular bank that of every program too.
    void setFxID(int fxID);
    void setFxVersion(int fxVersion);
    // Named as the interface names them, these set the header's fxID and
    // fxVersion of a program image.
    void getProgramFxID(int fxID);
    void getProgramFxVersion(int fxVersion);

    // Regular bank: numParams of the first program.
    int getNumParams() const;
    // Regular program or bank: the header word at 24.
    int getNumPresetParams() const;

    // Bank chunk.
    int getChunkSize() const;
    const unsigned char* getChunk() const;
    bool setChunk(const void* data);
    // Program chunk.
    int getChunkPresetSize() const;
    const unsigned char* getChunkPreset() const;
    bool setChunkPreset(const void* data);

    // Regular bank: program i as a held (host-order) image, null out of range.
    const unsigned char* getProgram(int i) const;
    std::string getProgramName(int i) const;
    bool setProgramName(int i, char const* name);
    // The name at 28 of any image (a bank's is inside its future bytes).
    std::string getProgramPresetName() const;
    bool setProgramPresetName(char const* name);
    // The name at 28 of a chunk image only.
    std::string getChunkPresetName() const;
    bool setChunkPresetName(char const* name);

    // Regular bank: the parameter count of program p, 0 out of range.
    int getProgNumParams(int p) const;
    // Regular bank: parameter i of program p.
    float getProgParm(int p, int i) const;
    bool setProgParm(int p, int i, float value);
    // Regular program: parameter i.
    float getProgPresetParm(int i) const;
    bool setProgPresetParm(int i, float value);

private:
    std::int32_t word(std::int64_t offset) const;
    void setWord(std::int64_t offset, std::int32_t value);
    bool holds(std::int32_t magic) const { return _image && getMagic() == magic; }
    // Calls f with the offset of every program of a regular bank, in order,
    // until it answers false.
    template <typename F>
    void forEachProgram(F&& f) const;
    // Offset of program p of a regular bank, -1 when there is none.
    std::int64_t programOffset(int p) const;
    // The parameters of the program at offset program that lie inside the image.
    std::int64_t parameterCount(std::int64_t program) const;
    // Offset of parameter i of the program at offset program, -1 out of range.
    std::int64_t parameterOffset(std::int64_t program, int i) const;
    std::string nameAt(std::int64_t offset) const;
    void setNameAt(std::int64_t offset, char const* name);
    void hold(std::unique_ptr<unsigned char[]> image, std::int64_t size, bool chunk);
    // The big-endian form of the held image, or null.
    std::unique_ptr<unsigned char[]> exchangedForm() const;
    bool writeFile(const std::string& path) const;

    std::unique_ptr<unsigned char[]> _image;
    std::int32_t _size = 0;
    bool _chunk = false;
    bool _swap = true;
};

}  // namespace orvane
