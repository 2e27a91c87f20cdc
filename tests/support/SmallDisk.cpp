/*
 * Provides folders where writes fail, preferring a tmpfs mount and falling back to process limits
 * or folder modes. _mounted records which way was taken, and the destructors undo that one before
 * _dir removes the folder.
 */
#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::test {

SmallDisk::SmallDisk(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    _mounted = mount("tmpfs", _dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (_mounted)
        return;
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &_savedSignal);
    getrlimit(RLIMIT_FSIZE, &_savedLimit);
    rlimit limit = _savedLimit;
    // Only the soft limit drops; the hard one stays, so the destructor may raise it again without
    // privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

SmallDisk::~SmallDisk()
{
    if (_mounted) {
        umount2(_dir.path().c_str(), MNT_DETACH);
        return;
    }
    // The limit goes first: with SIGXFSZ back at its default, an oversized write would end the
    // process.
    setrlimit(RLIMIT_FSIZE, &_savedLimit);
    sigaction(SIGXFSZ, &_savedSignal, nullptr);
}

std::string SmallDisk::failureText() const { return std::strerror(_mounted ? ENOSPC : EFBIG); }

ReadOnlyFolder::ReadOnlyFolder()
{
    _mounted = mount("tmpfs", _dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY, "size=4k,mode=0755") == 0;
    if (!_mounted)
        chmod(_dir.path().c_str(), 0555);
    // Mode bits do not stop root, so only an actual attempt to create a file settles _readOnly.
    const std::string probe = _dir.path() + "/probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    _readOnly = fd < 0;
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
    }
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (_mounted)
        umount2(_dir.path().c_str(), MNT_DETACH);
    else
        chmod(_dir.path().c_str(), 0700);
}

}  // namespace orvane::test
