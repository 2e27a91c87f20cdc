// The host callback's answers to plug-ins that are not ready (during their
// entry point, a scan or their closing), its debug lines and the file
// selector's memory rules.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modules/VSTFileSelection.h"
#include "modules/VSTModule.h"
#include "support/ScopedLog.h"

namespace orvane {
namespace {

// Calls the host callback directly, as a plug-in would. The zero defaults let a test name only the
// arguments its opcode reads.
VstIntPtr ask(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
              float opt = 0.0f)
{
    return VSTModule::Master(effect, opcode, index, value, ptr, opt);
}

// An AEffect as a plug-in hands it out before the host marks it ready.
AEffect notReadyEffect()
{
    // The braces set the remaining fields to zero, so nothing of the host's is attached to the
    // effect and only the magic marks it as one.
    AEffect effect{};
    effect.magic = kEffectMagic;
    return effect;
}

struct FixedAnswer {
    VstInt32 opcode;
    VstIntPtr expected;
};

TEST(VSTMaster, NotReadyPluginsGetTheFixedAnswers)
{
    const FixedAnswer cases[] = {
        {audioMasterAutomate, 0},
        {audioMasterVersion, 2400},
        {audioMasterIdle, 1},
        {audioMasterPinConnected, 0},
        {audioMasterWantMidi, 0},
        {audioMasterGetTime, 0},
        {audioMasterProcessEvents, 0},
        {audioMasterTempoAt, 1200000},
        {audioMasterGetParameterQuantization, 1},
        {audioMasterIOChanged, 0},
        {audioMasterNeedIdle, 0},
        {audioMasterSizeWindow, 0},
        {audioMasterGetSampleRate, 44100},
        {audioMasterGetBlockSize, 256},
        {audioMasterGetInputLatency, 256},
        {audioMasterGetOutputLatency, 256},
        {audioMasterWillReplaceOrAccumulate, 1},
        {audioMasterGetCurrentProcessLevel, kVstProcessLevelRealtime},
        {audioMasterGetAutomationState, kVstAutomationOff},
        {audioMasterGetVendorVersion, 1},
        {audioMasterVendorSpecific, 0},
        {audioMasterGetLanguage, kVstLangEnglish},
        {audioMasterUpdateDisplay, 0},
        {audioMasterGetChunkFile, 0},
    };
    AEffect effect = notReadyEffect();
    for (const FixedAnswer& c : cases) {
        EXPECT_EQ(ask(&effect, c.opcode), c.expected) << "opcode " << c.opcode;
        // A plug-in may call back from its entry point, before it has returned an effect. A null
        // effect must therefore get the same answers as one that is not ready.
        EXPECT_EQ(ask(nullptr, c.opcode), c.expected) << "opcode " << c.opcode << " without an effect";
    }
}

TEST(VSTMaster, CurrentIdFollowsTheLoadingRecord)
{
    AEffect effect = notReadyEffect();
    // The ID does not come from the effect but from state shared by the whole process, so the test
    // clears it again at the end.
    setCurrentlyLoadingId(1234);
    EXPECT_EQ(ask(&effect, audioMasterCurrentId), 1234);
    resetScanningVariables();
    EXPECT_EQ(ask(&effect, audioMasterCurrentId), 0);
    EXPECT_EQ(currentlyLoadingPath(), "");
}

TEST(VSTMaster, VendorAndProductAreCopiedWithTheirZero)
{
    char text[64];
    // The buffer is filled with x so that a copy without its terminating zero would compare
    // unequal.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(ask(nullptr, audioMasterGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Orvane Inc.");
    EXPECT_EQ(ask(nullptr, audioMasterGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Lumetra Plugin Hosting Engine");
    // Without a buffer there is nowhere to copy to, and the answer changes from 1 to 0.
    EXPECT_EQ(ask(nullptr, audioMasterGetVendorString), 0);
    EXPECT_EQ(ask(nullptr, audioMasterGetProductString), 0);
}

TEST(VSTMaster, CanDoMatchesExactTexts)
{
    // The near misses matter: a different capital letter, a known text with one letter added and
    // an empty text must all answer 0, which rules out matching by prefix or without regard to
    // case.
    const std::pair<const char*, VstIntPtr> cases[] = {
        {"sendVstEvents", 1},     {"receiveVstMidiEvent", 1}, {"sizeWindow", 1},
        {"SizeWindow", 0},        {"offline", 0},             {"supportShell", 0},
        {"shellCategory", 1},     {"openFileSelector", 1},    {"startStopProcess", 0},
        {"sendVstEventsX", 0},    {"", 0},
    };
    // The callback takes a plain pointer, but the texts are literals, so it must only read them.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ask(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>(text)), expected) << text;
    EXPECT_EQ(ask(nullptr, audioMasterCanDo), 0);
}

// Asked again while the same plug-in loads, an opcode is not logged again.
TEST(VSTMaster, UnknownOpcodesAnswerZeroWithALine)
{
    test::ScopedLog log;
    auto lines = [&log](VstInt32 opcode) {
        const std::vector<std::string> errors = log.messages('E');
        // Whole lines are compared, so the line for opcode 50 is not counted as one for opcode 5.
        return std::count(errors.begin(), errors.end(), "VST Opcode unknown:" + std::to_string(opcode));
    };
    resetScanningVariables();
    // The negative and the very large value would fall outside a table indexed by opcode, so they
    // also test the range check.
    for (VstInt32 opcode : {5, 50, 51, -1, 1 << 30}) {
        EXPECT_EQ(ask(nullptr, opcode), 0);
        EXPECT_EQ(ask(nullptr, opcode), 0);
        EXPECT_EQ(lines(opcode), 1) << opcode;
    }
    // A new loading path starts the record afresh, so opcode 50 is logged a second time and the
    // count rises from 1 to 2.
    setCurrentlyLoadingPath("/next/plug-in.so");
    ask(nullptr, 50);
    EXPECT_EQ(lines(50), 2);
    resetScanningVariables();
}

TEST(VSTMaster, DebugLinesNameTheCall)
{
    test::ScopedLog log;
    // The flag is static and outlives the test, so it has to be switched off again below. The call
    // made after that must add no line, which the count of two checks.
    VSTModule::VSTDebug = true;
    char canDo[] = "receiveVstTimeInfo";
    ask(nullptr, audioMasterCanDo, 3, -7, canDo, 0.5f);
    ask(nullptr, 77);
    VSTModule::VSTDebug = false;
    ask(nullptr, audioMasterVersion);

    std::vector<std::string> lines;
    // Other information lines may be in the log too, so only those that describe a call are kept.
    for (const std::string& line : log.messages('I'))
        if (line.find("opcode:") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "HOSTNOTREADY opcode:37 *audioMasterCanDo*  index:3 value:-7 opt:0.5 *receiveVstTimeInfo*");
    // An opcode without a name leaves the space between the stars empty, and a null pointer adds
    // no text at the end.
    EXPECT_EQ(lines[1], "HOSTNOTREADY opcode:77 **  index:0 value:0 opt:0");
}

TEST(VSTMaster, DirectoryOfTheLoadingPluginStaysValid)
{
    test::ScratchDir dir;
    // A plug-in that is a plain file answers with the folder it lies in, while one that is itself
    // a folder answers with its own path.
    const std::string file = dir.path() + "/plug.so";
    std::ofstream(file) << "x";
    const std::string bundle = dir.path() + "/Folder.vst";
    ASSERT_EQ(::mkdir(bundle.c_str(), 0700), 0);

    setCurrentlyLoadingPath(file);
    // The answer is a text pointer carried in an integer. The plug-in may keep it, so the text
    // must outlive a change of the loading path.
    const auto* first = reinterpret_cast<const char*>(ask(nullptr, audioMasterGetDirectory));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), dir.path());

    setCurrentlyLoadingPath(bundle);
    const auto* second = reinterpret_cast<const char*>(ask(nullptr, audioMasterGetDirectory));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second), bundle);
    // The first answer is still the text it was.
    EXPECT_EQ(std::string(first), dir.path());

