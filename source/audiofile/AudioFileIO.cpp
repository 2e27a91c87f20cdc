/*
 * Creates recording files and appends samples to them. openFile checks the path and format and
 * returns an OpenFile record as an opaque handle; writeFloat and writeHeader work on that record,
 * and closeFile frees it. Samples of 16 and 24 bits are turned into bytes here and written raw,
 * while 32-bit floats go through libsndfile's float writer. _filesMutex guards only the list of
 * open records, so the caller has to keep writing and closing of one handle apart. The frame
 * counter is atomic because another thread may read the size during a write.
 */
#include "audiofile/AudioFileIO.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>

#include "audiofile/SampleConversion.h"
#include "base/ConsoleLoggerMacro.h"

namespace orvane {

namespace {

// One open file: what libsndfile needs plus the engine's own conversion state.
struct OpenFile {
    SNDFILE* _file = nullptr;
    std::atomic<uint64_t> _framesWritten{0};  // read by the host for the size
    AudioFileIOFile _info;
    // Has to agree with the container, because raw writes bypass libsndfile's byte swapping: 1 for
    // AIFF, 0 for WAVE.
    uint32_t _bigEndian = 0;
    std::vector<uint8_t> _conversion;  // two seconds of 16- or 24-bit samples
    std::string _path;
    // Set by the first write that failed: nothing more is written, so the
    // samples before it and the header stay as they are.
    bool _writeFailed = false;
};

constexpr uint64_t kConversionSeconds = 2;

// Walks the text one sequence at a time: the lead byte gives the number of continuation bytes and
// the top bits of the code point, and each continuation byte adds six more bits.
bool isValidUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            value = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            value = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // The whole sequence has to lie inside the text. For the bytes C3 A9, 0 + 1 >= 2 is false
        // and decoding goes on; for a lone C3, 0 + 1 >= 1 rejects the text before a byte past its
        // end is read.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // For E2 82 AC the value goes from 0x2 to 0x82 and then to 0x20AC.
            value = (value << 6) | (next & 0x3f);
        }
        // Indexed by extra, this is the smallest code point that needs so many continuation bytes.
        // It rejects overlong forms: C0 AF decodes to 0x2F, which is below 0x80. The test below
        // also rejects surrogates and values above 0x10FFFF.
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// A depth of 32 means float, not integer samples. The 0 for other depths is no valid subtype, and
// openFile takes it as unsupported.
int sndfileSubtype(uint32_t bits)
{
    switch (bits) {
    case 16:
        return SF_FORMAT_PCM_16;
    case 24:
        return SF_FORMAT_PCM_24;
    case 32:
        return SF_FORMAT_FLOAT;
    default:
        return 0;
    }
}

void setReason(std::string* reason, const std::string& text)
{
    if (reason != nullptr)
        *reason = text;
}

// Converts count samples into out; returns the bytes produced.
size_t convertPCM16(const float* samples, uint64_t count, bool bigEndian, uint8_t* out)
{
    for (uint64_t i = 0; i < count; ++i) {
        // The unsigned type keeps the bit pattern for the split: -2 becomes 0xFFFE, stored as FE
        // FF in WAVE and FF FE in AIFF.
        const auto value = static_cast<uint16_t>(sampleToPCM16(samples[i]));
        const auto low = static_cast<uint8_t>(value & 0xff);
        const auto high = static_cast<uint8_t>(value >> 8);
        out[2 * i] = bigEndian ? high : low;
        out[2 * i + 1] = bigEndian ? low : high;
    }
    return count * 2;
}

size_t convertPCM24(const float* samples, uint64_t count, bool bigEndian, uint8_t* out)
{
    for (uint64_t i = 0; i < count; ++i) {
        // The 24 bits sit in the upper three bytes of the word and the lowest byte is dropped:
        // 0x12345600 is stored as 56 34 12 in WAVE and 12 34 56 in AIFF.
        const auto v = static_cast<uint32_t>(sampleToPCM24Word(samples[i]));
        const auto b1 = static_cast<uint8_t>(v >> 8);
        const auto b2 = static_cast<uint8_t>(v >> 16);
        const auto b3 = static_cast<uint8_t>(v >> 24);
        out[3 * i] = bigEndian ? b3 : b1;
        out[3 * i + 1] = b2;
        out[3 * i + 2] = bigEndian ? b1 : b3;
    }
    return count * 3;
}

// Why a write did not take all bytes; empty when it did.
std::string writeFailure(SNDFILE* file, sf_count_t writtenBytes, sf_count_t askedBytes)
{
    if (writtenBytes == askedBytes)
        return {};
    // A short write can come without a library error; the byte counts then serve as the reason, so
    // it still counts as a failure.
    if (sf_error(file) != SF_ERR_NO_ERROR)
        return sf_strerror(file);
    return "only " + std::to_string(writtenBytes) + " of " + std::to_string(askedBytes) + " bytes were written";
}

}  // namespace

