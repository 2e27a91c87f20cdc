/*
 * Reads sound files back through two separate readers, libsndfile and the sox command line tools,
 * so that tests can check a file against either. Both fill a SoundFileData and set ok only when
 * the number of samples read equals frames times channels. An encoding other than float, 16-bit or
 * 24-bit PCM leaves ok false and both sample vectors empty.
 */
#include "support/SoundFileCheck.h"

#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "support/ChildProcess.h"

namespace orvane::test {

namespace {

// Quotes a path for the shell. A single quote inside it closes the string, adds an escaped quote
// and opens the string again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string runCommand(const std::string& command)
{
    return runShellCommand(command).output;
}

std::string firstLine(const std::string& text)
{
    // Without a newline find returns npos, and substr then gives the whole text.
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, since the iterator is at its end from
    // the start.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string headerKind(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFileBytes(path);
    if (bytes.size() < 12)
        return "";
    const std::string outer(bytes.begin(), bytes.begin() + 4);
    // Bytes 4 to 7 hold the chunk size and are skipped; the form type follows them.
    const std::string inner(bytes.begin() + 8, bytes.begin() + 12);
    return outer + "/" + inner;
}

SoundFileData readWithSndfile(const std::string& path)
{
    SoundFileData data;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return data;
    data.channels = info.channels;
    data.sampleRate = info.samplerate;
    data.frames = info.frames;
    // The format word packs the container and the sample encoding together, so each is masked out
    // on its own.
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        data.type = "WAV";
        break;
    case SF_FORMAT_AIFF:
        data.type = "AIFF";
        break;
    default:
        data.type = "other";
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const size_t count = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
    if (subtype == SF_FORMAT_FLOAT) {
        data.encoding = "float";
        data.floats.resize(count);
        data.ok = sf_read_float(file, data.floats.data(), static_cast<sf_count_t>(count)) ==
                  static_cast<sf_count_t>(count);
    } else if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24) {
        data.encoding = subtype == SF_FORMAT_PCM_16 ? "pcm16" : "pcm24";
        // sf_read_int scales samples to the full 32 bits, so a 16-bit value of 1 arrives as 65536
        // and the shift by 16 restores it. 24-bit values sit 8 bits up.
        const int shift = subtype == SF_FORMAT_PCM_16 ? 16 : 8;
        data.pcm.resize(count);
        data.ok = sf_read_int(file, data.pcm.data(), static_cast<sf_count_t>(count)) ==
                  static_cast<sf_count_t>(count);
        for (int32_t& value : data.pcm)
            value >>= shift;
    }
    sf_close(file);
    return data;
}

SoundFileData readWithSox(const std::string& path)
{
    SoundFileData data;
    const std::string q = quoted(path);
    data.type = firstLine(runCommand("soxi -t " + q + " 2>/dev/null"));
    const std::string encoding = firstLine(runCommand("soxi -e " + q + " 2>/dev/null"));
    // When soxi fails its output is empty and atoi gives 0; the encoding is then empty too, so
    // neither branch below runs and ok stays false.
    const int bits = std::atoi(runCommand("soxi -b " + q + " 2>/dev/null").c_str());
    data.channels = std::atoi(runCommand("soxi -c " + q + " 2>/dev/null").c_str());
    data.sampleRate = std::atoi(runCommand("soxi -r " + q + " 2>/dev/null").c_str());
    data.frames = std::atoll(runCommand("soxi -s " + q + " 2>/dev/null").c_str());
    const size_t count = static_cast<size_t>(data.frames) * static_cast<size_t>(data.channels);
    if (encoding.find("Floating Point") != std::string::npos) {
        data.encoding = "float";
        // -D turns off dither, which could alter the low bits. Raw output has no header, so its
        // size alone tells the number of samples, at four bytes each.
        const std::string raw = runCommand("sox " + q + " -D -t raw -e floating-point -b 32 -L - 2>/dev/null");
        data.floats.resize(raw.size() / 4);
        std::memcpy(data.floats.data(), raw.data(), data.floats.size() * 4);
        data.ok = data.floats.size() == count;
    } else if (encoding.find("Signed Integer") != std::string::npos && (bits == 16 || bits == 24)) {
        data.encoding = bits == 16 ? "pcm16" : "pcm24";
        const std::string raw = runCommand("sox " + q + " -D -t raw -e signed-integer -b 32 -L - 2>/dev/null");
        data.pcm.resize(raw.size() / 4);
        std::memcpy(data.pcm.data(), raw.data(), data.pcm.size() * 4);
        // sox widens integers by moving them to the top of the 32 bits, so a 24-bit file needs a
        // shift of 32 - 24 = 8.
        for (int32_t& value : data.pcm)
            value >>= 32 - bits;
        data.ok = data.pcm.size() == count;
    }
    return data;
}

}  // namespace orvane::test
