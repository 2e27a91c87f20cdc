/*
 * Writes sound files through the AudioFileIO singleton and reads them back with libsndfile and
 * SoX, so that the engine's writer is checked by independent readers. A test opens a handle,
 * passes interleaved float samples to writeFloat, closes the handle and then compares header,
 * format and samples. Expected integers come from the engine's own conversion functions or from a
 * fixed table. The remaining tests cover replaced files, header updates during writing, and opens
 * that must fail and leave a null handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "audiofile/AudioFileIO.h"
#include "audiofile/SampleConversion.h"
#include "support/ScopedLog.h"
#include "support/SoundFileCheck.h"

namespace orvane {
namespace {

class AudioFileIOTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the instance goes while the scratch
    // folder still exists. The next call to io() asks for the instance again.
    void TearDown() override { AudioFileIO::deleteInstance(); }

    // Opens a stereo file for writing and returns its handle, or null on failure. It also checks
    // on each call that the result and the handle agree.
    void* open(const std::string& path, uint32_t format, uint32_t bits, uint32_t rate = 44100,
               std::string* reason = nullptr)
    {
        AudioFileIOFile info;
        info._sampleRate = rate;
        info._numChannels = 2;
        info._format = format;
        info._bitsPerSample = bits;
        // Starts as a non-null dummy, so a failed openFile passes the check below only if it
        // clears the handle itself.
        void* handle = reinterpret_cast<void*>(1);
        const bool ok = io().openFile(path, info, AudioFileIOOpenWrite, &handle, reason);
        EXPECT_EQ(ok, handle != nullptr);
        return handle;
    }

    static AudioFileIO& io() { return *AudioFileIO::getInstance(); }

    // A stereo test signal: a slow sine on the left, a faster one on the right.
    static std::vector<float> signal(size_t frames)
    {
        std::vector<float> samples(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            // Both peaks stay below full scale, so nothing clips, and the two channels differ in
            // amplitude, sign and speed, so swapped channels would show.
            samples[2 * i] = 0.9f * std::sin(static_cast<float>(i) * 0.01f);
            samples[2 * i + 1] = -0.7f * std::sin(static_cast<float>(i) * 0.13f);
        }
        return samples;
    }

    test::ScopedLog _log;
    test::ScratchDir _dir;
};

// One depth and container with what each reader should report. The names differ by reader: a
// 32-bit AIFF file is AIFF to libsndfile but aifc to SoX.
struct FormatCase {
    uint32_t format;
    uint32_t bits;
    const char* header;
    const char* sndfileType;
    const char* encoding;
    const char* soxType;
};

// 32 bits means float samples. Plain AIFF has no float encoding, so that row expects the AIFC
// form. The extensible row expects the same results as plain WAVE.
const FormatCase kFormats[] = {
    {kAudioFileIOFormatWave, 16, "RIFF/WAVE", "WAV", "pcm16", "wav"},
    {kAudioFileIOFormatWave, 24, "RIFF/WAVE", "WAV", "pcm24", "wav"},
    {kAudioFileIOFormatWave, 32, "RIFF/WAVE", "WAV", "float", "wav"},
    {kAudioFileIOFormatWaveExtensible, 16, "RIFF/WAVE", "WAV", "pcm16", "wav"},
    {kAudioFileIOFormatAIFF, 16, "FORM/AIFF", "AIFF", "pcm16", "aiff"},
    {kAudioFileIOFormatAIFF, 24, "FORM/AIFF", "AIFF", "pcm24", "aiff"},
    {kAudioFileIOFormatAIFF, 32, "FORM/AIFC", "AIFF", "float", "aifc"},
};

TEST_F(AudioFileIOTest, FormatMatrixReadsBackWithSndfileAndSox)
{
    const size_t frames = 3000;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(std::string(c.header) + " " + std::to_string(c.bits) + " bits");
        // The name has no extension, so nothing in it tells which container the file holds.
        const std::string path = _dir.path() + "/matrix-" + std::to_string(c.format) + "-" +
                                 std::to_string(c.bits);
        const std::vector<float> original = signal(frames);
        // The write gets a copy, and expectations are computed from the original, so the
        // comparison holds even if writeFloat alters its buffer.
        std::vector<float> samples = original;
        void* handle = open(path, c.format, c.bits, 48000);
        ASSERT_NE(handle, nullptr);
        // Two writes: the second continues where the first ended.
        EXPECT_TRUE(io().writeFloat(handle, samples.data(), 2000));
        // Lengths are in samples, not frames: the first write takes 2000 of 6000, this one the
        // other 4000.
        EXPECT_TRUE(io().writeFloat(handle, samples.data() + 2000, samples.size() - 2000));
        // Counts sample data without the header: 3000 frames of 2 channels give 12000 bytes at 16
        // bits, 18000 at 24 and 24000 at 32.
        EXPECT_EQ(io().getFileSize(handle), frames * 2 * (c.bits / 8));
        EXPECT_TRUE(io().closeFile(handle));

        EXPECT_EQ(test::headerKind(path), c.header);
        const test::SoundFileData viaSndfile = test::readWithSndfile(path);
        const test::SoundFileData viaSox = test::readWithSox(path);
        ASSERT_TRUE(viaSndfile.ok);
        ASSERT_TRUE(viaSox.ok);
        EXPECT_EQ(viaSndfile.type, c.sndfileType);
        EXPECT_EQ(viaSox.type, c.soxType);
        for (const test::SoundFileData* data : {&viaSndfile, &viaSox}) {
            EXPECT_EQ(data->encoding, c.encoding);
            EXPECT_EQ(data->channels, 2);
            EXPECT_EQ(data->sampleRate, 48000);
            EXPECT_EQ(data->frames, static_cast<int64_t>(frames));
        }
        for (size_t i = 0; i < original.size(); ++i) {
            if (c.bits == 32) {
                ASSERT_EQ(viaSndfile.floats[i], original[i]) << "sample " << i;
                // SoX carries samples internally as 32-bit integers, so floats read through it may
                // differ by rounding; libsndfile must return them exactly.
                ASSERT_NEAR(viaSox.floats[i], original[i], 1e-7) << "sample " << i;
            } else {
                // The 24-bit sample sits in the upper bits of a 32-bit word. Shifting right by 8
                // brings it to its own range and keeps the sign.
                const int32_t expected = c.bits == 16 ? sampleToPCM16(original[i])
                                                      : sampleToPCM24Word(original[i]) >> 8;
                ASSERT_EQ(viaSndfile.pcm[i], expected) << "sample " << i;
                ASSERT_EQ(viaSox.pcm[i], expected) << "sample " << i;
            }
        }
    }
}

struct Golden {
    float in;
    int32_t pcm16;
    int32_t pcm24;
};

// Rounding goes down, not towards zero: -1/65536 is about half a 16-bit step below zero and
// becomes -1. Input beyond full scale gives the same result as 1 or -1, and NaN gives 0. Full
// scale is uneven at 16 bits: 1.0 gives 32766 but -1.0 gives -32768.
const Golden kGolden[] = {
    {1.0f, 32766, 8388607},
    {-1.0f, -32768, -8388608},
    {0.0f, 0, 0},
    {0.5f, 16383, 4194303},
    {-0.5f, -16384, -4194304},
    {0.25f, 8191, 2097151},
    {-1.0f / 65536.0f, -1, -128},
    {1.5f, 32766, 8388607},
    {-3.0f, -32768, -8388608},
    {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    {std::numeric_limits<float>::infinity(), 32766, 8388607},
};

TEST_F(AudioFileIOTest, GoldenConversionTableOnDisk)
{
    std::vector<float> input;
    for (const Golden& g : kGolden) {
        // Each value goes to both channels, so 11 rows make 22 samples and row i is read back at
        // 2i and 2i + 1.
        input.push_back(g.in);
        input.push_back(g.in);
    }
    for (uint32_t format : {kAudioFileIOFormatWave, kAudioFileIOFormatAIFF}) {
        for (uint32_t bits : {16u, 24u}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(bits) + " bits");
            // The same path serves all four combinations, so each open has to replace the file
            // before it.
            const std::string path = _dir.path() + "/golden";
            std::vector<float> samples = input;
            void* handle = open(path, format, bits);
            ASSERT_NE(handle, nullptr);
            io().writeFloat(handle, samples.data(), samples.size());
            io().closeFile(handle);
            const test::SoundFileData data = test::readWithSndfile(path);
            ASSERT_TRUE(data.ok);
            // Guards the indexing below: a short file would otherwise be read past its end.
            ASSERT_EQ(data.pcm.size(), input.size());
            for (size_t i = 0; i < std::size(kGolden); ++i) {
                const int32_t expected = bits == 16 ? kGolden[i].pcm16 : kGolden[i].pcm24;
                EXPECT_EQ(data.pcm[2 * i], expected) << "input " << kGolden[i].in;
                EXPECT_EQ(data.pcm[2 * i + 1], expected) << "input " << kGolden[i].in;
            }
        }
    }
}

TEST_F(AudioFileIOTest, SampleBytesAreTheEnginesOwnInBothByteOrders)
{
    // 0.5 at 16 bits is 16383 = 0x3fff; -0.5 at 24 bits is 0xc00000.
    struct Case {
        uint32_t format;
        uint32_t bits;
        float sample;
        std::vector<uint8_t> bytes;
    };
    // Bytes are listed in file order: WAVE stores the low byte first, AIFF the high byte first.
    const Case cases[] = {
        {kAudioFileIOFormatWave, 16, 0.5f, {0xff, 0x3f}},
        {kAudioFileIOFormatAIFF, 16, 0.5f, {0x3f, 0xff}},
        {kAudioFileIOFormatWave, 24, -0.5f, {0x00, 0x00, 0xc0}},
        {kAudioFileIOFormatAIFF, 24, -0.5f, {0xc0, 0x00, 0x00}},
        {kAudioFileIOFormatWave, 32, 1.0f, {0x00, 0x00, 0x80, 0x3f}},
        {kAudioFileIOFormatAIFF, 32, 1.0f, {0x3f, 0x80, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.bits) + " bits");
        const std::string path = _dir.path() + "/bytes";
        // A run of one value, so that its pattern is easy to find after the header.
        std::vector<float> samples(64, c.sample);
        void* handle = open(path, c.format, c.bits);
        ASSERT_NE(handle, nullptr);
        io().writeFloat(handle, samples.data(), samples.size());
        io().closeFile(handle);
        const std::vector<uint8_t> file = test::readFileBytes(path);
        std::vector<uint8_t> run;
        for (int i = 0; i < 64; ++i)
            run.insert(run.end(), c.bytes.begin(), c.bytes.end());
        // The whole run must appear unbroken, 128 bytes at 16 bits, so one wrong byte in the
        // samples fails the search wherever the header ends.
        EXPECT_NE(std::search(file.begin(), file.end(), run.begin(), run.end()), file.end());
        EXPECT_EQ(test::readWithSndfile(path).frames, 32);
    }
}

TEST_F(AudioFileIOTest, WriteLongerThanTheConversionBufferIsWrittenWhole)
{
    // At 8000 Hz the conversion buffer holds two seconds: 32000 samples.
    const std::string path = _dir.path() + "/long.wav";
    // 40000 frames are 80000 samples, two and a half buffers, so the last pass is a partial one.
    const std::vector<float> original = signal(8000 * 5);
    std::vector<float> samples = original;
    void* handle = open(path, kAudioFileIOFormatWave, 24, 8000);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(io().writeFloat(handle, samples.data(), samples.size()));
    EXPECT_EQ(io().getFileSize(handle), samples.size() * 3);
    io().closeFile(handle);
    const test::SoundFileData data = test::readWithSndfile(path);
    ASSERT_TRUE(data.ok);
    ASSERT_EQ(data.pcm.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(data.pcm[i], sampleToPCM24Word(original[i]) >> 8) << "sample " << i;
}

TEST_F(AudioFileIOTest, ExistingFileIsReplaced)
{
    const std::string path = _dir.path() + "/again.aif";
    {
        std::ofstream old(path);
        old << std::string(100000, 'x');
    }
    std::vector<float> samples = signal(10);
    void* handle = open(path, kAudioFileIOFormatAIFF, 16);
    ASSERT_NE(handle, nullptr);
    io().writeFloat(handle, samples.data(), samples.size());
    io().closeFile(handle);
    const test::SoundFileData data = test::readWithSndfile(path);
    EXPECT_TRUE(data.ok);
    EXPECT_EQ(data.frames, 10);
    // Ten 16-bit stereo frames are 40 bytes of data. A file still near 100000 bytes would mean the
    // old content was overwritten but not cut off.
    EXPECT_LT(std::filesystem::file_size(path), 1000u);
}

TEST_F(AudioFileIOTest, HeaderCanBeBroughtUpToDateWhileWriting)
{
    const std::string path = _dir.path() + "/growing.wav";
    std::vector<float> samples = signal(500);
    void* handle = open(path, kAudioFileIOFormatWave, 16);
    ASSERT_NE(handle, nullptr);
    io().writeFloat(handle, samples.data(), samples.size());
    // Brings the frame count in the header up to date while the handle stays open, so another
    // reader already sees 500 frames.
    EXPECT_TRUE(io().writeHeader(handle));
    EXPECT_EQ(test::readWithSndfile(path).frames, 500);
    samples = signal(500);
    // Has to continue after the existing data although the header was just rewritten; otherwise
    // the final count would not be 1000.
    io().writeFloat(handle, samples.data(), samples.size());
    io().closeFile(handle);
    EXPECT_EQ(test::readWithSndfile(path).frames, 1000);
    EXPECT_FALSE(io().writeHeader(nullptr));
}

TEST_F(AudioFileIOTest, FileThatCannotBeCreatedDropsEverything)
{
    const std::string path = _dir.path() + "/no/such/folder/take.wav";
    std::string reason;
    void* handle = open(path, kAudioFileIOFormatWave, 16, 44100, &reason);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    EXPECT_TRUE(_log.contains('E', "AudioFileCreateWithURL failed with "));
    EXPECT_TRUE(_log.contains('E', path));
    std::vector<float> samples = signal(10);
    // A null handle is accepted and reported as failure, so a caller whose open failed can still
    // go through write, size and close.
    EXPECT_FALSE(io().writeFloat(handle, samples.data(), samples.size()));
    EXPECT_EQ(io().getFileSize(handle), 0u);
    EXPECT_FALSE(io().closeFile(handle));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AudioFileIOTest, UnsupportedDepthsAndBadNamesAreRefused)
{
    for (uint32_t bits : {0u, 8u, 20u, 64u}) {
        const std::string path = _dir.path() + "/depth" + std::to_string(bits) + ".wav";
        std::string reason;
        EXPECT_EQ(open(path, kAudioFileIOFormatWave, bits, 44100, &reason), nullptr) << bits;
        EXPECT_NE(reason.find(std::to_string(bits) + " bits"), std::string::npos) << reason;
        // The depth is refused before anything is created, so no empty file is left behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    std::string reason;
    // The bytes ff and fe cannot occur in UTF-8, so no file name string can be made from this
    // path.
    EXPECT_EQ(open(_dir.path() + "/bad\xff\xfe.wav", kAudioFileIOFormatWave, 16, 44100, &reason), nullptr);
    EXPECT_TRUE(_log.contains('E', "CFStringCreateWithCString bad filename"));
    EXPECT_EQ(open("", kAudioFileIOFormatWave, 16), nullptr);
}

}  // namespace
}  // namespace orvane
