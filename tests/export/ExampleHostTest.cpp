/*
 * Runs the example host as a separate process and judges it by exit status, printed text and the
 * sound files it leaves. Short runs go through runExampleHost(), which waits for the end; tests
 * that send signals or stop a server use RunningHost, which polls a log file. Each test works in a
 * scratch home, so caches, logs and recordings do not mix with the user's. The tests expect status
 * 0 for success, 2 for a command line refused before the engine loads, 1 for a later failure, and
 * 128 plus the number for a stop signal the host handled.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/JackServer.h"
#include "support/PluginFolder.h"
#include "support/ScopedEnv.h"
#include "support/ScopedHome.h"
#include "support/SmallDisk.h"
#include "support/SoundFileCheck.h"
#include "support/TestVSTPlugins.h"
#include "support/WaitFor.h"
#include "tools/MidiFileBytes.h"

// POSIX leaves this declaration to the program. RunningHost hands it to posix_spawn, so the child
// sees the variables as they are set at that moment.
extern char** environ;

namespace {

const std::string kHost = std::string(ORVANE_BINARY_DIR) + "/orvane_example_host";

using HostRun = orvane::test::ChildResult;

// The Debian plug-ins the example host plays by default, alone in a VST_PATH
// of their own so that a scan is quick.
std::string debianPluginFolder(const orvane::test::ScopedHome& home)
{
    const std::string folder = home.root() + "/vst";
    std::filesystem::create_directories(folder);
    // A link is made even when its target is not installed; such a plug-in is then missed when the
    // host scans. Making a link that exists throws, so call this once for each home.
    for (const char* plugin : {"Kars-vst.so", "MVerb-vst.so"})
        std::filesystem::create_symlink(std::string("/usr/lib/vst/") + plugin, folder + "/" + plugin);
    return folder;
}

// Runs the host with its output into a pipe (no terminal), stdout and stderr together.
HostRun runExampleHost(const std::string& arguments, const std::string& vstPath = "")
{
    // An empty path adds no assignment, and the host then inherits whatever VST_PATH the test
    // process has. Paths stand between single quotes here and in the tests' arguments, so they may
    // hold spaces but no single quote.
    const std::string environment = vstPath.empty() ? "" : "VST_PATH='" + vstPath + "' ";
    return orvane::test::runShellCommand(environment + kHost + " " + arguments + " 2>&1");
}

// The host running in the background, its output into a file, for a test that signals it.
class RunningHost {
public:
    RunningHost(const std::vector<std::string>& arguments, const std::string& logPath) : _logPath(logPath)
    {
        // The strings have to outlive the spawn, because args holds pointers into them. The vector
        // is complete before the first pointer is taken; growing it later could move the strings
        // and leave those pointers dangling.
        std::vector<std::string> argv{kHost};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        // posix_spawn finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order they are added: descriptor 1 is opened on the
        // log first, then copied to 2, so both streams share one file offset and do not overwrite
        // each other. O_TRUNC drops the text of an earlier run with the same log, which says()
        // could otherwise match.
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number rather than setting errno. After a failure _pid is
        // set back to -1, which started() and the destructor take to mean that there is no child.
        if (posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A failed ASSERT leaves the test early, perhaps with the host still playing or held in a
    // scan. SIGKILL cannot be caught, so the waitpid that follows does not hang on a host that
    // ignores milder signals, and it leaves no zombie. After wait() has collected the child its
    // number may belong to another process, hence the check of _ended.
    ~RunningHost()
    {
        if (_pid > 0 && !_ended) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    bool started() const { return _pid > 0; }
    std::string output() const { return orvane::test::fileText(_logPath); }
    // Reads the whole log anew at each poll, so text from any earlier moment of the run counts as
    // well. Returns false when the text has not appeared within the bound.
    bool says(const std::string& text, std::chrono::milliseconds within) const
    {
        return orvane::test::waitFor([&] { return output().find(text) != std::string::npos; }, within);
    }
    void signal(int number) const { kill(_pid, number); }
    // Whether it still runs (it has not ended, or ended and was not waited for).
    bool running() const { return !_ended && kill(_pid, 0) == 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }
    // Its exit status; 100 + the signal when a signal ended it; -1 when it did not end within the bound.
    int wait(std::chrono::seconds bound)
    {
        // WNOHANG makes waitpid return 0 while the child runs, so the poll goes on until the
        // child's own number comes back or the bound is over. status holds a meaningful value only
        // in the first case.
        int status = 0;
        const bool ended =
            orvane::test::waitFor([&] { return waitpid(_pid, &status, WNOHANG) == _pid; }, bound);
        // From here on the child is reaped, and the destructor must neither signal nor wait for
        // its number again.
        _ended = ended;
        if (!ended)
            return -1;
        // The two ranges keep apart a host that handled a signal and one that was ended by it. For
        // SIGTERM, which is 15, a host that cleans up and exits with 128 + 15 gives 143, while one
        // that the signal kills gives 115.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

private:
    std::string _logPath;
    // Stays -1 when the spawn failed.
    pid_t _pid = -1;
    // Set once wait() has collected the exit status.
    bool _ended = false;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

size_t filesIn(const std::string& folder)
{
    // With an error code instead of an exception, a folder that cannot be opened gives the end
    // iterator and so counts as 0 files. Entries are counted whatever their type, links included.
    std::error_code ignored;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder, ignored),
                                             std::filesystem::directory_iterator()));
}

// Assumes interleaved stereo: even indexes are the left channel (0), odd ones the right (1), and
// -1 takes both. Samples are on a 24-bit scale where 8388608 is full level, so the tests' bound of
// 8388608 / 20 is 419430, about -26 dBFS, and 8388608 / 50 is 167772, about -34 dBFS.
int32_t peakOf(const orvane::test::SoundFileData& data, int channel = -1)
{
    int32_t peak = 0;
    for (size_t i = 0; i < data.pcm.size(); ++i)
        if (channel < 0 || static_cast<int>(i % 2) == channel)
            peak = std::max(peak, std::abs(data.pcm[i]));
    return peak;
}

// The id of the device named name in the host's own device list; -1 when it is not listed.
int listedDevice(const std::string& folder, const std::string& name)
{
    // Passing the test's own folder keeps the engine's log out of the user's cache folder.
    const HostRun list = runExampleHost("--no-plugins --list-devices --folder '" + folder + "'");
    std::istringstream lines(list.output);
    for (std::string line; std::getline(lines, line);) {
        int id = -1;
        // One byte more than the 128 characters the format below may store, for the terminator.
        char listed[129] = {};
        // Both fields must be read, so headings and other lines that do not begin with a number
        // are passed over. %s stops at white space: a device listed as "system" matches that name,
        // while one of several words is compared by its first word alone.
        if (std::sscanf(line.c_str(), " %d %128s", &id, listed) == 2 && name == listed)
            return id;
    }
    return -1;
}

// A folder no file can be made in: a read-only tmpfs when the test may mount one (as root, who
// writes a 0500 folder anyway), else a 0500 scratch folder.
class ReadOnlyFolder {
public:
    ReadOnlyFolder()
    {
        // The empty file system is mounted on top of the scratch folder, which stays untouched
        // beneath it. Mounting needs a privilege, and without it the call fails and the permission
        // bits below do the work instead.
        _mounted = mount("tmpfs", path().c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
        if (!_mounted)
            chmod(path().c_str(), 0500);
    }
    // Undoes whichever way was taken before _dir, a member and so destroyed after this body,
    // removes the folder. MNT_DETACH takes the mount away at once even if something still has it
    // open, and the chmod gives back the write permission that clearing the folder needs.
    ~ReadOnlyFolder()
    {
        if (_mounted)
            umount2(path().c_str(), MNT_DETACH);
        else
            chmod(path().c_str(), 0700);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::string& path() const { return _dir.path(); }
    // False where neither way works (root without the right to mount).
    bool readOnly() const
    {
        // Tries to make a file rather than looking at the permission bits, since root may write
        // despite them. When the attempt succeeds the probe is removed again, so the folder stays
        // empty.
        const std::string probe = path() + "/probe";
        std::FILE* file = std::fopen(probe.c_str(), "w");
        if (file == nullptr)
            return true;
        std::fclose(file);
        std::remove(probe.c_str());
        return false;
    }

private:
    orvane::test::ScratchDir _dir;
    bool _mounted = false;
};

}  // namespace

TEST(ExampleHost, RendersKarsThroughMVerbByDefault)
{
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/kars.wav";
    const HostRun run =
        runExampleHost("--output '" + file + "' --seconds 3 --folder '" + home.root() + "'", debianPluginFolder(home));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "playing Kars into MVerb")) << run.output;
    EXPECT_TRUE(contains(run.output, "rendering offline 3.0 s at 44100 Hz")) << run.output;
    // Kars has a single output, which the graph puts on the left.
    EXPECT_TRUE(contains(run.output, "Kars has one output: heard on the left only")) << run.output;
    EXPECT_FALSE(contains(run.output, "MVerb has one output")) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    // Asked for in seconds, checked in frames: 3 s at the default rate of 44100 Hz is 132300
    // frames, with nothing added for a tail.
    EXPECT_EQ(data.frames, 3 * 44100);
    EXPECT_GT(peakOf(data), 8388608 / 50) << "the phrase is audible";
    EXPECT_FALSE(contains(run.output, "output peak: left -inf")) << run.output;
    // Into a pipe the progress is a line of its own, never redrawn with carriage returns; its peak
    // comes from the engine's output meter, read even when the render ended before the host looked.
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
    EXPECT_TRUE(contains(run.output, "] 100%")) << run.output;
    EXPECT_FALSE(contains(run.output, "peak   -inf dBFS")) << run.output;
}

TEST(ExampleHost, OfflineFilesHoldExactlyTheFramesAskedForOnEveryRun)
{
    // One command line and the length it has to give, which is seconds times rate. 1.01 s at 44100
    // Hz is 44541 frames: 86 blocks of 512 make 44032, and the last block contributes 509. For 0.1
    // s at 22050 Hz the 2205 frames do not even fill one block of 4096.
    struct Case {
        const char* seconds;
        int rate;
        int block;
        int64_t frames;
    };
    // Lengths that are no whole number of blocks, one shorter than a single block.
    const Case cases[] = {
        {"1.01", 44100, 512, 44541}, {"0.5", 48000, 1000, 24000}, {"0.1", 22050, 4096, 2205}, {"2", 96000, 333, 192000},
    };
    orvane::test::ScopedHome home;
    for (const Case& c : cases) {
        const std::string label = std::string(c.seconds) + " s at " + std::to_string(c.rate);
        std::vector<orvane::test::SoundFileData> runs;
        // Both runs keep their file, so the samples can be compared afterwards. Anything that
        // depends on timing, such as a block taken too early or twice, would make them differ.
        for (int run = 0; run < 2; ++run) {
            const std::string file = home.root() + "/exact" + std::to_string(run) + ".wav";
            const HostRun host = runExampleHost("--no-plugins --seconds " + std::string(c.seconds) + " --rate " +
                                                std::to_string(c.rate) + " --block " + std::to_string(c.block) +
                                                " --output '" + file + "' --folder '" + home.root() + "'");
            ASSERT_EQ(host.status, 0) << label << host.output;
            runs.push_back(orvane::test::readWithSndfile(file));
            ASSERT_TRUE(runs.back().ok) << label;
            EXPECT_EQ(runs.back().frames, c.frames) << label;
            EXPECT_EQ(runs.back().sampleRate, c.rate) << label;
        }
        EXPECT_TRUE(runs[0].pcm == runs[1].pcm) << label << ": two runs of one command differ";
        // sox reads the same length from the header.
        const auto sox = orvane::test::readWithSox(home.root() + "/exact0.wav");
        EXPECT_EQ(sox.frames, c.frames) << label;
    }
}

TEST(ExampleHost, AnOfflineRenderSlowerThanItsLengthGoesOnToTheEnd)
{
    orvane::test::ScopedHome home;
    const std::string vst = home.root() + "/vst";
    orvane::test::installTestVST(vst, "Tone-sine-slowprocess13.so");
    orvane::test::installTestVST(vst, "Wide.so");
    // 2757 blocks of 8 frames, each at least 13 ms: longer than 35 s, far more than the length.
    const std::string file = home.root() + "/slow.wav";
    const HostRun run = runExampleHost("-i Tone-sine-slowprocess13 -x Wide -s 0.5 -r 44100 -b 8 --folder '" +
                                           home.root() + "' --output '" + file + "'",
                                       vst);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(contains(run.output, "stopped")) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    // 2756 full blocks of 8 frames make 22048, and the last block adds the remaining 2. A render
    // cut off by a time limit would fall short of this.
    EXPECT_EQ(data.frames, 22050);
    EXPECT_GT(peakOf(data), 8388608 / 20);
}

TEST(ExampleHost, ListsThePluginsAndRefusesOnesOfTheWrongKind)
{
    orvane::test::ScopedHome home;
    const std::string vst = debianPluginFolder(home);
    const HostRun list = runExampleHost("--list-plugins --folder '" + home.root() + "'", vst);
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_TRUE(contains(list.output, "2 VST plug-ins")) << list.output;
    EXPECT_TRUE(contains(list.output, "Kars")) << list.output;
    EXPECT_TRUE(contains(list.output, "instrument")) << list.output;
    EXPECT_TRUE(contains(list.output, "MVerb")) << list.output;

    // Each row is a wish the host must refuse after the scan, with the reason it has to print.
    struct Case {
        const char* arguments;
        const char* message;
    };
    // The lower-case rows show that names are matched without regard to case, while the message
    // uses the plug-in's own spelling. The last row puts the wrong kind second in the chain, so
    // checking just the first effect would not be enough.
    const Case cases[] = {
        {"--instrument Nothing", "no VST plug-in named Nothing"},
        {"--effect Nothing", "no VST plug-in named Nothing"},
        {"--instrument mverb", "MVerb is an effect, not an instrument"},
        {"--effect Kars", "Kars is an instrument, not an effect"},
        {"--effect MVerb --effect kars", "Kars is an instrument, not an effect"},
    };
    for (const Case& c : cases) {
        const std::string file = home.root() + "/refused.wav";
        const HostRun run =
            runExampleHost(std::string(c.arguments) + " --folder '" + home.root() + "' --output '" + file + "'", vst);
        // Status 1 and not 2: the command line is well formed, and the fault shows only once the
        // plug-ins are known.
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_TRUE(contains(run.output, c.message)) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "playing")) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.arguments;
    }
}

TEST(ExampleHost, PluginListKeepsItsColumnsForLongNames)
{
    orvane::test::ScopedHome home;
    const std::string vst = home.root() + "/vst";
    // The long copy's name and vendor fill the whole buffer the plug-in is given.
    orvane::test::installTestVST(vst, "Long-longnames.so");
    orvane::test::installTestVST(vst, "Short.so");
    const HostRun list = runExampleHost("--list-plugins --folder '" + home.root() + "'", vst);
    ASSERT_EQ(list.status, 0) << list.output;
    std::vector<size_t> idColumns;
    std::istringstream lines(list.output);
    for (std::string line; std::getline(lines, line);) {
        // The kind stands between two spaces on each side, which tells a table row from other text
        // containing the word.
        const size_t kind = line.find("  effect  ");
        // "  effect" is 8 characters long, so the search for the id starts at the first space
        // behind the kind. A name that pushed its row to the right would move the id with it.
        if (kind == std::string::npos)
            continue;
        // The column after the kind: where the unique id begins.
        idColumns.push_back(line.find_first_not_of(' ', kind + 8));
    }
    // Must hold before the two entries are compared, or the indexes below would reach past the
    // vector.
    ASSERT_EQ(idColumns.size(), 2u) << list.output;
    EXPECT_EQ(idColumns[0], idColumns[1]) << list.output;
    EXPECT_TRUE(contains(list.output, "Orvane Tests")) << list.output;
}

TEST(ExampleHost, SaysWhichPluginOfTheChainIsHeardOnTheLeftOnly)
{
    orvane::test::ScopedHome home;
    const std::string vst = home.root() + "/vst";
    orvane::test::installTestVST(vst, "Tone-sine.so");
    orvane::test::installTestVST(vst, "Mono-outputs1.so");
    orvane::test::installTestVST(vst, "Wide.so");

    // The control case: with a stereo plug-in last in the chain no such line may appear. The
    // second run differs just in the mono effect added at the end.
    const std::string stereo = home.root() + "/stereo.wav";
    const HostRun wide = runExampleHost(
        "-i Tone-sine -x Wide -s 2 --folder '" + home.root() + "' --output '" + stereo + "'", vst);
    ASSERT_EQ(wide.status, 0) << wide.output;
    EXPECT_FALSE(contains(wide.output, "has one output")) << wide.output;

    const std::string mono = home.root() + "/mono.wav";
    const HostRun narrow = runExampleHost(
        "-i Tone-sine -x Wide -x Mono-outputs1 -s 2 --folder '" + home.root() + "' --output '" + mono + "'", vst);
    ASSERT_EQ(narrow.status, 0) << narrow.output;
    EXPECT_TRUE(contains(narrow.output, "Mono-outputs1 has one output: heard on the left only")) << narrow.output;
    // The message must name the plug-in that narrows the sound, not the first one of the chain.
    EXPECT_FALSE(contains(narrow.output, "Tone-sine has one output")) << narrow.output;
    const auto data = orvane::test::readWithSndfile(mono);
    ASSERT_TRUE(data.ok);
    // The left channel has to carry the note while the right one is exactly zero; a copy of the
    // sound on the right, however quiet, would fail.
    EXPECT_GT(peakOf(data, 0), 8388608 / 50);
    EXPECT_EQ(peakOf(data, 1), 0);
}

void writeMidiFile(const std::string& path, const orvane::test::midi::Bytes& bytes)
{
    // Built from a pair of iterators, the string keeps the zero bytes that a MIDI file is full of.
    // Built from a char pointer it would end at the first of them.
    orvane::test::writeFileText(path, std::string(bytes.begin(), bytes.end()));
}

TEST(ExampleHost, PlaysAMidiFileForItsLengthAndATail)
{
    orvane::test::ScopedHome home;
    const std::string midi = home.root() + "/note.mid";
    // A4 for a quarter note at 120 bpm.
    writeMidiFile(midi, orvane::test::midi::join({orvane::test::midi::header(0, 1, 96),
                                                   orvane::test::midi::oneNoteTrack()}));
    const std::string file = home.root() + "/note.wav";
    const HostRun run = runExampleHost("--midi '" + midi + "' --output '" + file +
                                           "' --folder '" + home.root() + "'",
                                       debianPluginFolder(home));
    ASSERT_EQ(run.status, 0) << run.output;
    // At 120 bpm a quarter note lasts 0.5 s, and the host adds a tail of 2 s so that the sound can
    // die away. No --seconds is given, so the 2.5 s and the 110250 frames below come from the
    // file's length.
    EXPECT_TRUE(contains(run.output, "rendering offline 2.5 s")) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.frames, static_cast<int64_t>(2.5 * 44100));
    EXPECT_GT(peakOf(data), 8388608 / 50);
}

TEST(ExampleHost, AMidiFileLibsmfRefusesIsExplainedInTheHostsOwnMessage)
{
    orvane::test::ScopedHome home;
    const std::string notMidi = home.root() + "/not.mid";
    orvane::test::writeFileText(notMidi, "not a MIDI file");
    // The vstPath is left empty because the file is refused before plug-ins matter.
    const HostRun bad = runExampleHost("--midi '" + notMidi + "' --folder '" + home.root() + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.output, "cannot read " + notMidi + " as a Standard MIDI File: ")) << bad.output;
    // libsmf's own reason is part of that line, not a GLib message of its own.
    EXPECT_TRUE(contains(bad.output, "MThd")) << bad.output;
    EXPECT_FALSE(contains(bad.output, "CRITICAL")) << bad.output;
    EXPECT_FALSE(contains(bad.output, "**")) << bad.output;
}

// The frames at which the test plug-in's sine voice starts (its first sample is 0, the next is
// not) and stops, in the left channel of a float file.
std::vector<int64_t> voiceChanges(const orvane::test::SoundFileData& data)
{
    // Looks at three neighbouring frames at a time, so frame 0 and the last frame are never
    // reported. For left samples 0, 0, 0, 0.1, 0.2, 0, 0 it finds a start at frame 2, the silent
    // first sample of the sine, and a stop at frame 5. A sample of exactly zero inside a voice
    // would count as a stop too.
    std::vector<int64_t> changes;
    // The samples are interleaved stereo, so the left one of a frame is at twice its number.
    const auto left = [&](int64_t frame) { return data.floats[static_cast<size_t>(2 * frame)]; };
    for (int64_t frame = 1; frame + 1 < data.frames; ++frame) {
        const bool starts = left(frame - 1) == 0.0f && left(frame) == 0.0f && left(frame + 1) != 0.0f;
        const bool stops = left(frame - 1) != 0.0f && left(frame) == 0.0f;
        if (starts || stops)
            changes.push_back(frame);
    }
    return changes;
}

TEST(ExampleHost, EveryMidiEventPlaysAtTheFrameItsTimeNames)
{
    using namespace orvane::test::midi;
    orvane::test::ScopedHome home;
    const std::string vst = home.root() + "/vst";
    orvane::test::installTestVST(vst, "Tone-sine.so");
    orvane::test::installTestVST(vst, "Wide.so");
    // At 120 bpm and 96 ticks a quarter note a tick is 1/192 s, 250 frames at 48 kHz. A note starts
    // or ends every third tick: 750 frames apart, so that a block holds one change of the voice,
    // and 320 of them meet every offset of a block of 301 frames (its first and last too).
    Bytes events;
    // Frames of the voice's changes in the order voiceChanges() finds them: start, stop, start,
    // stop.
    std::vector<int64_t> expected;
    constexpr int kNotes = 160;
    for (int note = 0; note < kNotes; ++note) {
        // Each note is a delta time, note-on (0x90) for key 69 with velocity 100, three more
        // ticks, then note-off (0x80). The first delta is 1 instead of 3, so that a silent frame
        // precedes the first start; voiceChanges() could not see a start at frame 0.
        events = join({events, {note == 0 ? uint8_t{1} : uint8_t{3}, 0x90, 69, 100, 0x03, 0x80, 69, 0}});
        // Note 0 starts at tick 1, frame 250, and ends at tick 4, frame 1000; note 1 starts at
        // tick 7, frame 1750, and ends at tick 10, frame 2500.
        expected.push_back(250 + 750 * (2 * note));
        expected.push_back(250 + 750 * (2 * note + 1));
    }
    const std::string midi = home.root() + "/ticks.mid";
    writeMidiFile(midi, join({header(0, 1, 96), chunk("MTrk", join({events, kEndOfTrack}))}));
    // 750 and 301 have no common factor, so the changes step through all 301 offsets before one
    // repeats, and 320 changes are enough for that. With 441 frames the same events fall on other
    // offsets, which shows that the block size does not move them.
    for (const int block : {441, 301}) {
        const std::string file = home.root() + "/ticks.wav";
        // 32-bit output is written as float, the samples voiceChanges() reads. Its comparisons
        // with zero need them unrounded, since a quiet sample rounded to 0 would look like a stop.
        const HostRun run = runExampleHost("-i Tone-sine -x Wide -r 48000 --bits 32 -b " + std::to_string(block) +
                                               " --midi '" + midi + "' --folder '" + home.root() + "' --output '" +
                                               file + "'",
                                           vst);
        ASSERT_EQ(run.status, 0) << run.output;
        const auto data = orvane::test::readWithSndfile(file);
        ASSERT_TRUE(data.ok);
        ASSERT_EQ(data.encoding, "float");
        // Compares the whole lists, so a change that is missing, added or one frame off fails.
        EXPECT_EQ(voiceChanges(data), expected) << "blocks of " << block << " frames";
    }
}

TEST(ExampleHost, RefusesACutMidiFileInOneLineBeforeLibsmfReadsIt)
{
    orvane::test::ScopedHome home;
    const std::string vst = home.root() + "/vst";
    orvane::test::installTestVST(vst, "Tone-sine.so");
    orvane::test::installTestVST(vst, "Wide.so");
    const orvane::test::midi::Bytes whole = orvane::test::midi::smallFormat1File();
    const std::string midi = home.root() + "/cut.mid";
    const std::string file = home.root() + "/cut.wav";
    // A MIDI header chunk takes 14 bytes, so a cut at 9 falls inside it and one at 20 inside the
    // 8-byte head of the chunk that follows. The later cuts fall further on, and the last leaves
    // out a single byte.
    for (const size_t length : {size_t{9}, size_t{20}, size_t{30}, size_t{60}, whole.size() / 2, whole.size() - 5,
                                whole.size() - 1}) {
        writeMidiFile(midi, orvane::test::midi::Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        const HostRun run = runExampleHost("-i Tone-sine -x Wide -s 0.5 --midi '" + midi + "' --folder '" +
                                               home.root() + "' --output '" + file + "'",
                                           vst);
        const std::string label = "a cut at " + std::to_string(length) + " of " + std::to_string(whole.size());
        EXPECT_EQ(run.status, 1) << label << "\n" << run.output;
        const std::string refusal = "cannot read " + midi + " as a Standard MIDI File: ";
        EXPECT_TRUE(contains(run.output, refusal)) << label << "\n" << run.output;
        // One line of the host's: no GLib message of libsmf's, no assertion.
        EXPECT_FALSE(contains(run.output, "**")) << label << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "Assertion")) << label << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "scanning")) << "refused before the scan: " << run.output;
        // Nothing may be made at the output path for a refused file. The path is the same in all
        // rounds, so a file left by one would show in the next as well.
        EXPECT_FALSE(std::filesystem::exists(file)) << label;
    }
}

// Files libsmf would read only in part or play at a wrong speed, with its warning dropped: the
// host refuses each in one line of its own and renders nothing.
TEST(ExampleHost, RefusesAMidiFileLibsmfWouldMisread)
{
    using namespace orvane::test::midi;
    orvane::test::ScopedHome home;
    const std::string vst = home.root() + "/vst";
    orvane::test::installTestVST(vst, "Tone-sine.so");
    orvane::test::installTestVST(vst, "Wide.so");
    // says is the end of the host's line, with the position and the kind of damage.
    struct Case {
        const char* label;
        Bytes file;
        const char* says;
    };
    // Positions count from 0. The header chunk takes bytes 0 to 13 and the head of the first track
    // 14 to 21; after a one-byte delta time at 22, the track's first event begins at 23.
    const Case cases[] = {
        {"a tempo of 0", zeroTempoFile(), "damaged at byte 23: a tempo of 0 microseconds a quarter note"},
        {"a short time signature", shortTimeSignatureFile(),
         "damaged at byte 23: a time signature event of 3 bytes, not 4"},
        {"a meta length in two bytes", twoByteMetaLengthFile(),
         "damaged at byte 31: a meta event's length written in 2 bytes"},
    };
    const std::string midi = home.root() + "/misread.mid";
    const std::string file = home.root() + "/misread.wav";
    for (const Case& c : cases) {
        writeMidiFile(midi, c.file);
        const HostRun run = runExampleHost("-i Tone-sine -x Wide -s 0.5 --midi '" + midi + "' --folder '" +
                                               home.root() + "' --output '" + file + "'",
                                           vst);
        EXPECT_EQ(run.status, 1) << c.label << "\n" << run.output;
        // The path, the fixed wording and the reason are matched as one string, so they must stand
        // together in a single line.
        EXPECT_TRUE(contains(run.output, "cannot read " + midi + " as a Standard MIDI File: " + c.says))
            << c.label << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "**")) << c.label << "\n" << run.output;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.label;
    }
}

TEST(ExampleHost, RendersTheTestSignalWithoutPlugins)
{
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/phrase.wav";
    const HostRun run =
        runExampleHost("--no-plugins --output '" + file + "' --seconds 1 --folder '" + home.root() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "rendering offline 1.0 s at 44100 Hz")) << run.output;
    // The minus sign matches any level below full scale, silence as "-inf" included; the check of
    // the samples below rules that out.
    EXPECT_TRUE(contains(run.output, "output peak: left -")) << run.output;
    EXPECT_TRUE(contains(run.output, "wrote " + file)) << run.output;

    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.sampleRate, 44100);
    // 24-bit PCM is what a WAVE file gets when --bits is not given.
    EXPECT_EQ(data.encoding, "pcm24");
    EXPECT_EQ(data.frames, 44100);
    EXPECT_GT(peakOf(data), 8388608 / 20) << "the phrase is audible";
    EXPECT_TRUE(std::filesystem::exists(home.root() + "/OrvaneEngine_x64.log"));
}

TEST(ExampleHost, NumbersAreReadStrictlyAndRefusedWithTheAcceptedValues)
{
    struct Case {
        const char* arguments;
        const char* message;
    };
    const std::string rates = "22050, 44100, 48000, 64000, 88200, 96000, 176400 or 192000 Hz";
    // The rows cover numbers out of range, numbers followed by other characters (44.1k, 64x, 2s),
    // a leading space and words. "inf" is among them because the usual C conversions read it as a
    // number, so a check for leftover characters alone would let it through.
    const Case cases[] = {
        {"-r 0", "--rate 0: "},          {"-r 7", "--rate 7: "},
        {"-r 1000000", "--rate 1000000"}, {"-r 44.1k", "--rate 44.1k: "},
        {"-r 44100.0", "--rate 44100.0"}, {"-r ' 44100'", "--rate  44100"},
        {"-r 32000", "--rate 32000"},     {"-b 0", "--block 0: a block of 1 to 32768 frames"},
        {"-b 100000", "--block 100000: a block of 1 to 32768 frames"},
        {"-b 64x", "--block 64x: "},      {"--bits 20", "--bits 20: 16, 24 or 32"},
        {"-s 0", "--seconds 0: "},        {"-s 2s", "--seconds 2s: "},
        {"-s inf", "--seconds inf: "},    {"-s 3601", "--seconds 3601: "},
        {"-d -2", "--device -2: "},       {"-d one", "--device one: "},
    };
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/never.wav";
    for (const Case& c : cases) {
        const HostRun run = runExampleHost("--no-plugins " + std::string(c.arguments) + " --folder '" +
                                           home.root() + "' --output '" + file + "'");
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << c.arguments << "\n" << run.output;
        // rfind with position 0 can match just at the beginning, so this is a test for a prefix.
        // Each refused rate must come with the full list of rates that work.
        if (std::string(c.arguments).rfind("-r", 0) == 0) {
            EXPECT_TRUE(contains(run.output, rates)) << run.output;
        }
        // The host prints this name when it loads the engine, so its absence shows that the
        // numbers were checked first.
        EXPECT_FALSE(contains(run.output, "OrvaneEngine")) << "refused before the engine loads: " << run.output;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.arguments;
    }

    // Values the engine uses are taken as given.
    const std::string kept = home.root() + "/kept.wav";
    // The largest block accepted, with a length far below one block: 0.25 s at 22050 Hz is 5512.5
    // frames.
    const HostRun run = runExampleHost("--no-plugins -r 22050 -b 32768 -s 0.25 --bits 16 --folder '" + home.root() +
                                       "' --output '" + kept + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "at 22050 Hz, 32768 frames a block")) << run.output;
    const auto data = orvane::test::readWithSndfile(kept);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.sampleRate, 22050);
    EXPECT_EQ(data.encoding, "pcm16");
    EXPECT_EQ(data.frames, 5513);  // 0.25 x 22050, rounded
}

TEST(ExampleHost, RefusesOptionsThatDoNotGoTogetherBeforeTheEngineLoads)
{
    orvane::test::ScopedHome home;
    const std::string file = home.root() + "/never.wav";
    const std::string folder = home.root() + "/folder.wav";
    // Serves as an output path that has the right extension but is a directory.
    std::filesystem::create_directories(folder);
    // A device of the test's own in place of /dev/null, so that a fault harms no file of the system's.
    const std::string device = home.root() + "/null";
    // Character device 1, 3 is the null device on Linux. Making one needs a privilege; without it
    // the row that uses the device is skipped and the others still run.
    const bool madeDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Case {
        std::string arguments;
        const char* message;
    };
    const std::string noPlugins = "--no-plugins plays the test signal without plug-ins: it takes no ";
    // A length is rounded to whole frames: 0.00002 s is 0.44 frames at 22050 Hz and becomes 0,
    // which is refused. With a device and no --rate the length is judged at 22050 Hz, the lowest
    // rate accepted, because the device's own rate is not known before the engine loads.
    const Case cases[] = {
        {"--no-plugins -m tune.mid -o '" + file + "'", "it takes no --midi"},
        {"--no-plugins -i Kars -o '" + file + "'", "it takes no --instrument"},
        {"-x MVerb --no-plugins -x MVerb -o '" + file + "'", "it takes no --effect, --effect"},
        {"--no-plugins -p -o '" + file + "'", "it takes no --list-plugins"},
        {"--no-plugins -s 1e-9 -o '" + file + "'", "shorter than one frame at 44100 Hz"},
        {"--no-plugins -s 0.00002 -r 22050 -o '" + file + "'", "shorter than one frame at 22050 Hz"},
        {"--no-plugins -s 0.00002 -d 0 -o '" + file + "'", "shorter than one frame at 22050 Hz"},
        {"--no-plugins -o '" + device + "' --format wav", "not a regular file"},
        {"--no-plugins -o '" + folder + "'", "not a regular file"},
    };
    for (const Case& c : cases) {
        if (!madeDevice && contains(c.arguments, device))
            continue;
        const HostRun run = runExampleHost(c.arguments + " --folder '" + home.root() + "'");
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "OrvaneEngine")) << "refused before the engine loads: " << run.output;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.arguments;
    }
    if (madeDevice) {
        // A host that wrote to a temporary file and renamed it over the path would leave a regular
        // file here.
        EXPECT_TRUE(std::filesystem::is_character_file(device)) << "the device is left as it was";
    }
    // One frame is a length.
    const HostRun run = runExampleHost("--no-plugins -s 0.00002 --folder '" + home.root() + "' -o '" + file + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(orvane::test::readWithSndfile(file).frames, 1);
}

// The host in the scan, held there by a plug-in whose effOpen waits for its release file.
class HostInTheScan {
public:
    explicit HostInTheScan(const std::string& name)
        : _vst(_home.root() + "/vst"), _plugin(_vst + "/Hang-hangopen.so"),
          _environment("VST_PATH", _vst)
    {
        // The plug-in has to be in place, and VST_PATH has to name its folder, before the host
        // starts; the members above take care of the variable. The host is therefore made here in
        // the body and not in the initializer list.
        orvane::test::installTestVST(_vst, "Hang-hangopen.so");
        _host = std::make_unique<RunningHost>(std::vector<std::string>{"--list-plugins", "--folder", _home.root()},
                                              _home.root() + "/" + name + ".log");
    }
    // Lets the plug-in go before _host is destroyed, so that whatever waits for the release file
    // can end even when a test stopped halfway.
    ~HostInTheScan() { release(); }
    HostInTheScan(const HostInTheScan&) = delete;
    HostInTheScan& operator=(const HostInTheScan&) = delete;

    // True once the plug-in hangs in its effOpen.
    bool hanging()
    {
        // The plug-in makes this file when it begins to wait. A signal sent earlier could reach
        // the host before the scan, where it is answered differently.
        return _host->started() && orvane::test::waitFor([&] { return std::filesystem::exists(_plugin + ".hanging"); },
                                                         std::chrono::seconds(60));
    }
    void release() const { orvane::test::writeFileText(_plugin + ".release", "go\n"); }
    RunningHost& host() { return *_host; }

private:
    // Members are built in this order and destroyed in reverse: the paths need _home, _environment
    // needs _vst, and the host needs all of them. RunningHost thus ends its process while the
    // folder still exists and the variable is still set.
    orvane::test::ScopedHome _home;
    std::string _vst;
    std::string _plugin;
    orvane::test::ScopedEnv _environment;
    std::unique_ptr<RunningHost> _host;
};

TEST(ExampleHost, AStopSignalInTheScanIsAnsweredAtOnceAndTheHostStopsAfterIt)
{
    HostInTheScan scan("stop");
    ASSERT_TRUE(scan.hanging()) << scan.host().output();
    scan.host().signal(SIGINT);
    // The answer has to come while the plug-in still blocks the scan, so it cannot be printed by
    // code that runs after the scan.
    EXPECT_TRUE(scan.host().says("stopping after the scan", std::chrono::seconds(30))) << scan.host().output();
    EXPECT_TRUE(scan.host().running()) << "the scan is still held: " << scan.host().output();
    scan.release();
    // 128 + 2 is 130, an exit the host makes itself after the scan; wait() would report 102 if the
    // signal had killed it.
    EXPECT_EQ(scan.host().wait(std::chrono::seconds(60)), 128 + SIGINT) << scan.host().output();
    // The scan did finish, yet the list that was asked for must not be printed after a stop.
    EXPECT_FALSE(contains(scan.host().output(), "VST plug-ins")) << scan.host().output();
}

TEST(ExampleHost, ASecondStopSignalOfEitherKindEndsTheHostAtOnce)
{
    // Mixed pairs are included because a handler that resets just its own signal would pass for
    // SIGINT twice and fail for SIGINT then SIGTERM.
    const int pairs[][2] = {{SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGINT}};
    for (const auto& pair : pairs) {
        HostInTheScan scan("twice" + std::to_string(pair[0]));
        ASSERT_TRUE(scan.hanging()) << scan.host().output();
        scan.host().signal(pair[0]);
        // Waits for the answer to the first signal. Two signals of one kind sent in quick
        // succession may merge into one, and the second has to find the host already stopping.
        ASSERT_TRUE(scan.host().says("stopping after the scan", std::chrono::seconds(30))) << scan.host().output();
        scan.host().signal(pair[1]);
        // Still held in the scan: only the signal itself can end it.
        EXPECT_EQ(scan.host().wait(std::chrono::seconds(60)), 100 + pair[1])
            << pair[0] << " then " << pair[1] << "\n" << scan.host().output();
    }
}

TEST(ExampleHost, ChoosesTheFileFormatByItsExtensionOrRefusesAMismatch)
{
    // header is the pair of tags at the start of the file, and encoding the sample format read
    // back from it.
    struct Written {
        const char* name;
        const char* arguments;
        const char* header;
        const char* encoding;
    };
    // Without options WAVE and AIFF hold 24-bit samples and AIFC holds floats. The case of the
    // extension and of the format name does not matter, and a name without an extension needs
    // --format. 32 bits means float in a WAVE file.
    const Written written[] = {
        {"take.wav", "", "RIFF/WAVE", "pcm24"},
        {"take.aiff", "", "FORM/AIFF", "pcm24"},
        {"take.AIF", "--bits 16", "FORM/AIFF", "pcm16"},
        {"take.aifc", "", "FORM/AIFC", "float"},
        {"take.wav", "--format WAV --bits 32", "RIFF/WAVE", "float"},
        {"take", "--format aiff", "FORM/AIFF", "pcm24"},
    };
    orvane::test::ScopedHome home;
    for (const Written& w : written) {
        const std::string file = home.root() + "/" + w.name;
        const HostRun run = runExampleHost("--no-plugins -s 0.3 " + std::string(w.arguments) + " --folder '" +
                                           home.root() + "' --output '" + file + "'");
        ASSERT_EQ(run.status, 0) << w.name << " " << w.arguments << "\n" << run.output;
        EXPECT_EQ(orvane::test::headerKind(file), w.header) << w.name << " " << w.arguments;
        const auto data = orvane::test::readWithSndfile(file);
        EXPECT_EQ(data.encoding, w.encoding) << w.name << " " << w.arguments;
        // 0.3 s at 44100 Hz.
        EXPECT_EQ(data.frames, 13230) << w.name << " " << w.arguments;
        // Two rows write take.wav, so each has to start without the file of an earlier one.
        std::filesystem::remove(file);
    }

    struct Refused {
        const char* name;
        const char* arguments;
        const char* message;
    };
    // Three kinds of refusal: an extension that contradicts --format, a format that cannot be told
    // or is unknown, and a sample size that the format does not hold. AIFC goes with 32-bit floats
    // here and AIFF does not, so each one is refused with the other's size.
    const Refused refused[] = {
        {"take.aiff", "--format wav", "the extension asks for AIFF, --format for WAVE"},
        {"take.wav", "--format aifc", "the extension asks for WAVE, --format for AIFC"},
        {"take.flac", "", "name the file .wav, .aif, .aiff or .aifc, or give --format"},
        {"take", "", "name the file .wav, .aif, .aiff or .aifc, or give --format"},
        {"take.wav", "--format mp3", "--format mp3: wav, aiff or aifc"},
        {"take.aifc", "--bits 24", "an AIFC file holds 32-bit float samples"},
        {"take.aiff", "--bits 32", "32-bit float samples go into an AIFC file"},
    };
    for (const Refused& r : refused) {
        const std::string file = home.root() + "/" + r.name;
        const HostRun run = runExampleHost("--no-plugins " + std::string(r.arguments) + " --folder '" + home.root() +
                                           "' --output '" + file + "'");
        EXPECT_EQ(run.status, 2) << r.name << " " << r.arguments << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, r.message)) << r.name << " " << r.arguments << "\n" << run.output;
        EXPECT_FALSE(std::filesystem::exists(file)) << r.name;
    }
}

TEST(ExampleHost, ReplacesAnExistingFileKeepingItsPermissionsAndLinks)
{
    orvane::test::ScopedHome home;
    const std::string folder = home.root() + "/takes";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/take.wav";
    const std::string link = folder + "/link.wav";
    orvane::test::writeFileText(file, "an older take");
    // Mode 0640 differs from the 0644 or 0600 a newly made file would commonly get, so a
    // replacement that forgets to carry the mode over is noticed.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    // The target is relative and is looked up in the link's own folder.
    std::filesystem::create_symlink("take.wav", link);
    // The second round writes through the link: the recording has to land in take.wav, and the
    // link has to remain a link instead of being replaced by a file.
    for (const std::string& output : {file, link}) {
        const HostRun run =
            runExampleHost("--no-plugins -s 0.3 --folder '" + home.root() + "' --output '" + output + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(orvane::test::readWithSndfile(file).frames, 13230) << output;
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read)
            << output;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << output;
        // The file and its link; a temporary file left next to them would be a third entry.
        EXPECT_EQ(filesIn(folder), 2u) << "nothing else is left behind";
        // Puts the old text back, so that the round through the link cannot pass on the recording
        // of the first round.
        orvane::test::writeFileText(file, "an older take");
    }
}

TEST(ExampleHost, HelpIsNoError)
{
    const HostRun help = runExampleHost("--help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_TRUE(contains(help.output, "usage: ")) << help.output;
    EXPECT_TRUE(contains(help.output, "--format NAME")) << help.output;
    // An unknown option prints the same usage text as --help, and the status tells the two apart:
    // 2 here, 0 there.
    const HostRun unknown = runExampleHost("--colour blue");
    EXPECT_EQ(unknown.status, 2) << unknown.output;
    EXPECT_TRUE(contains(unknown.output, "usage: ")) << unknown.output;
    const HostRun stray = runExampleHost("--no-plugins stray");
    EXPECT_EQ(stray.status, 2) << stray.output;
    EXPECT_TRUE(contains(stray.output, "unexpected argument stray")) << stray.output;
}

TEST(ExampleHost, KeepsItsEngineFolderInTheUsersCacheSoTheNextRunStartsFromIt)
{
    orvane::test::ScopedHome home;
    const std::string vst = debianPluginFolder(home);
    // No --folder is given in this test, so the host picks the place itself, below the cache
    // folder of the scratch home.
    const std::string folder = home.root() + "/cache/orvane-example";
    const HostRun first = runExampleHost("--list-plugins", vst);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(contains(first.output, "engine folder (caches, log): " + folder)) << first.output;
    EXPECT_TRUE(contains(first.output, "scanning")) << first.output;
    EXPECT_TRUE(std::filesystem::exists(folder + "/vst_x64.cache"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/OrvaneEngine_x64.log"));

    // The first run left vst_x64.cache in that folder. The second finds both plug-ins in it and
    // has no need to scan.
    const HostRun second = runExampleHost("--list-plugins", vst);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_FALSE(contains(second.output, "scanning")) << second.output;
    EXPECT_TRUE(contains(second.output, "2 VST plug-ins")) << second.output;

    // Without XDG_CACHE_HOME (or with a relative one) the folder is ~/.cache/orvane-example.
    for (const char* cacheHome : {static_cast<const char*>(nullptr), "relative/cache"}) {
        orvane::test::ScopedEnv cache("XDG_CACHE_HOME", cacheHome);
        const HostRun run = runExampleHost("--no-plugins --list-devices");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "engine folder (caches, log): " + home.home() + "/.cache/orvane-example"))
            << run.output;
        EXPECT_TRUE(std::filesystem::exists(home.home() + "/.cache/orvane-example/OrvaneEngine_x64.log"));
    }
}

TEST(ExampleHost, AnEngineFolderItCannotWriteIsSaidBeforeTheScan)
{
    orvane::test::ScopedHome home;
    const std::string vst = debianPluginFolder(home);
    ReadOnlyFolder folder;
    // Without this a host that could write the folder would fail the checks below for no fault of
    // its own.
    if (!folder.readOnly())
        GTEST_SKIP() << "no folder here that cannot be written";
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const std::string file = home.root() + "/take.wav";
    // Plug-ins need the folder, so the first two rows fail, be it for a list or for a render with
    // the default plug-ins. The test signal needs it just for the log, so the third row succeeds
    // with a notice.
    const Case cases[] = {
        {"--list-plugins", 1, "plug-ins are not scanned without it"},
        {"-s 0.5", 1, "plug-ins are not scanned without it"},
        {"--no-plugins -s 0.2", 0, "the engine keeps no log"},
    };
    for (const Case& c : cases) {
        const HostRun run = runExampleHost(std::string(c.arguments) + " --folder '" + folder.path() + "' --output '" +
                                               file + "'",
                                           vst);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "the engine folder " + folder.path() + " cannot be written (")) << run.output;
        EXPECT_TRUE(contains(run.output, c.says)) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "scanning")) << c.arguments << "\n" << run.output;
        // An empty list or a plug-in said to be missing would hide the real cause, which is the
        // folder.
        EXPECT_FALSE(contains(run.output, "0 VST plug-ins")) << c.arguments << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "no VST plug-in named")) << c.arguments << "\n" << run.output;
    }
    // 0.2 s at 44100 Hz is 8820 frames, from the one row that renders.
    EXPECT_EQ(orvane::test::readWithSndfile(file).frames, 8820) << "the test signal needs no folder";
}

TEST(ExampleHost, RefusesWhatItCannotDo)
{
    orvane::test::ScopedHome home;
    // All three are refused with status 1, as the command line reads well and the failure comes
    // from what it names: a folder, a library or a device.
    const HostRun badFolder = runExampleHost("--folder '" + home.root() + "/missing'");
    EXPECT_EQ(badFolder.status, 1);
    EXPECT_TRUE(contains(badFolder.output, "is not a folder")) << badFolder.output;
    const HostRun badEngine = runExampleHost("--engine '" + home.root() + "/none.so'");
    EXPECT_EQ(badEngine.status, 1);
    EXPECT_TRUE(contains(badEngine.output, "cannot load the engine")) << badEngine.output;
    const std::string file = home.root() + "/x.wav";
    const HostRun badDevice =
        runExampleHost("--no-plugins --device 9999 --folder '" + home.root() + "' --output '" + file + "'");
    EXPECT_EQ(badDevice.status, 1);
    EXPECT_TRUE(contains(badDevice.output, "Device is invalid or unavailable")) << badDevice.output;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A file system too small for the recording: the run fails, saying how much it kept, and the
// file holds those frames.
void expectAFullDiskReported(const std::string& arguments, int64_t framesWanted)
{
    orvane::test::ScopedHome home;
    // 300 KiB is 307200 bytes, room for fewer than 51200 frames of 6 bytes (24-bit stereo). The 4
    // s asked for need 176400 frames at 44100 Hz, so the disk fills long before the end at either
    // rate used.
    orvane::test::SmallDisk disk(300 * 1024);
    const std::string file = disk.path() + "/full.wav";
    const HostRun run = runExampleHost(arguments + " -s 4 --folder '" + home.root() + "' --output '" + file + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok) << run.output;
    // Strictly between none and all: the run must have failed partway and kept what it had.
    EXPECT_GT(data.frames, 0);
    EXPECT_LT(data.frames, framesWanted);
    EXPECT_GT(peakOf(data), 8388608 / 20) << "the frames written hold the render";
    // The number is taken from the file, so the message has to agree with what a reader finds
    // there and not with what the host tried to write.
    const std::string written =
        std::to_string(data.frames) + " of " + std::to_string(framesWanted) + " frames written to " + file;
    // When no small file system could be mounted, SmallDisk makes the writes fail in another way
    // and supplies the text of that failure. The part about the frames is the same in both cases.
    EXPECT_TRUE(contains(run.output, (disk.mounted() ? "the disk is full: " : disk.failureText() + ": ") + written))
        << run.output;
    // "wrote " begins the line for a finished file, which a failed run must not print.
    EXPECT_FALSE(contains(run.output, "wrote ")) << run.output;
}

TEST(ExampleHost, AFullDiskIsAFailureThatKeepsTheFramesWritten)
{
    expectAFullDiskReported("--no-plugins", 4 * 44100);
}

TEST(ExampleHost, ADeviceThatGoesAwayIsSaidOnce)
{
    orvane::test::ScopedHome home;
    orvane::test::JackServer::Options options;
    options.rate = 48000;
    options.period = 256;
    // This test has a server of its own because it stops it; the one shared by ExampleHostOnJack
    // must live through its whole suite.
    orvane::test::JackServer server(options);
    ASSERT_TRUE(server.ready()) << server.log();
    const int device = listedDevice(home.root(), "system");
    ASSERT_GE(device, 0);
    const std::string file = home.root() + "/gone.wav";
    // 60 s is far longer than the test needs, so the host cannot reach its end before the server
    // is stopped.
    RunningHost host({"--no-plugins", "-s", "60", "--device", std::to_string(device), "--folder", home.root(),
                      "--output", file},
                     home.root() + "/host.log");
    // The level display shows that sound is flowing. Stopping the server before that would test a
    // failed start instead.
    ASSERT_TRUE(host.says("dBFS", std::chrono::seconds(30))) << host.output();
    kill(server.pid(), SIGTERM);  // the server ends as when its user stops it
    EXPECT_EQ(host.wait(std::chrono::seconds(60)), 1) << host.output();
    const std::string output = host.output();
    const size_t first = output.find("the audio device went away");
    ASSERT_NE(first, std::string::npos) << output;
    // Searches on from just behind the first match, so a second report is found wherever it
    // stands.
    EXPECT_EQ(output.find("the audio device went away", first + 1), std::string::npos) << output;
    EXPECT_TRUE(contains(output, "playing stopped after")) << output;
    // The recording made up to that point must be closed properly and stay readable.
    EXPECT_TRUE(orvane::test::readWithSndfile(file).ok) << output;
}

// The host on a JACK dummy server at 48 kHz, as a user with JACK meets it.
class ExampleHostOnJack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The home and the server are made once and shared by the tests of this fixture, which
        // saves starting a server for each. They are pointers so that they can be made and deleted
        // at set times rather than with the program's other static objects.
        s_home = new orvane::test::ScopedHome;
        orvane::test::JackServer::Options options;
        options.rate = 48000;
        options.period = 256;
        s_server = new orvane::test::JackServer(options);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_home;
    }
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // running server and a valid _device.
        ASSERT_TRUE(s_server->ready()) << s_server->log();
        // Looked up anew for each test, since the id is a place in the engine's list and not a
        // fixed number.
        _device = listedDevice(folder(), "system");
        ASSERT_GE(_device, 0) << runExampleHost("--no-plugins --list-devices --folder '" + folder() + "'").output;
    }
    static std::string folder() { return s_home->root(); }

    static orvane::test::ScopedHome* s_home;
    static orvane::test::JackServer* s_server;
    int _device = -1;
};

orvane::test::ScopedHome* ExampleHostOnJack::s_home = nullptr;
orvane::test::JackServer* ExampleHostOnJack::s_server = nullptr;

TEST_F(ExampleHostOnJack, PlaysAtTheDevicesOwnRateWhenNoneIsGiven)
{
    const std::string file = folder() + "/jack.wav";
    // Leaves out --rate. The server runs at 48000 Hz while an offline render defaults to 44100 Hz,
    // so the rate of the file shows which of the two was used.
    const HostRun run = runExampleHost("--no-plugins -s 1 --device " + std::to_string(_device) + " --folder '" +
                                       folder() + "' --output '" + file + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "playing 1.0 s at 48000 Hz")) << run.output;
    const auto data = orvane::test::readWithSndfile(file);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.sampleRate, 48000);
    EXPECT_EQ(data.frames, 48000);
    EXPECT_GT(peakOf(data), 8388608 / 20);
}

TEST_F(ExampleHostOnJack, ARefusedStartLeavesTheFilesAsTheyWere)
{
    const std::string folder = s_home->root() + "/refused";
    // The first round has no file at the path and must leave none; the second has the user's file,
    // which must keep its content. A host that opened the output before asking the device would
    // fail one or the other.
    for (const bool existed : {false, true}) {
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/keep.wav";
        if (existed)
            orvane::test::writeFileText(file, "the user's own file");
        // The server runs at 48000 Hz, so asking for 44100 Hz makes the start fail after the
        // command line was accepted, hence status 1.
        const HostRun run = runExampleHost("--no-plugins -s 1 -r 44100 --device " + std::to_string(_device) +
                                           " --folder '" + s_home->root() + "' --output '" + file + "'");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "device " + std::to_string(_device) + " runs at 48000 Hz, not at 44100 Hz"))
            << run.output;
        if (existed)
            EXPECT_EQ(orvane::test::fileText(file), "the user's own file");
        else
            EXPECT_FALSE(std::filesystem::exists(file)) << run.output;
        EXPECT_EQ(filesIn(folder), existed ? 1u : 0u) << "nothing else is left behind";
        // Empties the place for the next round, whose count of files would otherwise include
        // leftovers.
        std::filesystem::remove_all(folder);
    }
}

TEST_F(ExampleHostOnJack, AStopSignalClosesTheFileAndEndsWithTheSignalsStatus)
{
    for (const int number : {SIGINT, SIGTERM}) {
        const std::string file = folder() + "/stopped" + std::to_string(number) + ".wav";
        // The log name is the same for both signals. It is truncated when the host starts, and the
        // earlier host has ended by then, so the texts waited for come from this run.
        RunningHost host({"--no-plugins", "-s", "60", "--device", std::to_string(_device), "--folder", folder(),
                          "--output", file},
                         folder() + "/host.log");
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(host.says("playing 60.0 s", std::chrono::seconds(30))) << host.output();
        // Into a file the progress shows once a second: sound has reached the file by then.
        ASSERT_TRUE(host.says("dBFS", std::chrono::seconds(30))) << host.output();
        host.signal(number);
        // The host catches the signal, closes the file and exits by itself: 130 for SIGINT, 143
        // for SIGTERM. Being killed would give 102 or 115.
        EXPECT_EQ(host.wait(std::chrono::seconds(30)), 128 + number) << host.output();
        EXPECT_TRUE(contains(host.output(), "stopped by signal " + std::to_string(number))) << host.output();
        const auto data = orvane::test::readWithSndfile(file);
        ASSERT_TRUE(data.ok) << host.output();
        // Half a second at 48000 Hz, a cautious bound given that the progress appears once a
        // second.
        EXPECT_GE(data.frames, 24000) << host.output();
        EXPECT_GT(peakOf(data), 8388608 / 20);
        // The header's data length matches what the file holds (24-bit stereo frames).
        const auto size = static_cast<int64_t>(std::filesystem::file_size(file));
        EXPECT_LE(size - data.frames * 6, 200) << "samples past the header's length";
    }
}

TEST_F(ExampleHostOnJack, AFullDiskIsAFailureThatKeepsTheFramesWritten)
{
    // The same check while playing: 4 s at the device's rate are 192000 frames, and the failed
    // write has to end the run here too.
    expectAFullDiskReported("--no-plugins --device " + std::to_string(_device), 4 * 48000);
}
