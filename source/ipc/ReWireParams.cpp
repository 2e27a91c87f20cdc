/*
 * Finds the common folder, keeps the sample rate and buffer size in a small text file there, and
 * starts the program that a launch file names. The parameters file may be changed by others, so
 * each value is checked against what the engine and the link can carry before it replaces the
 * caller's. The path functions feed the rest: paramsFilePath() builds on the user domain's folder,
 * lauchPanelApplication() on the local domain's. No state is kept between calls, apart from a
 * detached thread that waits for each started program.
 */
#include "ipc/ReWireParams.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/ConsoleLoggerMacro.h"
#include "ipc/IPCProtocol.h"
#include "modules/DSPInfo.h"
#include "platform/folders/Folders.h"

extern char** environ;

namespace orvane::ipc {

namespace {

constexpr const char* kVendorFolder = "Lumetra";
constexpr const char* kCommonFolder = "Common";

// More than two decimal lines ever need.
constexpr size_t kMaxParamsFileBytes = 4096;

bool isFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One line as a decimal with leading blanks; false for a line without a number.
bool parseLine(const std::string& line, int& value)
{
    std::istringstream in(line);
    int parsed = 0;
    // The stream stops at the first character that is not part of the number, so "48000 Hz" gives
    // 48000. An empty line, plain text or a number too large for int fails, and value is left as
    // it was.
    if (!(in >> parsed))
        return false;
    value = parsed;
    return true;
}

bool usableSampleRate(int rate) { return DSPInfo::isAcceptedSampleRate(rate); }

bool usableBufferSize(int frames)
{
    // The last test comes from the shared block: the right channel starts maxbufferSize floats
    // after the left, so more than 57344 frames would not fit.
    return frames >= DSPInfo::kMinBufferSize && frames <= DSPInfo::kMaxBufferSize &&
           static_cast<unsigned>(frames) <= IPCSharedAudioData::kMaxFrames;
}

// The file's text when it is a regular file: opened without blocking (a FIFO
// or a device there must not stall the engine) and read up to
// kMaxParamsFileBytes. False, with an E line, for anything else.
bool readSmallRegularFile(const std::string& path, std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ORV_LOG_E("readParamsFile, " << path << " cannot be opened: " << std::strerror(errno));
        return false;
    }
    struct stat st;
    // Asks about the open descriptor, not the path, so the answer is for the very file that is
    // read below even if the path has been replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ORV_LOG_E("readParamsFile, " << path << " is not a regular file, not read");
        close(fd);
        return false;
    }
    char buffer[kMaxParamsFileBytes];
    size_t length = 0;
    // read may return less than asked for, so it is repeated until the buffer is full or the file
    // ends. An interrupted call is retried; another error ends the loop and keeps what has arrived
    // so far.
    while (length < sizeof buffer) {
        const ssize_t n = read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    text.assign(buffer, length);
    return true;
}

// Stores one line's value when it is there and usable; otherwise the caller's
// value stays, with an E line for a line that is there but cannot be used and
// for a missing one.
void takeValue(const std::string& path, const char* what, bool present, const std::string& line,
               bool (*usable)(int), int& value)
{
    // The tests go from absent to unreadable to unusable, so each case logs its own reason, and
    // only the last branch touches value.
    int parsed = 0;
    if (!present) {
        ORV_LOG_E("readParamsFile, " << path << " has no " << what << " line, keeping " << value);
    } else if (!parseLine(line, parsed)) {
        ORV_LOG_E("readParamsFile, " << path << " has no number for the " << what << ", keeping " << value);
    } else if (!usable(parsed)) {
        ORV_LOG_E("readParamsFile, " << path << " holds the " << what << " " << parsed
                                     << ", which the engine cannot use, keeping " << value);
    } else {
        value = parsed;
    }
}

}  // namespace

bool getCommonPath(std::string& path, int domain)
{
    std::string support;
    // Only 1 selects the local domain. path is written at the very end, so a false return leaves
    // the caller's string unchanged.
    if (!platform::findApplicationSupportFolder(domain == 1 ? platform::kLocalDomain : platform::kUserDomain, support))
        return false;
    std::string common = support + "/" + kVendorFolder + "/" + kCommonFolder;
    if (!isFolder(support + "/" + kVendorFolder) || !isFolder(common))
        return false;
    path = common;
    return true;
}

