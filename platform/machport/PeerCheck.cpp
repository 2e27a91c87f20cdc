/*
 * Queries the kernel about a descriptor received from another process, so the answers do not
 * depend on what that process claims.
 */
#include "platform/machport/PeerCheck.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::machport::detail {

bool isTrustedSeqPacket(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX)
        return false;
    // getsockopt writes the returned size back into length, so it is set again before each call.
    length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_SEQPACKET)
        return false;
    ucred credentials{};
    length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

bool isSealedMemory(int fd)
{
    int seals = fcntl(fd, F_GET_SEALS);
    // A failed F_GET_SEALS gives -1, which has both seal bits set, so the sign is tested before
    // the mask.
    return seals >= 0 && (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW);
}

}  // namespace orvane::machport::detail