AudioFileIO::AudioFileIO() : _filesMutex("AudioFileIO") {}

AudioFileIO::~AudioFileIO() = default;

bool AudioFileIO::openFile(const std::string& path, AudioFileIOFile& info, AudioFileIOOpenMode, void** handle,
                           std::string* reason)
{
    *handle = nullptr;
    auto* file = new OpenFile;
    file->_info = info;
    file->_path = path;
    const bool aiff = info._format == kAudioFileIOFormatAIFF;
    file->_bigEndian = aiff ? 1 : 0;

    // A zero byte inside the path would end it early at c_str() below, and a file of another name
    // would be created.
    if (path.empty() || path.find('\0') != std::string::npos || !isValidUTF8(path)) {
        ORV_LOG_E("CFStringCreateWithCString bad filename");
        setReason(reason, "the path is not a valid UTF-8 file name");
        delete file;
        return false;
    }
    const int subtype = sndfileSubtype(info._bitsPerSample);
    // The zero tests protect writeFloat: it divides by the channel count, and a rate of 0 would
    // leave the conversion buffer empty, so its loop would never advance.
    if (subtype == 0 || info._numChannels == 0 || info._sampleRate == 0) {
        ORV_LOG_E("AudioFileCreateWithURL failed with unsupported format: " << info._bitsPerSample << " bits, "
                                                                           << info._numChannels << " channels, "
                                                                           << info._sampleRate << " Hz for "
                                                                           << path);
        setReason(reason, "unsupported format (" + std::to_string(info._bitsPerSample) + " bits per sample)");
        delete file;
        return false;
    }

    SF_INFO sfInfo{};
    sfInfo.samplerate = static_cast<int>(info._sampleRate);
    sfInfo.channels = static_cast<int>(info._numChannels);
    sfInfo.format = (aiff ? SF_FORMAT_AIFF : SF_FORMAT_WAV) | subtype;
    file->_file = sf_open(path.c_str(), SFM_WRITE, &sfInfo);
    if (file->_file == nullptr) {
        // After a failed open there is no file object to ask; given null, libsndfile reports the
        // error of the failed open.
        const int status = sf_error(nullptr);
        const std::string text = sf_strerror(nullptr);
        ORV_LOG_E("AudioFileCreateWithURL failed with " << status << " (" << text << ") for " << path);
        setReason(reason, text);
        delete file;
        return false;
    }
    if (subtype != SF_FORMAT_FLOAT) {
        const uint64_t bytes = info._bitsPerSample / 8;
        // At 48000 Hz, 2 channels and 24 bits this is 3 * 48000 * 2 * 2 = 576000 bytes. Allocating
        // here keeps writeFloat from allocating it during the recording; floats need no buffer.
        file->_conversion.assign(bytes * info._sampleRate * info._numChannels * kConversionSeconds, 0);
    }

    {
        ScopedLock lock(_filesMutex);
        _files.push_back(file);
    }
    *handle = file;
    return true;
}

