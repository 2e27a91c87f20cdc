/*
 * Sends opcodes to an engine host in a scratch home and checks the result code, the last error
 * text, the callbacks, the log and the files written. One fixture serves three groups of tests:
 * ReWire settings, recording and worker threads. The ReWire parameters file must be in place
 * before initialize(), which picks the mode from its presence and the rate and size from its
 * lines; after that only the idle call looks at it again. A recording goes through set file, start
 * and stop in that order. In these checks 0 means done, 1 a refusal that leaves an error text
 * where one is read, and 9 an opcode that does not apply in the current mode.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/ScopedHome.h"
#include "support/ScopedLog.h"
#include "support/SmallDisk.h"
#include "support/SoundFileCheck.h"
#include "support/TestHost.h"

using orvane::test::ScopedHome;
using orvane::test::TestHost;
namespace fs = std::filesystem;

namespace {

class EngineTest : public ::testing::Test {
protected:
    std::string logPath() const
    {
        return _home.dataHome() + "/Lumetra/Scorra 2013/OrvaneEngine/OrvaneEngine_x64.log";
    }
    // Searches the messages of one level, 'I' or 'E' here, for a part of the text, so callers need
    // not know the rest of the line.
    bool logHas(char level, const std::string& text) const
    {
        for (const auto& message : orvane::test::logFileMessages(logPath(), level))
            if (message.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string paramsFile() const { return _home.dataHome() + "/Lumetra/Common/scorra_x64.rewire"; }
    void writeParams(const std::string& content) const
    {
        // A fresh scratch home lacks these folders, and an output stream does not create them.
        fs::create_directories(fs::path(paramsFile()).parent_path());
        // The stream is a temporary, so the text is flushed and the file closed before the next
        // statement runs. Opening replaces older content but follows whatever is at the path,
        // which is why tests that put a FIFO or a link there remove it first.
        std::ofstream(paramsFile()) << content;
    }

    // Declared ahead of the host so that the scratch home is in place before the host is built and
    // is removed only after the host is gone.
    ScopedHome _home;
    TestHost _host;
};

using ReWireSettings = EngineTest;
using Recording = EngineTest;

}  // namespace

TEST_F(ReWireSettings, ParametersFileSelectsReWireModeWithItsRateAndSize)
{
    writeParams("48000\n256\n");
    ASSERT_EQ(_host.initialize(), 0);
    int mode = -1;
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
    EXPECT_EQ(mode, 1);
    int rate = 0, size = 0;
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(size, 256);
    // Both pointers are required; leaving out the size gives 1 even though the rate could have
    // been answered.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
    // In ReWire mode the audio device opcode does not apply and answers 9; in hardware mode the
    // two settings opcodes swap these roles.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &rate, &size), 9);
    EXPECT_TRUE(logHas('I', "Checking reWire lock path: " + paramsFile()));
    EXPECT_TRUE(logHas('I', "Starting in ReWire Mode"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(ReWireSettings, UnusableParametersFallBackWithAnErrorLine)
{
    writeParams("12345\n-1\n");
    ASSERT_EQ(_host.initialize(), 0);
    int rate = 0, size = 0;
    // The answer is 0 and not 9, so unusable contents do not cancel ReWire mode: the file's
    // presence chose it, and only the values fall back to 44100 and 512.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(size, 512);
    EXPECT_FALSE(orvane::test::logFileMessages(logPath(), 'E').empty());
    EXPECT_EQ(_host.shutdown(), 0);
}

// Each value of the file is taken on its own: one the engine cannot use, or a
// missing line, keeps the default for that value only.
TEST_F(ReWireSettings, EachValueOfTheFileIsTakenOnItsOwn)
{
    // The lines are judged by position. In "fast\n256\n" the unreadable rate becomes 44100 while
    // 256 is still taken as the size, and "12345\n128" shows that a last line without a newline
    // counts. In "96000\n100000\n" the rate is kept and only the size returns to 512.
    struct Case {
        const char* text;
        int rate, size;
    } cases[] = {
        {"48000\n", 48000, 512},            // the size is not written yet
        {"96000\n0\n", 96000, 512},         // a size that carries no audio
        {"96000\n100000\n", 96000, 512},    // more than the link's block holds
        {"fast\n256\n", 44100, 256},
        {"12345\n128", 44100, 128},         // a rate the engine does not run at
        {"", 44100, 512},
    };
    for (const Case& c : cases) {
        writeParams(c.text);
        // The file is read during initialisation, so each case needs its own initialise and
        // shutdown; one host serves them all.
        ASSERT_EQ(_host.initialize(), 0) << c.text;
        int rate = 0, size = 0;
        EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 0) << c.text;
        EXPECT_EQ(rate, c.rate) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
        EXPECT_TRUE(logHas('E', "readParamsFile, " + paramsFile())) << c.text;
        ASSERT_EQ(_host.shutdown(), 0);
    }
}

// A FIFO or a link to a device at the file's place is not read: neither the
// initialisation nor the idle call waits on it or reads it without end.
TEST_F(ReWireSettings, AParametersPathThatIsNoRegularFileIsNotRead)
{
    // Runs call on a thread; when it has not returned after 10 s, a writer
    // opened and closed on the FIFO lets a blocked reader go on.
    auto returnsPromptly = [&](const std::function<int()>& call) {
        std::promise<int> result;
        std::future<int> done = result.get_future();
        std::thread caller([&] { result.set_value(call()); });
        const bool prompt = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!prompt) {
            // Opening a FIFO for writing with O_NONBLOCK fails at once when no reader is there, so
            // this rescue cannot itself hang.
            int fd = open(paramsFile().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
        // The thread uses locals by reference and must end before they do; destroying a thread
        // that is still joinable would also terminate the program.
        caller.join();
        // A call that had to be rescued counts as failed whatever it returned.
        return prompt && done.get() == 0;
    };
    // Written only to create the folders; the file is removed again because mkfifo fails when the
    // path already exists.
    writeParams("");
    fs::remove(paramsFile());
    ASSERT_EQ(mkfifo(paramsFile().c_str(), 0600), 0);
    ASSERT_TRUE(returnsPromptly([&] { return _host.initialize(); }));
    int mode = -1, rate = 0, size = 0;
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
    // A FIFO at the path still selects ReWire mode, as the mode depends on something being there
    // and not on its content.
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(size, 512);
    EXPECT_TRUE(logHas('E', "readParamsFile, " + paramsFile() + " is not a regular file"));
    ASSERT_EQ(_host.shutdown(), 0);

    fs::remove(paramsFile());
    // /dev/zero never ends and holds no newline, so a reader looking for a full line would go on
    // collecting bytes for ever.
    fs::create_symlink("/dev/zero", paramsFile());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(_host.initialize(), 0);
    // The writer trick used for the FIFO could not release a reader here, so the check is on
    // elapsed time instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(size, 512);
    ASSERT_EQ(_host.shutdown(), 0);

    // The ReWire device's idle watch meets a FIFO put in place of the file.
    fs::remove(paramsFile());
    // The idle watch belongs to a running ReWire device, so the engine starts from a regular file,
    // which is swapped for a FIFO afterwards.
    writeParams("48000\n256\n");
    ASSERT_EQ(_host.initialize(), 0);
    fs::remove(paramsFile());
    ASSERT_EQ(mkfifo(paramsFile().c_str(), 0600), 0);
    // The entries are access time and modification time. Setting them far ahead makes the
    // replacement look newer than the file read at start, even if both were made within one clock
    // tick.
    const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, paramsFile().c_str(), later, 0), 0);
    EXPECT_TRUE(returnsPromptly([&] { return _host.call(kOV_Engine_Idle); }));
    // The values from the start stay in use; a file that cannot be read at idle does not bring
    // back the defaults, and the host gets no reset.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(size, 256);
    EXPECT_TRUE(_host.callbacksWithCode(kOV_Host_DSPInfoReset).empty());

    // A rewritten file with only the rate changes the rate and keeps the size in use.
    fs::remove(paramsFile());
    writeParams("44100\n");
    // A hundred seconds past the previous stamp, so that this replacement counts as a change
    // again.
    const timespec evenLater[2] = {{2000000100, 0}, {2000000100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, paramsFile().c_str(), evenLater, 0), 0);
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 0);
    const auto resets = _host.callbacksWithCode(kOV_Host_DSPInfoReset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].i1, 44100);
    // At idle a missing size keeps the 256 in use, whereas at initialisation the same file would
    // give the default 512.
    EXPECT_EQ(resets[0].i2, 256);
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(ReWireSettings, HardwareModeAnswers9AndLeavesThePointersAlone)
{
    ASSERT_EQ(_host.initialize(), 0);
    // 7 is neither a default nor a usable setting, so finding it afterwards shows that the refused
    // call wrote nothing.
    int mode = -1, rate = 7, size = 7;
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Settings_Get, &rate, &size), 9);
    EXPECT_EQ(rate, 7);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, &rate, &size), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(size, 512);
    // Here the first pointer is the missing one; the ReWire counterpart is tested with the second
    // missing.
    EXPECT_EQ(_host.call(kOV_Engine_AudioDevice_Settings_Get, nullptr, &size), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
    EXPECT_TRUE(logHas('I', "Checking reWire lock path: " + paramsFile()));
    EXPECT_FALSE(logHas('I', "Starting in ReWire Mode"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(ReWireSettings, LockFileDeleteWorksOnceAndInAnyState)
{
    writeParams("44100\n512\n");
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_LockFile_Delete), 0) << "needs no initialised engine";
    EXPECT_FALSE(fs::exists(paramsFile()));
    // The file is already gone, so a second delete is refused instead of passing as done.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_LockFile_Delete), 1);
    EXPECT_EQ(_host.lastError(), "File doesn't exist or can't be deleted");
}

// The mode is decided once per initialisation. Deleting the file leaves the running engine in
// ReWire mode, and only the shutdown and new start bring mode 0.
TEST_F(ReWireSettings, DeletedFileMakesTheNextInitializeHardwareMode)
{
    writeParams("44100\n512\n");
    ASSERT_EQ(_host.initialize(), 0);
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_LockFile_Delete), 0);
    int mode = -1;
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
    EXPECT_EQ(mode, 1) << "the running engine keeps its mode";
    ASSERT_EQ(_host.shutdown(), 0);
    ASSERT_EQ(_host.initialize(), 0);
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Mode_Get, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(ReWireSettings, NamingRangesInReWireMode)
{
    writeParams("44100\n512\n");
    ASSERT_EQ(_host.initialize(), 0);
    char name[] = "Drums";
    struct Case {
        int opcode, bus, channel;
        const char* text;
    };
    // Buses run from 0 to 7 and channels from 0 to 15, so 8 and 16 are the first values outside.
    // Bus 8 with channel 16 breaks both rules and reports the channel, which shows that the enable
    // opcode checks the channel first.
    const std::vector<Case> cases = {
        {kOV_Engine_ReWire_Bus_Name_Set, -1, 0, "Bus number out of range"},
        {kOV_Engine_ReWire_Bus_Name_Set, 8, 0, "Bus number out of range"},
        {kOV_Engine_ReWire_Channel_Enable, 8, 16, "Channel number out of range"},
        {kOV_Engine_ReWire_Channel_Enable, 8, 0, "Bus number out of range"},
        {kOV_Engine_ReWire_Channel_Name_Set, 0, 16, "Channel number out of range"},
    };
    for (const auto& c : cases) {
        // A valid name is passed throughout, so a refusal can only come from the numbers.
        EXPECT_EQ(_host.call(c.opcode, name, nullptr, c.bus, c.channel, 1), 1) << c.opcode << " " << c.bus;
        EXPECT_EQ(_host.lastError(), c.text) << c.opcode << " " << c.bus;
    }
    // 7 and 15 are the highest numbers accepted.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Bus_Name_Set, name, nullptr, 7), 0);
    // Enabling takes no name, so a null pointer is fine here, while the name opcode below refuses
    // it.
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Channel_Enable, nullptr, nullptr, 7, 15, 1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Channel_Name_Set, name, nullptr, 7, 15), 0);
    EXPECT_EQ(_host.call(kOV_Engine_ReWire_Channel_Name_Set, nullptr, nullptr, 7, 15), 1);
    EXPECT_EQ(_host.lastError(), "Input parameter is null");
    EXPECT_TRUE(logHas('I', "kOV_Engine_ReWire_Channel_Enable"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(Recording, FileStartStopRefusalsInOrder)
{
    ASSERT_EQ(_host.initialize(), 0);
    const std::string path = _home.root() + "/take.wav";
    // Opcode arguments are plain void pointers, so the constness has to be cast away.
    char* file = const_cast<char*>(path.c_str());
    struct Step {
        int opcode;
        void* a;
        int bits;
        int result;
        const char* text;
    };
    // The order of the steps is the test. The three refused file calls store nothing, so the first
    // start still finds no file. Once recording runs, "Already recording" takes precedence over
    // "Already a file set". The stop releases the file, so the final start needs a new one.
    const std::vector<Step> steps = {
        {kOV_Engine_Recording_File_Set, nullptr, 16, 1, "Input parameter is null"},
        {kOV_Engine_Recording_File_Set, file, 8, 1, "Invalid parameter value"},
        {kOV_Engine_Recording_File_Set, file, 20, 1, "Invalid parameter value"},
        {kOV_Engine_Recording_Start, nullptr, 0, 1, "No file set"},
        {kOV_Engine_Recording_Stop, nullptr, 0, 1, "Not recording"},
        {kOV_Engine_Recording_File_Set, file, 16, 0, ""},
        {kOV_Engine_Recording_File_Set, file, 16, 1, "Already a file set"},
        {kOV_Engine_Recording_Start, nullptr, 0, 0, ""},
        {kOV_Engine_Recording_File_Set, file, 16, 1, "Already recording"},
        {kOV_Engine_Recording_Start, nullptr, 0, 1, "Already recording"},
        {kOV_Engine_Recording_Stop, nullptr, 0, 0, ""},
        {kOV_Engine_Recording_Start, nullptr, 0, 1, "No file set"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(_host.call(s.opcode, s.a, nullptr, 0, s.bits, 0), s.result) << "step " << i;
        // Reading the text also clears it, so a successful step finds an empty string and not the
        // refusal before it.
        EXPECT_EQ(_host.lastError(), s.text) << "step " << i;
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(_host.shutdown(), 0);
    // Audio was never started here, so these checks concern the format in the header and not any
    // samples.
    const auto data = orvane::test::readWithSndfile(path);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.sampleRate, 44100);
    EXPECT_EQ(data.encoding, "pcm16");
}

TEST_F(Recording, FileTypeAndBitsChooseTheContainer)
{
    ASSERT_EQ(_host.initialize(), 0);
    struct Case {
        int type, bits;
        const char* header;
        const char* encoding;
    };
    // Type 1 gives AIFF and type 0 WAV. 32 bits are stored as float, which turns AIFF into AIFC.
    // Type 5 is unknown and falls back to WAV with an error line in the log.
    const std::vector<Case> cases = {
        {0, 24, "RIFF/WAVE", "pcm24"}, {1, 24, "FORM/AIFF", "pcm24"}, {1, 32, "FORM/AIFC", "float"},
        {5, 16, "RIFF/WAVE", "pcm16"}, {0, 32, "RIFF/WAVE", "float"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The name has no extension, so the container can only follow from the type and the bits.
        const std::string path = _home.root() + "/take" + std::to_string(i);
        ASSERT_EQ(_host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, cases[i].type,
                             cases[i].bits, 1),
                  0);
        ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
        ASSERT_EQ(_host.call(kOV_Engine_Recording_Stop), 0);
        _host.call(kOV_Engine_Idle);
        EXPECT_EQ(orvane::test::headerKind(path), cases[i].header) << i;
        EXPECT_EQ(orvane::test::readWithSndfile(path).encoding, cases[i].encoding) << i;
    }
    EXPECT_TRUE(logHas('E', "unknown format reverting to wav"));
    EXPECT_TRUE(logHas('I', "*writing WAVEFORMATEXTENSIBLE*"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(Recording, IdleReportsDiskLoadAndRecordingInfoOnlyWhileRecording)
{
    ASSERT_EQ(_host.initialize(), 0);
    _host.clearCallbacks();
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 0);
    auto disk = _host.callbacksWithCode(kOV_Host_DiskLoad);
    ASSERT_EQ(disk.size(), 1u);
    // Disk load is reported on an idle call even without a recording, and then as zero.
    EXPECT_EQ(disk[0].f, 0.0f);
    EXPECT_TRUE(_host.callbacksWithCode(kOV_Host_RecordingInfo).empty());

    const std::string path = _home.root() + "/idle.wav";
    ASSERT_EQ(_host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, 0, 16), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
    // Drops the callbacks caused so far, so that the first disk load found below comes from the
    // idle call under test.
    _host.clearCallbacks();
    EXPECT_EQ(_host.call(kOV_Engine_Idle), 0);
    const auto calls = _host.callbacks();
    // The order matters as well as the presence: the recording info must be the very next callback
    // after the disk load.
    auto diskAt = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.code == kOV_Host_DiskLoad; });
    ASSERT_NE(diskAt, calls.end());
    // Guards the reads below, since the disk load could be the last callback.
    ASSERT_NE(diskAt + 1, calls.end());
    EXPECT_EQ((diskAt + 1)->code, kOV_Host_RecordingInfo) << "code 4 follows code 3";
    EXPECT_EQ((diskAt + 1)->i2, 0) << "nothing rendered yet";
    EXPECT_EQ(_host.call(kOV_Engine_Recording_Stop), 0);
    EXPECT_EQ(_host.shutdown(), 0);
}

// A disk that fills during an offline recording: the first failed write is
// logged once, the file keeps what fitted under a valid header, and the stop
// says which file and why.
TEST_F(Recording, AFullDiskEndsTheFileOnceAndTheStopSaysWhy)
{
    // A 16-bit stereo frame takes 4 bytes, so 98304 bytes hold at most 24576 frames, and slightly
    // fewer once the header is counted.
    orvane::test::SmallDisk disk(96 * 1024);
    ASSERT_EQ(_host.initialize(), 0);
    // A constant signal makes every intact frame alike, so a damaged or blank end of the file is
    // easy to detect. Setting the event count to 0 tells the engine that there are no MIDI events
    // to read.
    _host.setProcessHook([](OVMIDIEvents* events, OVSyncInfo*, double, int frames, float**, float** mixA, float**) {
        events->numEvents = 0;
        for (int i = 0; i < frames; ++i)
            mixA[0][i] = mixA[1][i] = 0.25f;
    });
    ASSERT_EQ(_host.installProcessFunction(), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 1, 44100), 0);
    const std::string path = disk.path() + "/full.wav";
    ASSERT_EQ(_host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(path.c_str()), nullptr, 0, 16), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
    // Taken before the audio starts, so that the wait counts only new calls. 200 calls of 512
    // frames at 4 bytes give 409600 bytes.
    const std::size_t before = _host.processCallCount();
    ASSERT_EQ(_host.call(kOV_Engine_Audio_Start), 0) << _host.lastError();
    // About 400 KB of samples, four times what the disk holds.
    EXPECT_TRUE(_host.waitForProcessCalls(before + 200));
    // Stopping the audio succeeds even though the disk is full; the failure is reported by the
    // recording stop that follows.
    EXPECT_EQ(_host.call(kOV_Engine_Audio_Stop), 0);
    EXPECT_EQ(_host.call(kOV_Engine_Recording_Stop), 1);
    const std::string error = _host.lastError();
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(disk.failureText()), std::string::npos) << error;
    // Many blocks arrive after the disk is full, so a count of exactly 1 shows that writing ends
    // with the first failure and is not tried again for each block.
    std::size_t failures = 0;
    for (const auto& message : orvane::test::logFileMessages(logPath(), 'E'))
        failures += message.find("AudioFileWriteBytes failed") != std::string::npos ? 1 : 0;
    EXPECT_EQ(failures, 1u);
    const auto data = orvane::test::readWithSndfile(path);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    // More than 16384 bytes of samples must have been kept, and the next check sets the upper
    // bound at the size of the disk.
    EXPECT_GT(data.frames, 4096);
    EXPECT_LE(data.frames * 4, 96 * 1024);
    ASSERT_FALSE(data.pcm.empty());
    EXPECT_NE(data.pcm.back(), 0) << "the last frame holds the signal";
    // The last sample equals one from the middle, so the kept part ends in real signal and not in
    // a zeroed or torn frame.
    EXPECT_EQ(data.pcm.back(), data.pcm[data.pcm.size() / 2]);
    // The next recording on a disk with room works as before.
    const std::string next = _home.root() + "/next.wav";
    // Being accepted here shows that the failed stop still released its file; otherwise this would
    // answer "Already a file set".
    ASSERT_EQ(_host.call(kOV_Engine_Recording_File_Set, const_cast<char*>(next.c_str()), nullptr, 0, 16), 0);
    ASSERT_EQ(_host.call(kOV_Engine_Recording_Start), 0);
    EXPECT_EQ(_host.call(kOV_Engine_Recording_Stop), 0);
    // Leaves offline mode before the engine is shut down.
    EXPECT_EQ(_host.call(kOV_Engine_Offline_Set, nullptr, nullptr, 0), 0);
    EXPECT_EQ(_host.shutdown(), 0);
}

namespace {
using WorkerThreads = EngineTest;
}

TEST_F(WorkerThreads, EnableCountAndLoadReports)
{
    ASSERT_EQ(_host.initialize(), 0);
    int cores = 0;
    ASSERT_EQ(_host.call(kOV_Engine_CPUS_Number_Get, &cores), 0);
    if (cores < 2)
        GTEST_SKIP() << "a single core runs no worker threads";
    // The first number is the switch and the second the thread count; 0 and 1 are accepted as a
    // switch, 2 is not.
    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 2, 1), 1);
    EXPECT_EQ(_host.lastError(), "Invalid parameter value");

    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 0), 0);
    int count = -1;
    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Number_Get, &count), 0);
    EXPECT_EQ(count, 0);
    _host.clearCallbacks();
    _host.call(kOV_Engine_Idle);
    // Without workers the idle call leaves the load callback out altogether instead of sending an
    // empty one.
    EXPECT_TRUE(_host.callbacksWithCode(kOV_Host_WorkerLoads).empty());

    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 1, 1), 0);
    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Number_Get, &count), 0);
    EXPECT_EQ(count, 1);
    _host.clearCallbacks();
    _host.call(kOV_Engine_Idle);
    const auto loads = _host.callbacksWithCode(kOV_Host_WorkerLoads);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].i1, 1);
    // The number in i1 and the length of the load array agree, one entry for the single worker.
    EXPECT_EQ(loads[0].loads.size(), 1u);
    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Number_Get), 1);
    EXPECT_EQ(_host.shutdown(), 0);
}

// Tries both valid indexes and the nearest value on either side, -1 and 2, for three setters that
// share this rule.
TEST_F(WorkerThreads, RebalanceThresholdsTakeIndexZeroOrOne)
{
    ASSERT_EQ(_host.initialize(), 0);
    for (int opcode : {kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set, kOV_Engine_MP_CPUUsage_Rebalance_Ratio_Set,
                       kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set}) {
        EXPECT_EQ(_host.call(opcode, nullptr, nullptr, 0, 0, 0, 0.2f), 0) << opcode;
        EXPECT_EQ(_host.call(opcode, nullptr, nullptr, 1, 0, 0, 0.5f), 0) << opcode;
        EXPECT_EQ(_host.call(opcode, nullptr, nullptr, -1, 0, 0, 0.5f), 1) << opcode;
        EXPECT_EQ(_host.lastError(), "Invalid parameter value") << opcode;
        EXPECT_EQ(_host.call(opcode, nullptr, nullptr, 2, 0, 0, 0.5f), 1) << opcode;
    }
    // Setting this threshold leaves no info line with the opcode's name, unlike enabling worker
    // threads.
    EXPECT_FALSE(logHas('I', "kOV_Engine_MP_CPUUsage_Rebalance_Minimum_Set"));
    EXPECT_EQ(_host.shutdown(), 0);
}

TEST_F(WorkerThreads, ReWireModeRefusesWorkersButKeepsTheOtherProcessorOpcodes)
{
    writeParams("44100\n512\n");
    ASSERT_EQ(_host.initialize(), 0);
    int value = -1;
    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Enable, nullptr, nullptr, 1), 9);
    EXPECT_EQ(_host.call(kOV_Engine_MP_WorkerThreads_Number_Get, &value), 9);
    // The refused query leaves the caller's value as it was.
    EXPECT_EQ(value, -1);
    // The opcode is logged even though it was refused with 9.
    EXPECT_TRUE(logHas('I', "kOV_Engine_MP_WorkerThreads_Enable"));
    // Counting processors and setting a rebalance threshold do not depend on workers, so they
    // still answer in ReWire mode.
    EXPECT_EQ(_host.call(kOV_Engine_CPUS_Number_Get, &value), 0);
    EXPECT_EQ(_host.call(kOV_Engine_MP_CPUUsage_Rebalance_Panic_Set, nullptr, nullptr, 1, 0, 0, 0.9f), 0);
    _host.clearCallbacks();
    _host.call(kOV_Engine_Idle);
    EXPECT_TRUE(_host.callbacksWithCode(kOV_Host_WorkerLoads).empty());
    EXPECT_EQ(_host.shutdown(), 0);
}
