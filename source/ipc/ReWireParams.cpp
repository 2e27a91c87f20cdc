#include "ipc/ReWireParams.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One line as a decimal with leading blanks; false for a line without a number.
bool parseLine(const std::string& line, int& value)
{
    std::istringstream in(line);
    int parsed = 0;
    if (!(in >> parsed))
        return false;
    value = parsed;
    return true;
}

bool usableBufferSize(int frames)
{
    return frames >= DSPInfo::kMinBufferSize && frames <= DSPInfo::kMaxBufferSize &&
           static_cast<unsigned>(frames) <= IPCSharedAudioData::kMaxFrames;
}

}  // namespace

bool getCommonPath(std::string& path, int domain)
{
    std::string support;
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
    return platform::findApplicationSupportFolder(platform::kUserDomain, support) &&
           platform::findOrCreateFolder(support, kVendorFolder, vendor) &&
           platform::findOrCreateFolder(vendor, kCommonFolder, common);
}

std::string paramsFilePath()
{
    std::string folder;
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
    std::ifstream in(path);
    std::string rateLine, sizeLine;
    int rate = 0, size = 0;
    bool complete = in.good() && std::getline(in, rateLine) && std::getline(in, sizeLine) &&
                    parseLine(rateLine, rate) && parseLine(sizeLine, size);
    if (!complete) {
        ORV_LOG_E("readParamsFile, " << path << " cannot be read whole, using " << kFallbackSampleRate << " Hz and "
                                     << kFallbackBufferSize << " frames");
    } else if (!DSPInfo::isAcceptedSampleRate(rate) || !usableBufferSize(size)) {
        ORV_LOG_E("readParamsFile, " << path << " holds " << rate << " Hz and " << size << " frames, using "
                                     << kFallbackSampleRate << " Hz and " << kFallbackBufferSize << " frames");
        complete = false;
    }
    sampleRate = complete ? rate : kFallbackSampleRate;
    bufferSize = complete ? size : kFallbackBufferSize;
    return true;
}

bool writeParamsFile(const std::string& path, int sampleRate, int bufferSize)
{
    FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr)
        return false;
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
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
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
