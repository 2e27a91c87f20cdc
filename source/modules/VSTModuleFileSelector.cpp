// The plug-ins' file-selector requests of the host callback.

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "GUI/KFileIO.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"
#include "modules/VSTFileSelection.h"
#include "modules/VSTInterface.h"

namespace orvane {

namespace {

// A request names at most this many file types; more are ignored.
constexpr VstInt32 kMaxFileTypes = 1024;
// Mark left in request.reserved when the answer lives in memory allocated here. A close request
// that finds 0 there returns before it frees anything.
constexpr VstIntPtr kEngineAllocated = 1;

std::mutex g_dialogsLock;
// Starts with the application's own dialogs. A null member makes the requests that need it answer
// 0.
VSTFileDialogs g_dialogs{&KFileIOFunc, &KFolderSelect};

// Every block handed to a plug-in by an open request and not yet freed, with
// its number of entries for a path array (0 for a text).
std::mutex g_allocationsLock;
std::map<void*, size_t> g_allocations;

// The copy is registered with 0 entries before it is handed out: this lets freeIfAllocated release
// it later and keeps allocatedEntries from taking it for a path array. Returns null when memory
// runs out.
char* allocateText(const std::string& text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::lock_guard<std::mutex> guard(g_allocationsLock);
    g_allocations.emplace(copy, 0);
    return copy;
}

// Frees a block only when an open request allocated it and it is still out.
void freeIfAllocated(void* block)
{
    if (block == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(g_allocationsLock);
        // Erasing decides who frees: when two close requests name the same block, only the one
        // that removed its entry goes on to free it.
        if (g_allocations.erase(block) == 0)
            return;
    }
    std::free(block);
}

// The number of entries of a path array an open request allocated; 0 otherwise.
size_t allocatedEntries(void* block)
{
    std::lock_guard<std::mutex> guard(g_allocationsLock);
    auto found = g_allocations.find(block);
    // The address is only looked up, not read through, so any pointer a plug-in left in the
    // request can be asked about.
    return found == g_allocations.end() ? 0 : found->second;
}

std::vector<std::string> extensionsOf(const VstFileSelect& request)
{
    std::vector<std::string> extensions;
    if (request.fileTypes == nullptr)
        return extensions;
    // A negative count reads as none and a large one is capped: 5000 reads 1024 types.
    const VstInt32 count = request.nbFileTypes < 0 ? 0 : std::min(request.nbFileTypes, kMaxFileTypes);
    for (VstInt32 i = 0; i < count; ++i) {
        const char* dosType = request.fileTypes[i].dosType;
        // The read is bounded by the field, because a type that fills dosType has no room for a
        // closing zero.
        extensions.push_back(ORVSConv(std::string(dosType, ::strnlen(dosType, sizeof(request.fileTypes[i].dosType)))));
    }
    return extensions;
}

// Answers with one path, in the plug-in's buffer or, when it gave none, in a block allocated here.
// Returns the number of paths; the count and size fields change only on success.
int answerOnePath(VstFileSelect& request, const std::string& path)
{
    if (request.returnPath == nullptr) {
        request.returnPath = allocateText(path);
        if (request.returnPath == nullptr)
            return 0;
        request.reserved = kEngineAllocated;
    } else {
        // The plug-in's own buffer holds sizeReturnPath bytes, zero included.
        if (request.sizeReturnPath <= 0 || path.size() >= static_cast<size_t>(request.sizeReturnPath)) {
            // The closing zero needs room too: a path of 10 characters takes 11 bytes, so a buffer
            // of 10 is refused and the path is not cut short.
            ORV_LOG_E("VST file selector: the chosen path does not fit the plug-in's buffer of "
                      << request.sizeReturnPath << " bytes: " << path);
            return 0;
        }
        std::memcpy(request.returnPath, path.c_str(), path.size() + 1);
    }
    // From here the field holds the path's length and no longer the buffer's size, so the fit test
    // has to come first.
    request.sizeReturnPath = static_cast<VstInt32>(path.size());
    request.nbReturnPath = 1;
    return 1;
}

int answerPaths(VstFileSelect& request, const std::vector<std::string>& paths)
{
    auto** array = static_cast<char**>(std::calloc(paths.size(), sizeof(char*)));
    if (array == nullptr)
        return 0;
    {
        std::lock_guard<std::mutex> guard(g_allocationsLock);
        // The entry count is kept on this side, so a close request can bound its walk whatever
        // nbReturnPath says by then.
        g_allocations.emplace(array, paths.size());
    }
    for (size_t i = 0; i < paths.size(); ++i)
        array[i] = allocateText(paths[i]);
    request.returnMultiplePaths = array;
    request.nbReturnPath = static_cast<VstInt32>(paths.size());
    request.reserved = kEngineAllocated;
    return static_cast<int>(paths.size());
}

}  // namespace

void setVSTFileDialogs(const VSTFileDialogs& dialogs)
{
    std::lock_guard<std::mutex> guard(g_dialogsLock);
    g_dialogs = dialogs;
}

VSTFileDialogs getVSTFileDialogs()
{
    std::lock_guard<std::mutex> guard(g_dialogsLock);
    return g_dialogs;
}

int onAudioMasterOpenFileSelector(void* fileSelect)
{
    if (fileSelect == nullptr)
        return 0;
    auto& request = *static_cast<VstFileSelect*>(fileSelect);
    // Cleared before anything can fail, so each early return leaves a request that reports no
    // paths.
    request.nbReturnPath = 0;
    if (request.returnPath != nullptr)
        request.returnPath[0] = '\0';

    const std::vector<std::string> extensions = extensionsOf(request);
    const std::string title = ORVSConv(std::string(request.title, ::strnlen(request.title, sizeof(request.title))));
    const std::string folder = request.initialPath ? ORVSConv(request.initialPath) : std::string();
    // A copy, so the lock is not held while a dialog is open, and a change of dialogs meanwhile
    // does not touch this request.
    const VSTFileDialogs dialogs = getVSTFileDialogs();

    std::vector<std::string> paths;
    bool chosen = false;
    switch (static_cast<uint32_t>(request.command)) {
    case kVstFileLoad:
    case kVstFileSave:
    case kVstMultipleFilesLoad:
        if (dialogs.chooseFiles == nullptr) {
            ORV_LOG_E("VST file selector: no file dialog available");
            return 0;
        }
        chosen = dialogs.chooseFiles(title, extensions, folder, paths, request.command != kVstFileSave,
                                     request.command == kVstMultipleFilesLoad, nullptr);
        break;
    case kVstDirectorySelect: {
        if (dialogs.chooseFolder == nullptr) {
            ORV_LOG_E("VST file selector: no folder dialog available");
            return 0;
        }
        std::string path;
        chosen = dialogs.chooseFolder(title, path, nullptr);
        // Added even when no folder was chosen; the test of chosen below drops it.
        paths.push_back(path);
        break;
    }
    default:
        return 0;
    }
    if (!chosen || paths.empty())
        return 0;
    if (request.command == kVstMultipleFilesLoad)
        return answerPaths(request, paths);
    return answerOnePath(request, paths.front());
}

int onAudioMasterCloseFileSelector(void* fileSelect)
{
    if (fileSelect == nullptr)
        return 1;
    auto& request = *static_cast<VstFileSelect*>(fileSelect);
    if (request.reserved == 0)
        return 1;
    if (request.command == kVstMultipleFilesLoad) {
        char** array = request.returnMultiplePaths;
        const size_t entries = array ? allocatedEntries(array) : 0;
        if (entries == 0)
            return 1;
        // The smaller count wins: with 3 entries allocated and nbReturnPath at 5, only 3 slots are
        // read.
        const size_t count = request.nbReturnPath < 0 ? 0 : std::min(entries, static_cast<size_t>(request.nbReturnPath));
        // The texts go before the array because their pointers are read from it. A slot left null
        // by a failed copy is skipped in freeIfAllocated.
        for (size_t i = 0; i < count; ++i)
            freeIfAllocated(array[i]);
        freeIfAllocated(array);
    } else {
        freeIfAllocated(request.returnPath);
    }
    return 1;
}

}  // namespace orvane
