#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "factories/ScanFolderLock.h"

namespace orvane::test {

// The scan lock of an engine folder held as another process's scan holds it, for the life of the
// object: a descriptor of its own, so that a scan in this process finds the lock taken.
class HeldScanLock {
public:
    explicit HeldScanLock(const std::string& folder)
        : _fd(::open((folder + "/" + scan::kScanLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        _held = _fd >= 0 && ::flock(_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldScanLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    HeldScanLock(const HeldScanLock&) = delete;
    HeldScanLock& operator=(const HeldScanLock&) = delete;

    bool held() const { return _held; }

private:
    int _fd;
    bool _held = false;
};

}  // namespace orvane::test