    setCurrentlyLoadingPath(file);
    // Returning to the first plug-in gives the same pointer, not just an equal text, so the stored
    // text is used again instead of growing with each call.
    EXPECT_EQ(reinterpret_cast<const char*>(ask(nullptr, audioMasterGetDirectory)), first);

    resetScanningVariables();
    EXPECT_EQ(ask(nullptr, audioMasterGetDirectory), 0);
}

// Dialogs that answer from the test's own list.
struct FakeDialogs {
    // The members are static because the dialogs are installed as plain functions without an
    // object. They keep their values between tests; SetUp resets only chosen and cancel.
    static inline std::vector<std::string> chosen;
    static inline bool cancel = false;
    static inline std::vector<std::string> lastExtensions;
    static inline std::string lastTitle, lastFolder;
    static inline bool lastOpen = false, lastMultiple = false;

    static bool files(const std::string& title, const std::vector<std::string>& extensions,
                      const std::string& folder, std::vector<std::string>& paths, bool open, bool multiple, void*)
    {
        // The arguments are recorded before the cancel check, so they can be examined after a
        // cancelled dialog as well.
        lastTitle = title;
        lastExtensions = extensions;
        lastFolder = folder;
        lastOpen = open;
        lastMultiple = multiple;
        if (cancel)
            return false;
        // A single choice takes the first entry, so chosen must not be empty.
        paths = multiple ? chosen : std::vector<std::string>{chosen.front()};
        return true;
    }
    static bool folder(const std::string& title, std::string& path, void*)
    {
        lastTitle = title;
        if (cancel)
            return false;
        path = chosen.front();
        return true;
    }
};

