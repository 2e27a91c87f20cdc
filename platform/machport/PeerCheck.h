#pragma once

// Checks on descriptors that come from another process.
namespace orvane::machport::detail {

// An AF_UNIX SOCK_SEQPACKET socket whose peer runs as our effective user.
bool isTrustedSeqPacket(int fd);

// A memfd whose size is sealed, so that a mapping of it cannot lose its pages.
bool isSealedMemory(int fd);

}  // namespace orvane::machport::detail