bool setCommonPath()
{
    std::string support, vendor, common;
    // Each step needs the folder found by the one before, and the && stops at the first that
    // fails.
    return platform::findApplicationSupportFolder(platform::kUserDomain, support) &&
           platform::findOrCreateFolder(support, kVendorFolder, vendor) &&
           platform::findOrCreateFolder(vendor, kCommonFolder, common);
}

std::string paramsFilePath()
{
    std::string folder;
    // The bare file name is a relative path, so it then refers to the process's current directory.
    if (!getCommonPath(folder, 0))
        return kParamsFileName;
    return folder + "/" + kParamsFileName;
}

bool paramFileExists(const std::string& path, long& modificationTime)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    modificationTime = static_cast<long>(st.st_mtim.tv_sec);
    return true;
}

bool readParamsFile(const std::string& path, int& sampleRate, int& bufferSize)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::string text;
    // The file exists, so the result is true even when it cannot be read; both values are then the
    // caller's own.
    if (!readSmallRegularFile(path, text))
        return true;
    std::istringstream in(text);
    std::string rateLine, sizeLine;
    // The second line is tried only after the first was there. A file holding just "48000" sets
    // the rate and logs the missing buffer size, while "48000" and "256" on two lines set both.
    const bool hasRate = static_cast<bool>(std::getline(in, rateLine));
    const bool hasSize = hasRate && std::getline(in, sizeLine);
    takeValue(path, "sample rate", hasRate, rateLine, usableSampleRate, sampleRate);
    takeValue(path, "buffer size", hasSize, sizeLine, usableBufferSize, bufferSize);
    return true;
}

bool writeParamsFile(const std::string& path, int sampleRate, int bufferSize)
{
    // The "w" empties an existing file at once, and the "e" keeps the descriptor from being
    // inherited by a program started meanwhile.
    FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr)
        return false;
    // The same two lines, in the same order, that readParamsFile() takes apart.
    std::fprintf(file, "%d\n%d\n", sampleRate, bufferSize);
    std::fflush(file);
    std::fclose(file);
    return true;
}

bool deleteParamsFile(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    return unlink(path.c_str()) == 0;
}

bool lauchPanelApplication()
{
    std::string folder;
    if (!getCommonPath(folder, 1)) {
        ORV_LOG_E("lauchPanelApplication, getCommonPath failed");
        return false;
    }
    return launchProgramNamedIn(folder + "/" + kLaunchFileName);
}

bool launchProgramNamedIn(const std::string& launchFile)
{
    struct stat st;
    if (stat(launchFile.c_str(), &st) != 0) {
        ORV_LOG_E("lauchPanelApplication, no RewireLaunch file at location");
        return false;
    }
    std::ifstream in(launchFile);
    if (!in.good()) {
        ORV_LOG_E("lauchPanelApplication, RewireLaunch file !good");
        return false;
    }
    std::string program;
    if (!std::getline(in, program)) {
        ORV_LOG_E("lauchPanelApplication, RewireLaunch file cannot parse line");
        return false;
    }
    // Refills st with the program's own data; the type and mode tests below depend on it, as until
    // here st described the launch file.
    if (stat(program.c_str(), &st) != 0) {
        ORV_LOG_E("lauchPanelApplication, RewireLaunch no file at specified location");
        return false;
    }
    // The named program runs as it stands: only a regular executable that
    // nobody but its owner can change.
    if (program.empty() || program[0] != '/' || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        access(program.c_str(), X_OK) != 0) {
        ORV_LOG_E("lauchPanelApplication, not a regular executable writable only by its owner: " << program);
        return false;
    }
    // The program gets its own path as its only argument. posix_spawn wants writable strings,
    // hence data() rather than c_str().
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not report through errno. A null pair
    // of actions and attributes gives the program the default setup, with this process's
    // environment.
    int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        ORV_LOG_E("lauchPanelApplication, LSOpenFromRefSpec failed with: " << error);
        return false;
    }
    // Reaps the program when it ends, so that it leaves no zombie behind.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace orvane::ipc
