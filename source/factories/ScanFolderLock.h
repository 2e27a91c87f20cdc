#pragma once

#include <chrono>
#include <string>

namespace orvane::scan {

// The lock file of an engine folder: hidden, empty, never removed.
inline constexpr const char* kScanLockFileName = ".scan.lock";
// How long a scan waits for another process's scan of the same folder.
inline constexpr std::chrono::milliseconds kScanLockWait{30000};

// Keeps the scans of processes that share one engine folder apart: an exclusive advisory lock
// (flock) on the folder's lock file, taken before a scan reads the caches and the crash guard and
// released after its last write, so that no process reads a cache another one is writing and no
// record is appended twice. A lock already held is waited for, polled, for at most the bound
// given (an I line when the wait begins). When the wait runs out, an E line and the last-error
// text say so, and the scan must read the caches as they stand and neither probe nor write.
//
// A probe has no time bound of its own, so a scan holds the lock for as long as a plug-in it
// probes hangs; the bounded wait keeps the other processes going. Each scan (AU, VST) waits on
// its own.
//
// A folder where the lock file can be neither created nor opened is not locked: nothing can be
// written there, so the scan's crash guard fails and it probes nothing. An empty folder (the
// engine has none) is not locked either. The kernel drops the lock of a process that dies.
//
// Threads: the scanning thread (the host's); the object is not shared. Within one process the
// scans run one after the other, so a process never waits for itself.
class ScanFolderLock {
public:
    // scanName names the scan in the log lines ("VST", "AU").
    ScanFolderLock(const std::string& folder, const char* scanName, std::chrono::milliseconds wait = kScanLockWait);
    ~ScanFolderLock();
    ScanFolderLock(const ScanFolderLock&) = delete;
    ScanFolderLock& operator=(const ScanFolderLock&) = delete;

    // True when the lock is held.
    bool held() const { return _held; }
    // True when another process held the lock for the whole wait.
    bool timedOut() const { return _timedOut; }

private:
    int _fd = -1;
    bool _held = false;
    bool _timedOut = false;
};

}  // namespace orvane::scan
