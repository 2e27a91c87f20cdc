/*
 * Maps service names to socket files and connects port rights to them. Registering binds and
 * listens on the path derived from the name, then attaches the listening socket to the receive
 * right; looking up derives the same path, connects to it and wraps the connection in a new send
 * right. Both sides must therefore see the same runtime folder and user. The table lock is held
 * for table access but not during the socket calls.
 */
#include "platform/machport/Bootstrap.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/machport/PeerCheck.h"
#include "platform/machport/PortTable.h"

namespace orvane::machport {

using namespace detail;

namespace {

// lstat does not follow a symbolic link, so a link to a folder fails. Mode 0700 passes, while 0750
// fails on its group bits.
bool isPrivateFolder(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool validName(const char* name)
{
    return name != nullptr && name[0] != 0 && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool makeAddress(const char* serviceName, sockaddr_un& address, std::string& path)
{
    // The terminating zero must fit as well: with the 108 bytes of sun_path on Linux the longest
    // path has 107 characters.
    if (!serviceSocketPath(serviceName, path) || path.size() >= sizeof address.sun_path)
        return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool isLive(const sockaddr_un& address)
{
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    // A refused connection means a socket file without a listener behind it. Other errors count as
    // live, so that a doubtful file is not removed.
    bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno != ECONNREFUSED;
    close(probe);
    return live;
}

}  // namespace

bool serviceSocketPath(const char* serviceName, std::string& path)
{
    path.clear();
    if (!validName(serviceName))
        return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime)) {
        path = std::string(runtime) + "/" + serviceName;
        return true;
    }
    std::string folder = std::string("/tmp/") + serviceName + "-" + std::to_string(geteuid());
    // /tmp is shared, so the folder may exist already and belong to someone else; the check after
    // mkdir decides whether it is used.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!isPrivateFolder(folder))
        return false;
    path = folder + "/" + serviceName;
    return true;
}

Return bootstrapRegister(const char* serviceName, PortName receivePort)
{
    sockaddr_un address;
    std::string path;
    if (!makeAddress(serviceName, address, path))
        return kInvalidArgument;
    {
        // This early check keeps a wrong right from touching the file system. It is repeated
        // below, because the port can change while the lock is released.
        std::lock_guard<std::mutex> guard(tableLock());
        Entry* e = lookup(receivePort);
        if (e == nullptr || e->kind != Kind::Receive || e->listener != nullptr)
            return kInvalidRight;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kResourceShortage;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EADDRINUSE || isLive(address)) {
            close(fd);
            return kBootstrapNameInUse;
        }
        // The leftover file must go first, since bind does not replace an existing path.
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return kBootstrapNameInUse;
        }
    }
    struct stat st;
    if (listen(fd, 8) != 0 || lstat(path.c_str(), &st) != 0) {
        close(fd);
        unlink(path.c_str());
        return kFailure;
    }
    std::lock_guard<std::mutex> guard(tableLock());
    Entry* e = lookup(receivePort);
    FdObject* listener = e != nullptr && e->kind == Kind::Receive && e->listener == nullptr ? newFd(fd) : nullptr;
    if (listener == nullptr) {
        if (e == nullptr)
            close(fd);
        unlink(path.c_str());
        return kInvalidRight;
    }
    e->listener = listener;
    std::memcpy(e->servicePath, path.c_str(), path.size() + 1);
    // Device and inode identify this very socket file, whereas the path could later name a
    // different one.
    e->serviceDevice = st.st_dev;
    e->serviceInode = st.st_ino;
    return kSuccess;
}

Return bootstrapLookUp(const char* serviceName, PortName& sendRight)
{
    sendRight = kNullPort;
    sockaddr_un address;
    std::string path;
    // A malformed name is reported like a name that nobody registered.
    if (!makeAddress(serviceName, address, path))
        return kBootstrapUnknownService;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kResourceShortage;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !isTrustedSeqPacket(fd)) {
        close(fd);
        return kBootstrapUnknownService;
    }
    std::lock_guard<std::mutex> guard(tableLock());
    Entry* e = nullptr;
    sendRight = allocateFdEntry(Kind::Send, fd, e);
    return sendRight != kNullPort ? kSuccess : kResourceShortage;
}

}  // namespace orvane::machport