bool AudioFileIO::writeFloat(void* handle, const float* samples, uint64_t count, std::string* reason)
{
    auto* file = static_cast<OpenFile*>(handle);
    // A file that has failed before is turned away without touching reason, as the first failure
    // has already given it.
    if (file == nullptr || file->_file == nullptr || file->_writeFailed)
        return false;
    const uint32_t channels = file->_info._numChannels;
    const uint32_t bits = file->_info._bitsPerSample;
    const bool bigEndian = file->_bigEndian != 0;
    // libsndfile takes whole frames only.
    const uint64_t usable = count / channels * channels;

    std::string failure;
    if (bits == 32) {
        // Float to float: libsndfile only puts the bytes in the file's order
        // (and keeps the PEAK chunk right).
        const auto items = static_cast<sf_count_t>(usable);
        // sf_write_float counts samples, so both figures are multiplied by 4 to let writeFailure
        // speak of bytes.
        failure = writeFailure(file->_file, 4 * sf_write_float(file->_file, samples, items), 4 * items);
    } else if (bits == 16 || bits == 24) {
        const uint32_t bytesPerSample = bits / 8;
        // The buffer holds whole seconds and thus whole frames, which sf_write_raw requires of
        // each chunk. With 576000 bytes at 24 bits a chunk is 192000 samples, so 500000 samples go
        // out as 192000, 192000 and 116000.
        const uint64_t chunkSamples = file->_conversion.size() / bytesPerSample;
        for (uint64_t done = 0; done < usable && failure.empty();) {
            const uint64_t n = std::min(chunkSamples, usable - done);
            const size_t bytes = bits == 16 ? convertPCM16(samples + done, n, bigEndian, file->_conversion.data())
                                            : convertPCM24(samples + done, n, bigEndian, file->_conversion.data());
            const auto asked = static_cast<sf_count_t>(bytes);
            failure = writeFailure(file->_file, sf_write_raw(file->_file, file->_conversion.data(), asked), asked);
            done += n;
        }
    }
    if (!failure.empty()) {
        file->_writeFailed = true;
        ORV_LOG_E("AudioFileWriteBytes failed with: " << failure << " for " << file->_path
                                                      << "; nothing more is written to it");
        setReason(reason, failure);
        return false;
    }
    // Reached only when the whole call succeeded, so chunks written before a failure in the same
    // call are not counted. The division drops a partial frame as usable does: 5 samples on 2
    // channels write 4 and count 2 frames.
    file->_framesWritten.fetch_add(count / channels, std::memory_order_relaxed);
    return true;
}

bool AudioFileIO::writeHeader(void* handle)
{
    auto* file = static_cast<OpenFile*>(handle);
    if (file == nullptr || file->_file == nullptr)
        return false;
    // Without this command the sizes in the header would be brought up to date only on closing.
    sf_command(file->_file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return sf_error(file->_file) == SF_ERR_NO_ERROR;
}

bool AudioFileIO::closeFile(void* handle, std::string* reason)
{
    auto* file = static_cast<OpenFile*>(handle);
    if (file == nullptr || file->_file == nullptr)
        return false;
    // libsndfile releases the file even when closing reports an error, so the
    // record goes in every case.
    const int status = sf_close(file->_file);
    file->_file = nullptr;
    if (status != 0) {
        // The file object is gone by now, so the text is looked up from the status number.
        ORV_LOG_E("AudioFileClose failed with " << status << " (" << sf_error_number(status) << ") for "
                                                << file->_path);
        setReason(reason, sf_error_number(status));
    }
    {
        ScopedLock lock(_filesMutex);
        _files.erase(std::remove(_files.begin(), _files.end(), handle), _files.end());
    }
    // Freed only after it has left the list, so _files never holds a dangling handle. No other
    // thread may still use the handle, not even to read its size.
    delete file;
    return status == 0;
}

uint64_t AudioFileIO::getFileSize(void* handle) const
{
    const auto* file = static_cast<const OpenFile*>(handle);
    if (file == nullptr)
        return 0;
    // 2 channels, 48000 frames and 24 bits give 2 * 48000 * 3 = 288000 bytes. The relaxed load is
    // enough, since the counter publishes no other data.
    return static_cast<uint64_t>(file->_info._numChannels) * file->_framesWritten.load(std::memory_order_relaxed) *
           (file->_info._bitsPerSample / 8);
}

}  // namespace orvane