// Installs the fake dialogs before each test and removes them afterwards, since they are set for
// the whole process. The request and its file types are members, so the pointer between them stays
// valid through open() and close().
class VSTFileSelector : public ::testing::Test {
protected:
    void SetUp() override
    {
        setVSTFileDialogs({&FakeDialogs::files, &FakeDialogs::folder});
        FakeDialogs::chosen = {"/tmp/a.fxp", "/tmp/b c.fxp", "/tmp/d;e.fxp"};
        FakeDialogs::cancel = false;
        std::strcpy(types[0].dosType, "fxp");
        std::strcpy(types[1].dosType, "fxb");
        request.fileTypes = types;
        request.nbFileTypes = 2;
        std::strcpy(request.title, "Load a preset");
    }
    void TearDown() override { setVSTFileDialogs({}); }

    VstIntPtr open() { return ask(nullptr, audioMasterOpenFileSelector, 0, 0, &request); }
    VstIntPtr close() { return ask(nullptr, audioMasterCloseFileSelector, 0, 0, &request); }

    // Both members start as zeros, so unless a test supplies a buffer, returnPath is null and the
    // engine has to allocate one.
    VstFileType types[2]{};
    VstFileSelect request{};
};

TEST_F(VSTFileSelector, SingleFileIntoEngineMemory)
{
    request.command = kVstFileLoad;
    char folder[] = "/home/me";
    request.initialPath = folder;
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(FakeDialogs::lastExtensions, (std::vector<std::string>{"fxp", "fxb"}));
    EXPECT_EQ(FakeDialogs::lastTitle, "Load a preset");
    EXPECT_EQ(FakeDialogs::lastFolder, "/home/me");
    EXPECT_TRUE(FakeDialogs::lastOpen);
    EXPECT_FALSE(FakeDialogs::lastMultiple);
    ASSERT_NE(request.returnPath, nullptr);
    EXPECT_STREQ(request.returnPath, "/tmp/a.fxp");
    // The size is the length of the text without its zero: "/tmp/a.fxp" has 10 characters.
    EXPECT_EQ(request.sizeReturnPath, 10);
    EXPECT_EQ(request.nbReturnPath, 1);
    // A 1 here says that the engine allocated the memory, and close() must then be called to free
    // it.
    EXPECT_EQ(request.reserved, 1);
    EXPECT_EQ(close(), 1);
    // A second close finds nothing of the engine's left to free.
    EXPECT_EQ(close(), 1);
}

TEST_F(VSTFileSelector, SaveIntoThePluginsBufferWhenItFits)
{
    request.command = kVstFileSave;
    // The path needs 11 bytes with its zero and fits into 16, so the plug-in's buffer is used and
    // nothing is allocated.
    char buffer[16];
    request.returnPath = buffer;
    request.sizeReturnPath = sizeof(buffer);
    ASSERT_EQ(open(), 1);
    EXPECT_FALSE(FakeDialogs::lastOpen);
    EXPECT_STREQ(buffer, "/tmp/a.fxp");
    EXPECT_EQ(request.reserved, 0);
    EXPECT_EQ(close(), 1);

    // A plug-in that marks its own buffer as the engine's still keeps it.
    request.reserved = 1;
    // The buffer is on the stack, so freeing it would be an error. The engine has to know its own
    // allocations and not go by the field alone.
    EXPECT_EQ(close(), 1);
}

