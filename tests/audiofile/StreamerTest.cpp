/*
 * Tests streamed writing from openWrite to the finished file. Samples given to writeSamples gather
 * into requests, the streamer's thread writes the queued requests, and closeFile sends what is
 * left and ends the file. An asynchronous close returns early, so tests wait for the frame count
 * or call die before reading; a synchronous one can be checked at once. The file content is a
 * computed ramp, so lost, repeated or reordered blocks show up as wrong values. The last two tests
 * run without a working streamer thread, or without a streamer.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "audiofile/IORequest.h"
#include "audiofile/SampleConversion.h"
#include "audiofile/StreamedAudioFileWrite.h"
#include "audiofile/Streamer.h"
#include "support/ScopedLog.h"
#include "support/WaitFor.h"
#include "support/SoundFileCheck.h"
#include "support/StreamerScope.h"

namespace orvane {
namespace {

// Interleaved stereo value of frame i: distinct, exactly representable at 16 bits.
float rampSample(uint64_t i, int channel)
{
    // Steps run from -30000 to 29999, so nothing clips. Frame 0 gives -30000 on the left and
    // -29987 on the right, frame 1 gives -29993 on the left; the pattern repeats after 60000
    // frames.
    const auto step = static_cast<int32_t>((i * 7 + static_cast<uint64_t>(channel) * 13) % 60000) - 30000;
    // The added half puts the value midway between two 16-bit steps, so a small float error cannot
    // tip it into the neighbouring one.
    return (static_cast<float>(step) + 0.5f) / 32767.0f;
}

// Writes part of the ramp in blocks, starting at firstFrame, so that successive calls can continue
// one ramp in the same file.
void writeRamp(StreamedAudioFileWrite* file, uint64_t firstFrame, uint64_t frames, uint64_t blockFrames,
               bool synchronous = false)
{
    std::vector<float> block(blockFrames * 2);
    for (uint64_t done = 0; done < frames;) {
        // The last block may be short: 56123 frames in blocks of 256 end with one of 59.
        const uint64_t n = std::min(blockFrames, frames - done);
        for (uint64_t k = 0; k < n; ++k) {
            block[2 * k] = rampSample(firstFrame + done + k, 0);
            block[2 * k + 1] = rampSample(firstFrame + done + k, 1);
        }
        file->writeSamples(block.data(), n * 2, synchronous);
        done += n;
    }
}

void expectRamp(const std::string& path, uint64_t frames)
{
    const test::SoundFileData data = test::readWithSndfile(path);
    ASSERT_TRUE(data.ok) << path;
    // The length is checked before the samples are indexed. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(data.frames, static_cast<int64_t>(frames)) << path;
    for (uint64_t i = 0; i < frames; ++i) {
        ASSERT_EQ(data.pcm[2 * i], sampleToPCM16(rampSample(i, 0))) << path << " frame " << i;
        ASSERT_EQ(data.pcm[2 * i + 1], sampleToPCM16(rampSample(i, 1))) << path << " frame " << i;
    }
}

class StreamerTest : public ::testing::Test {
protected:
    void die() { EXPECT_TRUE(_services.die()); }

    std::string path(const std::string& name) const { return _dir.path() + "/" + name; }

    test::ScopedLog _log;
    test::ScratchDir _dir;
    // Declared after the log and the folder, so it is destroyed before them, and before _streamer,
    // whose initialiser uses it.
    test::StreamerScope _services;
    Streamer* _streamer = _services.streamer();
};

TEST_F(StreamerTest, StreamedFileKeepsEverySampleOverSeveralRequests)
{
    // 8000 Hz stereo: one request is two seconds, 32000 samples.
    StreamedAudioFileWrite* file = _streamer->openWrite(path("take.wav"), 0, 0, 8000, 16, 2);
    ASSERT_TRUE(file->isOpen());
    EXPECT_EQ(file->getRequestSize(), 32000u);
    // 56123 frames are 112246 samples: three full requests and 16246 samples over, which reach the
    // disk only because closing sends the partial request.
    writeRamp(file, 0, 8000 * 7 + 123, 256);
    _streamer->closeFile(file, false);
    ASSERT_TRUE(test::waitForFrames(path("take.wav"), 8000 * 7 + 123));
    expectRamp(path("take.wav"), 8000 * 7 + 123);
    // The header can show every frame before the streamer's close has written its line.
    EXPECT_TRUE(test::waitFor([&] { return _log.contains('I', "Streamer::doCloseFile:" + path("take.wav")); },
                              std::chrono::seconds(10)));
}

TEST_F(StreamerTest, SynchronousFileIsCompleteWhenClosed)
{
    StreamedAudioFileWrite* file = _streamer->openWrite(path("offline.wav"), 0, 0, 8000, 16, 2);
    writeRamp(file, 0, 20000, 512, true);
    _streamer->closeFile(file, true);
    // No wait is needed: with synchronous writes and a synchronous close the file is complete when
    // closeFile returns.
    expectRamp(path("offline.wav"), 20000);
}

TEST_F(StreamerTest, WriteLongerThanARequestIsSplit)
{
    StreamedAudioFileWrite* file = _streamer->openWrite(path("long.wav"), 0, 0, 8000, 16, 2);
    // Leaves 200 samples in the current request, so the long write starts in a partly filled one:
    // it adds 31800 samples, fills a request of 32000 and leaves 16200.
    writeRamp(file, 0, 100, 100);
    writeRamp(file, 100, 8000 * 5, 8000 * 5);  // 80000 samples, 2.5 requests
    _streamer->closeFile(file, false);
    ASSERT_TRUE(test::waitForFrames(path("long.wav"), 100 + 8000 * 5));
    expectRamp(path("long.wav"), 100 + 8000 * 5);
}

TEST_F(StreamerTest, FileTypesAndTheirLogLines)
{
    struct Case {
        int fileType;
        int extensible;
        uint32_t bits;
        const char* header;
        char level;
        const char* line;
    };
    // Type 0 is WAVE and 1 is AIFF. Type 5 is not known, so it logs an error and still produces a
    // WAVE file.
    const Case cases[] = {
        {0, 0, 16, "RIFF/WAVE", 'I', "*writing WAVEFORMATEX*"},
        {0, 1, 24, "RIFF/WAVE", 'I', "*writing WAVEFORMATEXTENSIBLE*"},
        {5, 0, 16, "RIFF/WAVE", 'E', "unknown format reverting to wav"},
        {1, 0, 24, "FORM/AIFF", 'I', ""},
        {1, 1, 32, "FORM/AIFC", 'I', ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + std::string(" type ") + std::to_string(c.fileType));
        const std::string name = path("type" + std::to_string(index++));
        StreamedAudioFileWrite* file = _streamer->openWrite(name, c.fileType, c.extensible, 44100, c.bits, 2);
        ASSERT_TRUE(file->isOpen());
        EXPECT_EQ(file->isFloatingPoint(), c.bits == 32);
        // Closed without any samples, the file must still have a complete header.
        _streamer->closeFile(file, true);
        EXPECT_EQ(test::headerKind(name), c.header);
        EXPECT_TRUE(_log.contains(c.level, c.line));
        if (c.header == std::string("RIFF/WAVE")) {
            // The extensible flag changes nothing on disk: plain PCM format code.
            const std::vector<uint8_t> bytes = test::readFileBytes(name);
            ASSERT_GT(bytes.size(), 22u);
            // The RIFF header takes 12 bytes and the fmt chunk's name and size 8 more, so the
            // format code is at offset 20, low byte first; 1 is PCM.
            EXPECT_EQ(bytes[20], 1);
            EXPECT_EQ(bytes[21], 0);
        }
    }
}

TEST_F(StreamerTest, PoolIsFilledWhenAFileIsOpenedAndNeverExceeds21)
{
    StreamedAudioFileWrite* file = _streamer->openWrite(path("pool.wav"), 0, 0, 8000, 16, 2);
    EXPECT_EQ(_streamer->getPoolSize(), Streamer::kPreparedRequests);
    // The audio thread's next request comes from the pool, already big enough.
    IORequest* pooled = IORequest::getWriteRequest(file, file->getRequestSize());
    ASSERT_NE(pooled, nullptr);
    // Capacity is in bytes and request size in samples, hence the factor of 4 for a float: 32000
    // samples need 128000 bytes.
    EXPECT_GE(pooled->getCapacity(), file->getRequestSize() * 4);
    EXPECT_EQ(_streamer->getPoolSize(), Streamer::kPreparedRequests - 1);
    // Makes the first request carry no data, so the frame count below comes from the other 30
    // alone.
    pooled->setDataSize(0);

    // 31 requests in flight at once, then all handed back.
    std::vector<IORequest*> requests{pooled};
    std::vector<float> samples(2 * 10, 0.25f);
    for (int i = 0; i < 30; ++i) {
        // 20 samples are 10 stereo frames, so 30 requests add up to the 300 frames awaited below.
        requests.push_back(IORequest::getWriteRequest(file, 20));
        std::memcpy(requests.back()->getData(), samples.data(), samples.size() * 4);
    }
    for (IORequest* request : requests)
        _streamer->addToRequestQueue(request);
    _streamer->closeFile(file, false);
    ASSERT_TRUE(test::waitForFrames(path("pool.wav"), 300));
    // More requests come back than the pool keeps: it stops at one above kPoolLimit.
    EXPECT_EQ(_streamer->getPoolSize(), Streamer::kPoolLimit + 1);
}

TEST_F(StreamerTest, ClosingFileGetsNoMoreRequests)
{
    StreamedAudioFileWrite* file = _streamer->openWrite(path("closing.wav"), 0, 0, 8000, 16, 2);
    writeRamp(file, 0, 1000, 100);
    // 2000 samples do not fill a request, so they have to be sent before the close request is
    // made; afterwards the file gets no more requests.
    file->flush();
    // Creating the close request already marks the file as closing, before it is queued.
    IORequest* close = IORequest::createCloseRequest(file);
    EXPECT_EQ(close->getIOOperation(), IO_CLOSE);
    EXPECT_TRUE(file->isClosing());
    EXPECT_EQ(IORequest::getWriteRequest(file, 100), nullptr);
    writeRamp(file, 1000, 1000, 100);  // dropped: the file is closing
    _streamer->addToRequestQueue(close);
    ASSERT_TRUE(test::waitForFrames(path("closing.wav"), 1000));
    expectRamp(path("closing.wav"), 1000);
}

TEST_F(StreamerTest, DieFinishesEveryQueuedRequest)
{
    StreamedAudioFileWrite* file = _streamer->openWrite(path("die.wav"), 0, 0, 8000, 16, 2);
    writeRamp(file, 0, 8000 * 9 + 17, 512);
    _streamer->closeFile(file, false);
    // Returns only when the queue has been worked off, so the file is read next without waiting,
    // including the last partial request.
    die();
    expectRamp(path("die.wav"), 8000 * 9 + 17);
    EXPECT_TRUE(_log.contains('I', "Streamer::die() in"));
    EXPECT_TRUE(_log.contains('I', "Streamer::Entry() out"));
    EXPECT_TRUE(_log.contains('I', "Streamer::~Streamer()"));
    EXPECT_TRUE(_log.contains('I', "Streamer::die() out"));
    // The streamer's last line is written before die returns.
    const std::vector<std::string> lines = _log.messages('I');
    EXPECT_EQ(lines.back(), "Streamer::die() out");
}

TEST_F(StreamerTest, IdleStreamerReportsNoDiskUsage)
{
    EXPECT_FLOAT_EQ(_streamer->getDiskUsage(), 0.0f);
    // Two seconds is the factor behind the 32000-sample requests: 8000 Hz times 2 channels times 2
    // seconds.
    EXPECT_EQ(Streamer::getDefaultBufferTime(), 2u);
}

// Several producers at once, each closing its file while the thread writes,
// and small requests that each must be picked up without waiting for the
// thread's time-out.
class StreamerConcurrency : public StreamerTest {};

TEST_F(StreamerConcurrency, ProducersClosingWhileTheThreadWritesAndPromptPickUp)
{
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([this, p] {
            for (int round = 0; round < 3; ++round) {
                const std::string name = path("p" + std::to_string(p) + "r" + std::to_string(round) + ".wav");
                StreamedAudioFileWrite* file = _streamer->openWrite(name, 0, 0, 8000, 16, 2);
                // 48000 samples or slightly more make one full request and a partial one, so a
                // close follows while earlier data may still be queued. The length differs by
                // round, which exposes files mixed up with each other.
                writeRamp(file, 0, 8000 * 3 + static_cast<uint64_t>(round), 128);
                _streamer->closeFile(file, false);
            }
        });
    }
    for (std::thread& t : producers)
        t.join();
    for (int i = 0; i < 20; ++i) {
        const std::string name = path("small" + std::to_string(i) + ".wav");
        StreamedAudioFileWrite* file = _streamer->openWrite(name, 0, 0, 8000, 16, 2);
        // 128 samples are far below a full request, so only the close sends them. Waiting for each
        // file before opening the next gives the thread time to go idle, and it must be woken
        // again.
        writeRamp(file, 0, 64, 64);
        _streamer->closeFile(file, false);
        ASSERT_TRUE(test::waitForFrames(name, 64));
    }
    // The producers' files were not waited for; die completes them before they are compared.
    die();
    for (int p = 0; p < 4; ++p)
        for (int round = 0; round < 3; ++round)
            expectRamp(path("p" + std::to_string(p) + "r" + std::to_string(round) + ".wav"),
                       8000 * 3 + static_cast<uint64_t>(round));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A streamer whose thread could not be created (no room for its stack) must
// neither hang in die nor lose what was queued.
TEST(StreamerWithoutThread, DieReturnsAndFinishesTheQueueItself)
{
    test::ScopedLog log;
    test::ScratchDir dir;
    pthread_attr_t saved;
    pthread_attr_t huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_init(&huge);
    // Two to the power 45 bytes is 32 TiB, a stack the system normally cannot provide. The default
    // applies to the whole process, so it is restored as soon as the streamer has been
    // constructed.
    pthread_attr_setstacksize(&huge, size_t{1} << 45);
    pthread_setattr_default_np(&huge);
    Streamer* streamer = Streamer::getInstance();
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    AudioFileIO::getInstance();
    // Some systems may grant the stack after all. The instances are then removed before skipping,
    // because the skip returns at once and the next test requires that no streamer exists.
    if (!log.contains('E', "Streamer::Streamer() thread did not start")) {
        int done = 0;
        streamer->die(&done);
        Streamer::clearInstance();
        AudioFileIO::deleteInstance();
        GTEST_SKIP() << "the thread started anyway";
    }

    const std::string name = dir.path() + "/threadless.wav";
    StreamedAudioFileWrite* file = streamer->openWrite(name, 0, 0, 8000, 16, 2);
    // 48000 samples put a full request in the queue with no thread to take it; die has to write it
    // on the calling thread.
    writeRamp(file, 0, 8000 * 3, 256);
    streamer->closeFile(file, false);
    int done = 0;
    streamer->die(&done);
    Streamer::clearInstance();
    EXPECT_EQ(done, 1);
    expectRamp(name, 8000 * 3);
    // Comes last because die still needs the file layer to write and close.
    AudioFileIO::deleteInstance();
}

// A file written (as by the audio thread) after the streamer has gone drops its
// samples and never brings a new streamer up.
TEST(StreamerGone, WritesNeverCreateAStreamer)
{
    test::ScopedLog log;
    test::ScratchDir dir;
    // peekInstance answers without creating a streamer, unlike getInstance, so the check does not
    // disturb what it tests.
    ASSERT_EQ(Streamer::peekInstance(), nullptr);
    AudioFileIO::getInstance();
    const std::string name = dir.path() + "/orphan.wav";
    // Built directly, since openWrite would need a streamer. The test therefore owns the file and
    // deletes it itself.
    auto* file = new StreamedAudioFileWrite(name, 0, 0, 8000, 16, 2, Streamer::getDefaultBufferTime());
    ASSERT_TRUE(file->isOpen());
    // Passes the 32000-sample request size, so a full request and, through flush, a partial one
    // both meet the absent streamer. None of the 24000 frames may reach the disk.
    writeRamp(file, 0, 8000 * 3, 256);
    file->flush();
    EXPECT_EQ(Streamer::peekInstance(), nullptr);
    delete file;
    EXPECT_EQ(test::readWithSndfile(name).frames, 0);
    AudioFileIO::deleteInstance();
}

}  // namespace
}  // namespace orvane
