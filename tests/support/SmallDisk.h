#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "support/ScopedLog.h"

namespace orvane::test {

// A folder where writes fail once about `bytes` are stored: a tmpfs of that
// size when the test may mount one (as root), else a scratch folder whose
// files this process cannot grow beyond `bytes` (RLIMIT_FSIZE, with SIGXFSZ
// ignored). Everything is undone when it goes.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return _dir.path(); }
    bool mounted() const { return _mounted; }
    // The system's text for the failing writes: ENOSPC on the tmpfs, EFBIG else.
    std::string failureText() const;

private:
    ScratchDir _dir;
    bool _mounted = false;
    rlimit _savedLimit{};
    struct sigaction _savedSignal{};
};

// A scratch folder this process cannot write: a read-only tmpfs mounted on it
// when the test may mount one (as root), else mode 0555, which stops a process
// that is not root. readOnly() tells whether either took (root without the
// right to mount gets neither). Everything is undone when it goes.
class ReadOnlyFolder {
public:
    ReadOnlyFolder();
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::string& path() const { return _dir.path(); }
    bool readOnly() const { return _readOnly; }

private:
    ScratchDir _dir;
    bool _mounted = false;
    bool _readOnly = false;
};

}  // namespace orvane::test
