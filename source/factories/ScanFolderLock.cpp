/*
 * Serialises scans of one engine folder across processes through flock on a shared file. The
 * constructor tries once, then polls until it gets the lock or the wait runs out; the destructor
 * gives back what was taken. With no folder or no descriptor, neither held nor timedOut becomes
 * true.
 */
#include "factories/ScanFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"

namespace orvane::scan {

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

int openLockFile(const std::string& path)
{
    // O_CLOEXEC matters because flock belongs to the open file description: a launched program
    // inheriting it could keep the folder locked. O_NOFOLLOW refuses a symbolic link as the lock
    // file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0)
        return fd;
    // A folder that cannot be written may still hold the file: a read-only descriptor locks too.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// True when the lock was taken; false when another process holds it.
bool tryLock(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // A signal only repeats the attempt; every other error counts as busy.
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

ScanFolderLock::ScanFolderLock(const std::string& folder, const char* scanName, std::chrono::milliseconds wait)
{
    if (folder.empty())
        return;
    const std::string path = folder + "/" + kScanLockFileName;
    _fd = openLockFile(path);
    if (_fd < 0)
        return;
    if (tryLock(_fd)) {
        _held = true;
        return;
    }
    ORV_LOG_I(scanName << " scan waits for another process's scan of " << folder << " (at most " << wait.count()
                       << " ms)");
    // The steady clock keeps the bound immune to wall-clock changes; 30000 ms at 20 ms allows at
    // most about 1500 polls.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPollInterval);
        if (tryLock(_fd)) {
            _held = true;
            ORV_LOG_I(scanName << " scan goes on: the other process's scan of " << folder << " ended");
            return;
        }
    }
    _timedOut = true;
    const std::string text = std::string(scanName) + " scan: another process's scan held the engine folder for " +
                             std::to_string(wait.count()) + " ms; the cached plug-ins are listed, none is probed: " +
                             folder;
    ORV_LOG_E(text);
    EngineManager::getInstance()->setLastError(text);
}

ScanFolderLock::~ScanFolderLock()
{
    if (_fd < 0)
        return;
    // The descriptor is open after a timeout too, so closing doesn't depend on _held.
    if (_held)
        ::flock(_fd, LOCK_UN);
    ::close(_fd);
}

}  // namespace orvane::scan