TEST_F(VSTFileSelector, PathLongerThanThePluginsBufferIsRefused)
{
    test::ScopedLog log;
    request.command = kVstFileLoad;
    char buffer[10];
    std::memset(buffer, 'x', sizeof(buffer));
    request.returnPath = buffer;
    request.sizeReturnPath = sizeof(buffer);  // "/tmp/a.fxp" needs 11 bytes
    EXPECT_EQ(open(), 0);
    // A refusal leaves an empty text, not a shortened path: only the first byte is written and the
    // x after it stays.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(request.nbReturnPath, 0);
    EXPECT_TRUE(log.contains('E', "does not fit"));

    request.sizeReturnPath = 0;  // a buffer of unknown size is never written
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(buffer[1], 'x');
}

TEST_F(VSTFileSelector, SeveralFilesEachInTheirOwnText)
{
    request.command = kVstMultipleFilesLoad;
    // The result is the number of files chosen. The space and the semicolon in the names would
    // show if the paths were joined and split again.
    ASSERT_EQ(open(), 3);
    EXPECT_TRUE(FakeDialogs::lastMultiple);
    EXPECT_EQ(request.nbReturnPath, 3);
    EXPECT_EQ(request.reserved, 1);
    ASSERT_NE(request.returnMultiplePaths, nullptr);
    EXPECT_STREQ(request.returnMultiplePaths[0], "/tmp/a.fxp");
    EXPECT_STREQ(request.returnMultiplePaths[1], "/tmp/b c.fxp");
    EXPECT_STREQ(request.returnMultiplePaths[2], "/tmp/d;e.fxp");
    EXPECT_NE(request.returnMultiplePaths[0], request.returnMultiplePaths[1]);
    // A count raised by the plug-in reaches no further than what was allocated.
    request.nbReturnPath = 1000;
    // The number of texts to free must come from the engine's own record: going by 1000 would run
    // past the three allocated. The second close finds nothing left.
    EXPECT_EQ(close(), 1);
    EXPECT_EQ(close(), 1);
}

TEST_F(VSTFileSelector, FolderCancelAndRefusedRequests)
{
    request.command = kVstDirectorySelect;
    ASSERT_EQ(open(), 1);
    EXPECT_STREQ(request.returnPath, "/tmp/a.fxp");
    EXPECT_EQ(close(), 1);

    // A new request starts with null pointers, so the checks below cannot pick up what the folder
    // selection left behind.
    VstFileSelect cancelled{};
    cancelled.command = kVstFileLoad;
    FakeDialogs::cancel = true;
    EXPECT_EQ(ask(nullptr, audioMasterOpenFileSelector, 0, 0, &cancelled), 0);
    EXPECT_EQ(cancelled.returnPath, nullptr);
    EXPECT_EQ(cancelled.nbReturnPath, 0);

    FakeDialogs::cancel = false;
    VstFileSelect unknown{};
    // The fake dialogs would answer again by now, so the refusal comes from the command itself,
    // once above the known values and once below.
    unknown.command = 4;
    EXPECT_EQ(ask(nullptr, audioMasterOpenFileSelector, 0, 0, &unknown), 0);
    unknown.command = -1;
    EXPECT_EQ(ask(nullptr, audioMasterOpenFileSelector, 0, 0, &unknown), 0);

    EXPECT_EQ(ask(nullptr, audioMasterOpenFileSelector), 0);
    // Closing without a request still answers 1, while opening without one answers 0.
    EXPECT_EQ(ask(nullptr, audioMasterCloseFileSelector), 1);

    // The zeroed command stands for loading a file, a valid request, so the 0 below is due to the
    // missing dialogs.
    setVSTFileDialogs({});
    VstFileSelect noDialog{};
    EXPECT_EQ(ask(nullptr, audioMasterOpenFileSelector, 0, 0, &noDialog), 0);
}

}  // namespace
}  // namespace orvane
