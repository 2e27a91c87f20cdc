/*
 * Feeds a numbered ramp signal through the output tap into sound files and reads them back, so
 * that a lost, repeated or swapped sample shows as a wrong number. Renderer makes the signal and
 * counts its frames, and checkContiguous follows the same count in the finished file. The usual
 * order is set a file, start, render, stop; a stop uses the file up, so the next start needs a new
 * one. Streamed files are waited for or finished by ending the services before they are read,
 * while offline ones are complete when the stop returns. The concurrency fixture replaces direct
 * rendering with a thread that feeds blocks while the test starts and stops recordings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "audiofile/SampleConversion.h"
#include "modules/DSPInfo.h"
#include "modules/StereoFileOutputModule.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/SmallDisk.h"
#include "support/SoundFileCheck.h"
#include "support/StreamerScope.h"
#include "support/WaitFor.h"

namespace orvane {
namespace {

// The sizes expected below rest on this rate: a 16-bit stereo frame takes 4 bytes, so one second
// is 22050 * 4 = 88200 bytes.
constexpr int kRate = 22050;
constexpr unsigned kBlock = 256;

// Frame n of the test signal: its 16-bit value is (n % 50000) - 25000 on the
// left and -1 - that on the right, so order and gaps show in a file.
int32_t rampValue(uint64_t n)
{
    // Runs from -25000 to 24999 and starts over after 50000 frames, which stays inside the 16-bit
    // range, so clamping cannot hide an error.
    return static_cast<int32_t>(n % 50000) - 25000;
}

float rampSample(uint64_t n, int channel)
{
    // The half puts the sample midway between two 16-bit steps, so a tiny rounding error cannot
    // tip it into the neighbouring one. Frame 0 gives -24999.5 on the left and 24999.5 on the
    // right, in steps of 1/32767; the file must hold -25000 and 24999, which is -1 - left.
    const float value = (static_cast<float>(rampValue(n)) + 0.5f) / 32767.0f;
    return channel == 0 ? value : -value;
}

// Renders blocks of the test signal into the tap, as the graph does.
class Renderer {
public:
    explicit Renderer(StereoFileOutputModule& tap) : _tap(tap), _left(32768), _right(32768) {}

    // One call to the tap with this many frames. The count must not exceed the 32768 samples the
    // two buffers hold, as nothing here checks it.
    void block(unsigned frames)
    {
        for (unsigned i = 0; i < frames; ++i) {
            _left[i] = rampSample(_next + i, 0);
            _right[i] = rampSample(_next + i, 1);
        }
        float* in[2] = {_left.data(), _right.data()};
        _tap.processStereo(in, nullptr, frames, false);
        // The count moves on whether or not the tap is recording, so a file started later begins
        // at a later frame of the ramp.
        _next += frames;
    }

    void frames(uint64_t count)
    {
        // Splits the count into blocks of kBlock and a shorter last one: 1000 frames become three
        // blocks of 256 and one of 232. A count of zero renders nothing.
        while (count > 0) {
            const auto n = static_cast<unsigned>(std::min<uint64_t>(count, kBlock));
            block(n);
            count -= n;
        }
    }

    // The number of the next frame to be rendered; read right after a start, it is the first frame
    // the file should hold.
    uint64_t next() const { return _next; }

private:
    StereoFileOutputModule& _tap;
    std::vector<float> _left;
    std::vector<float> _right;
    uint64_t _next = 0;
};

// Every frame of the file continues the signal from its first frame; returns
// the number of frames (-1 when the file cannot be read or a frame is wrong).
int64_t checkContiguous(const std::string& path, int64_t firstFrame = -1)
{
    // The comparison works on 16-bit values, so it is used for files recorded with 16 bits.
    const test::SoundFileData data = test::readWithSndfile(path);
    if (!data.ok || data.channels != 2)
        return -1;
    for (int64_t i = 0; i < data.frames; ++i) {
        const int32_t left = data.pcm[static_cast<size_t>(2 * i)];
        const int32_t right = data.pcm[static_cast<size_t>(2 * i + 1)];
        // Without a given first frame the file's own first left value is taken as the start. Each
        // later value must follow the one before it, wrapping at the top: 24999 leads to (24999 +
        // 25000 + 1) % 50000 - 25000 = -25000.
        const int32_t expected = i == 0 ? (firstFrame < 0 ? left : rampValue(static_cast<uint64_t>(firstFrame)))
                                        : (data.pcm[static_cast<size_t>(2 * i - 2)] + 25000 + 1) % 50000 - 25000;
        if (left != expected || right != -left - 1) {
            // Fails the test on the spot with the frame's position, as the -1 returned to the
            // caller does not tell where the signal broke.
            ADD_FAILURE() << path << ": frame " << i << " holds " << left << "/" << right << ", expected " << expected;
            return -1;
        }
    }
    return data.frames;
}

class StereoFileOutputModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _tap = std::make_unique<StereoFileOutputModule>();
        // The tap is given the address of _dsp, and tests change _dsp._offline later without
        // another call, so the object must outlive the tap.
        _tap->init(nullptr, &_dsp);
        // Drops an error text left from before the test, so that later checks see the tap's own.
        test::takeLastError();
    }

    // Deletes the tap while the services, the folder and the DSP information still exist.
    void TearDown() override { _tap.reset(); }

    std::string path(const std::string& name) const { return _dir.path() + "/" + name; }

    test::ScopedLog _log;
    test::ScratchDir _dir;
    test::StreamerScope _services;
    DSPInfo _dsp{kRate, static_cast<int32_t>(kBlock)};
    std::unique_ptr<StereoFileOutputModule> _tap;
};

TEST_F(StereoFileOutputModuleTest, StateTable)
{
    enum Op { Set, Start, Stop };
    struct Step {
        Op op;
        bool result;
        const char* error;
        bool recording;
    };
    // The steps run in order on one tap, each starting from the state the last one left. They show
    // that a refused call changes nothing: after the refused second Set the file is still there
    // and Start succeeds. After a successful Stop, Start fails with "No file set" until a new Set.
    const Step steps[] = {
        {Start, false, "No file set", false},
        {Stop, false, "Not recording", false},
        {Set, true, "", false},
        {Set, false, "Already a file set", false},
        {Stop, false, "Not recording", false},
        {Start, true, "", true},
        {Set, false, "Already recording", true},
        {Start, false, "Already recording", true},
        {Stop, true, "", false},
        {Stop, false, "Not recording", false},
        {Start, false, "No file set", false},
        {Set, true, "", false},
        {Start, true, "", true},
        {Stop, true, "", false},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(n));
        bool result = false;
        switch (step.op) {
        case Set:
            result = _tap->setRecordingFile(path("state" + std::to_string(n) + ".wav"), 0, 0, 16);
            break;
        case Start:
            result = _tap->startRecording();
            break;
        case Stop:
            result = _tap->stopRecording();
            break;
        }
        ++n;
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(test::takeLastError(), step.error);
        EXPECT_EQ(_tap->isRecording(), step.recording);
    }
    EXPECT_EQ(_tap->getContext(), nullptr);
}

TEST_F(StereoFileOutputModuleTest, SamplesAreClampedAndInterleaved)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Five frames become ten values, left before right. Values beyond full scale are clamped, as
    // -3.0 to -1.0, an infinity counts as beyond full scale, and NaN becomes 0.
    float left[] = {1.5f, -3.0f, 0.25f, nan, 1.0f};
    float right[] = {-0.5f, 2.0f, -inf, 0.1f, -1.0f};
    const float expected[] = {1.0f, -0.5f, -1.0f, 1.0f, 0.25f, -1.0f, 0.0f, 0.1f, 1.0f, -1.0f};
    ASSERT_TRUE(_tap->setRecordingFile(path("clamp.wav"), 0, 0, 32));
    ASSERT_TRUE(_tap->startRecording());
    float* in[2] = {left, right};
    _tap->processStereo(in, nullptr, 5, false);
    ASSERT_TRUE(_tap->stopRecording());
    ASSERT_TRUE(test::waitForFrames(path("clamp.wav"), 5));
    const test::SoundFileData data = test::readWithSndfile(path("clamp.wav"));
    ASSERT_EQ(data.floats.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(data.floats[i], expected[i]) << "sample " << i;
    EXPECT_EQ(data.sampleRate, kRate);
}

TEST_F(StereoFileOutputModuleTest, LongRecordingKeepsEverySampleOverSeveralStreamerCycles)
{
    // Seven and a half seconds: four two-second requests and a partial one.
    const uint64_t frames = kRate * 15 / 2 + 77;
    ASSERT_TRUE(_tap->setRecordingFile(path("long.aif"), 1, 0, 16));
    Renderer render(*_tap);
    render.frames(1000);  // before the start: not recorded
    ASSERT_TRUE(_tap->startRecording());
    // The 1000 frames rendered before the start have moved the count, so the file must begin with
    // frame 1000, not 0.
    const uint64_t first = render.next();
    // 165452 frames, enough for the ramp to start over three times within the file.
    render.frames(frames);
    ASSERT_TRUE(_tap->stopRecording());
    render.frames(1000);  // after the stop: not recorded
    ASSERT_TRUE(test::waitForFrames(path("long.aif"), static_cast<int64_t>(frames)));
    EXPECT_EQ(checkContiguous(path("long.aif"), static_cast<int64_t>(first)), static_cast<int64_t>(frames));
    EXPECT_EQ(test::headerKind(path("long.aif")), "FORM/AIFF");
}

TEST_F(StereoFileOutputModuleTest, BlockLongerThanTheBufferIsRecordedInPieces)
{
    ASSERT_TRUE(_tap->setRecordingFile(path("big.wav"), 0, 0, 16));
    ASSERT_TRUE(_tap->startRecording());
    Renderer render(*_tap);
    // 1027 frames are four times 256 and 3 more, so the length is no multiple of the block size.
    // The block of 10 after it shows that recording continues without a gap.
    render.block(kBlock * 4 + 3);
    render.block(10);
    ASSERT_TRUE(_tap->stopRecording());
    ASSERT_TRUE(test::waitForFrames(path("big.wav"), kBlock * 4 + 13));
    EXPECT_EQ(checkContiguous(path("big.wav"), 0), kBlock * 4 + 13);
}

TEST_F(StereoFileOutputModuleTest, NewBlockSizeGetsANewBuffer)
{
    // A smaller buffer after the change: a block of the old size goes in pieces.
    DSPInfo smaller(kRate, 64);
    _tap->setDSPInfo(&smaller);
    ASSERT_TRUE(_tap->setRecordingFile(path("resized.wav"), 0, 0, 16));
    ASSERT_TRUE(_tap->startRecording());
    Renderer render(*_tap);
    render.block(kBlock);
    ASSERT_TRUE(_tap->stopRecording());
    ASSERT_TRUE(test::waitForFrames(path("resized.wav"), kBlock));
    EXPECT_EQ(checkContiguous(path("resized.wav"), 0), kBlock);
    // The local object ends with this function, but the tap lives until TearDown, so it gets the
    // fixture's object back.
    _tap->setDSPInfo(&_dsp);
}

TEST_F(StereoFileOutputModuleTest, RecordingInfoCountsSecondsAndRereadsTheSizeOncePerSecond)
{
    _dsp._offline = true;  // written at once, so the size follows every block
    ASSERT_TRUE(_tap->setRecordingFile(path("info.wav"), 0, 0, 16));
    ASSERT_TRUE(_tap->startRecording());
    Renderer render(*_tap);
    // Starting at 99 shows that zeros were written by the call and not left over.
    unsigned long long sizeKB = 99, seconds = 99;

    render.frames(kRate - 1);
    EXPECT_EQ(_tap->getRecordingInfo(sizeKB, seconds), 0u);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(sizeKB, 0u);

    render.frames(1);
    _tap->getRecordingInfo(sizeKB, seconds);
    EXPECT_EQ(seconds, 1u);
    // 88200 / 1024 gives 86 whole KB; the file's short header does not change that.
    EXPECT_EQ(sizeKB, kRate * 4 / 1024);

    // The file now holds 33075 frames, about 129 KB, yet 86 is still reported because the second
    // has not changed.
    render.frames(kRate / 2);  // same second: the cached size stays
    _tap->getRecordingInfo(sizeKB, seconds);
    EXPECT_EQ(seconds, 1u);
    EXPECT_EQ(sizeKB, kRate * 4 / 1024);

    render.frames(kRate / 2);
    // The return value is the same size in KB, now 176400 / 1024 = 172.
    EXPECT_EQ(_tap->getRecordingInfo(sizeKB, seconds), (2 * kRate) * 4 / 1024);
    EXPECT_EQ(seconds, 2u);
    ASSERT_TRUE(_tap->stopRecording());
    _tap->getRecordingInfo(sizeKB, seconds);
    EXPECT_EQ(sizeKB, 0u);
}

TEST_F(StereoFileOutputModuleTest, OfflineStopClosesTheFileBeforeItReturns)
{
    _dsp._offline = true;
    ASSERT_TRUE(_tap->setRecordingFile(path("offline.wav"), 0, 1, 16));
    ASSERT_TRUE(_tap->startRecording());
    Renderer render(*_tap);
    render.frames(kRate * 3);
    ASSERT_TRUE(_tap->stopRecording());
    // Read without waiting: this is what tells an offline stop from a streamed one.
    EXPECT_EQ(checkContiguous(path("offline.wav"), 0), kRate * 3);
}

TEST_F(StereoFileOutputModuleTest, SwitchingOfflineModeMidRecordingKeepsTheFilesMode)
{
    for (bool startOffline : {false, true}) {
        SCOPED_TRACE(startOffline ? "started offline" : "started streamed");
        const std::string name = path(startOffline ? "from-offline.wav" : "from-streamed.wav");
        _dsp._offline = startOffline;
        ASSERT_TRUE(_tap->setRecordingFile(name, 0, 0, 16));
        ASSERT_TRUE(_tap->startRecording());
        Renderer render(*_tap);
        render.frames(kRate * 3);
        // Changes the mode halfway. The file must stay in the mode it was started in, so one
        // started offline is complete at the stop although the flag now says otherwise.
        _dsp._offline = !startOffline;
        render.frames(kRate * 3);
        ASSERT_TRUE(_tap->stopRecording());
        if (startOffline) {
            EXPECT_EQ(test::readWithSndfile(name).frames, kRate * 6) << "closed at once";
        }
        ASSERT_TRUE(test::waitForFrames(name, kRate * 6));
        EXPECT_EQ(checkContiguous(name, 0), kRate * 6);
    }
}

TEST_F(StereoFileOutputModuleTest, FileInAMissingFolderIsRefusedWithItsReason)
{
    const std::string missing = path("no/such/folder/take.wav");
    EXPECT_FALSE(_tap->setRecordingFile(missing, 0, 0, 16));
    const std::string error = test::takeLastError();
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_TRUE(_log.contains('E', "AudioFileCreateWithURL failed with "));
    EXPECT_FALSE(_tap->startRecording());
    EXPECT_EQ(test::takeLastError(), "No file set");
    // The tap stays usable.
    EXPECT_TRUE(_tap->setRecordingFile(path("take.wav"), 0, 0, 16));
}

TEST_F(StereoFileOutputModuleTest, OnlySixteenTwentyFourAndThirtyTwoBitsAreAccepted)
{
    // Six refusals in a row also show that a refused call leaves no file set, since the next would
    // then fail with "Already a file set".
    for (int bits : {0, 8, 20, 33, 64, -16}) {
        const std::string name = path("bits" + std::to_string(bits) + ".wav");
        EXPECT_FALSE(_tap->setRecordingFile(name, 0, 0, bits)) << bits;
        EXPECT_EQ(test::takeLastError(), "Unsupported bits per sample: " + std::to_string(bits));
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    for (int bits : {16, 24, 32}) {
        EXPECT_TRUE(_tap->setRecordingFile(path("ok" + std::to_string(bits)), 1, 0, bits)) << bits;
        // Starting and stopping uses the file up, so that the next depth can be set.
        ASSERT_TRUE(_tap->startRecording());
        ASSERT_TRUE(_tap->stopRecording());
    }
}

// Streamed to a disk that fills: whether a request during the recording or
// only the last one at the stop fails, the stop waits for the file's end and
// reports it; the file keeps a contiguous start under a valid header.
TEST_F(StereoFileOutputModuleTest, AFullDiskIsReportedByTheStop)
{
    struct Case {
        const char* name;
        uint64_t frames;
    } cases[] = {
        {"last-request.wav", kRate},       // one second: only the stop's request is written
        {"during.wav", kRate * 5 + 300},  // two full requests fail before the stop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for 65536 bytes, fewer than 16384 frames with the header, so even the one-second
        // case of 88200 bytes overflows it.
        test::SmallDisk disk(64 * 1024);
        const std::string name = disk.path() + "/" + c.name;
        ASSERT_TRUE(_tap->setRecordingFile(name, 0, 0, 16));
        ASSERT_TRUE(_tap->startRecording());
        Renderer render(*_tap);
        render.frames(c.frames);
        EXPECT_FALSE(_tap->stopRecording());
        const std::string error = test::takeLastError();
        // Finding the text at position 0 means that the message starts with it.
        EXPECT_EQ(error.rfind("Recording file " + name + " is incomplete: ", 0), 0u) << error;
        EXPECT_NE(error.find(disk.failureText()), std::string::npos) << error;
        // The log covers both cases, so lines are counted by this case's file name. One line is
        // expected even when several requests fail.
        size_t failures = 0;
        for (const std::string& message : _log.messages('E'))
            failures += message.find("AudioFileWriteBytes failed") != std::string::npos &&
                        message.find(name) != std::string::npos;
        EXPECT_EQ(failures, 1u);
        const int64_t frames = checkContiguous(name, 0);
        EXPECT_GT(frames, 0);
        EXPECT_LE(frames * 4, 64 * 1024);
        EXPECT_FALSE(_tap->isRecording());
        ASSERT_TRUE(_tap->setRecordingFile(path(c.name), 0, 0, 16)) << "the tap goes on";
        ASSERT_TRUE(_tap->startRecording());
        ASSERT_TRUE(_tap->stopRecording());
    }
}

TEST_F(StereoFileOutputModuleTest, DeletingTheTapFinishesTheOpenRecording)
{
    ASSERT_TRUE(_tap->setRecordingFile(path("open.wav"), 0, 0, 16));
    ASSERT_TRUE(_tap->startRecording());
    Renderer render(*_tap);
    render.frames(kRate * 5 + 11);
    _tap.reset();
    // The tap was deleted without a stop. Ending the services lets the queued writes finish, so
    // the file can be read without waiting.
    ASSERT_TRUE(_services.die());
    EXPECT_EQ(checkContiguous(path("open.wav"), 0), kRate * 5 + 11);
}

TEST_F(StereoFileOutputModuleTest, DeletingTheTapClosesAFileNeverStarted)
{
    ASSERT_TRUE(_tap->setRecordingFile(path("unused.wav"), 1, 0, 24));
    _tap.reset();
    ASSERT_TRUE(_services.die());
    const test::SoundFileData data = test::readWithSndfile(path("unused.wav"));
    EXPECT_TRUE(data.ok);
    // The file exists from the moment it is set, so one never started must still end as a readable
    // file without frames.
    EXPECT_EQ(data.frames, 0);
}

class StereoFileOutputModuleConcurrency : public StereoFileOutputModuleTest {
protected:
    // A render thread feeding the tap block after block, like a device callback.
    void startRender()
    {
        _render = std::thread([this] {
            // One Renderer serves the thread's whole life, so the signal runs on across recordings
            // and a file may begin at any frame of it.
            Renderer render(*_tap);
            while (!_stopRender.load()) {
                render.block(kBlock);
                _blocksRendered.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }

    void stopRender()
    {
        _stopRender.store(true);
        // After the join no block is under way, which must be so before the tap is deleted.
        _render.join();
    }

    // A failed assertion may leave the render running.
    void TearDown() override
    {
        // A test that stopped the render itself has already joined the thread, and a second join
        // would be an error. A thread still joinable when destroyed would end the process.
        if (_render.joinable())
            stopRender();
        StereoFileOutputModuleTest::TearDown();
    }

    // Waits until the render thread has begun and ended more blocks.
    bool waitForBlocks(unsigned more)
    {
        // The extra one covers a block already under way. With 5 counted and the sixth running,
        // waiting for 3 more means reaching 9, so blocks 7 to 9 began and ended after the call.
        const unsigned until = _blocksRendered.load() + more + 1;
        return test::waitFor([&] { return _blocksRendered.load() >= until; }, std::chrono::seconds(30));
    }

    std::atomic<bool> _stopRender{false};
    std::atomic<unsigned> _blocksRendered{0};
    std::thread _render;
};

TEST_F(StereoFileOutputModuleConcurrency, StopWhileTheRenderWritesLosesAndCorruptsNothing)
{
    startRender();
    const int cycles = 16;
    for (int i = 0; i < cycles; ++i) {
        _dsp._offline = i % 2 == 1;  // streamed and synchronous files
        ASSERT_TRUE(_tap->setRecordingFile(path("cycle" + std::to_string(i) + ".wav"), 0, 0, 16));
        ASSERT_TRUE(_tap->startRecording());
        // Waits of 5, 12 and 19 ms in turn move the stop to different points of the render and
        // pair each length with both modes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * (i % 3)));
        unsigned long long sizeKB = 0, seconds = 0;
        _tap->getRecordingInfo(sizeKB, seconds);
        ASSERT_TRUE(_tap->stopRecording());
    }
    stopRender();
    ASSERT_TRUE(_services.die());
    for (int i = 0; i < cycles; ++i) {
        // No first frame is given because the thread decides where a recording begins. Zero frames
        // are accepted; a broken file gives -1 and fails.
        const int64_t frames = checkContiguous(path("cycle" + std::to_string(i) + ".wav"));
        EXPECT_GE(frames, 0) << "cycle " << i;
        EXPECT_EQ(frames % kBlock, 0) << "cycle " << i << ": blocks are recorded whole";
    }
}

TEST_F(StereoFileOutputModuleConcurrency, ShutdownWhileRecordingFinishesTheFile)
{
    ASSERT_TRUE(_tap->setRecordingFile(path("shutdown.aif"), 1, 0, 24));
    startRender();
    ASSERT_TRUE(_tap->startRecording());
    // Three whole blocks after the start guarantee that the file is not empty below.
    ASSERT_TRUE(waitForBlocks(3));
    // As the engine shuts down: audio stops, the graph deletes the tap, then
    // the streamer finishes its queue.
    stopRender();
    unsigned long long sizeKB = 0, recorded = 0;
    _tap->getRecordingInfo(sizeKB, recorded);
    _tap.reset();
    ASSERT_TRUE(_services.die());
    const test::SoundFileData data = test::readWithSndfile(path("shutdown.aif"));
    ASSERT_TRUE(data.ok);
    EXPECT_GT(data.frames, 0);
    // A remainder would mean that a block was cut when the recording was ended by the deletion.
    EXPECT_EQ(data.frames % kBlock, 0);
}

}  // namespace
}  // namespace orvane
