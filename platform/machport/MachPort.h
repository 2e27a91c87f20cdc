#pragma once

#include <cstdint>

// A small port layer in the shape of Mach ports and messages, built on AF_UNIX
// SOCK_SEQPACKET sockets:
// - a receive right is a set of connected sockets (plus a listening socket when
//   the port is registered as a service) and an eventfd that wakes a receiver
//   when the port is destroyed;
// - a send right is one connected socket; giving away a send right to a port
//   of ours makes a new socket pair whose far end travels with SCM_RIGHTS;
// - a send-once (reply) right is the connection a request came in on: the
//   reply goes back over it, and the requester receives it on the reply port
//   it named in the request;
// - a memory entry is a sealed memfd (see VirtualMemory.h).
// Names are small numbers local to the process, 0 is the null name. Every
// descriptor is close-on-exec, every send ignores SIGPIPE, and a peer that
// hangs up turns its rights into dead names.
namespace orvane::machport {

using PortName = uint32_t;
using Return = int32_t;

constexpr PortName kNullPort = 0;

// Results, with the values of the Mach codes they stand for.
enum : Return {
    kSuccess = 0,
    kInvalidArgument = 4,
    kFailure = 5,
    kResourceShortage = 6,
    kInvalidName = 15,
    kInvalidRight = 17,
    kSendInvalidData = 0x10000002,
    kSendInvalidDest = 0x10000003,
    kSendTimedOut = 0x10000004,
    kSendInvalidRight = 0x10000007,
    kRcvInvalidName = 0x10004002,
    kRcvTimedOut = 0x10004003,
    kRcvTooLarge = 0x10004004,
    kRcvPortDied = 0x10004009,
};

// Port dispositions in message headers and descriptors.
constexpr uint32_t kMoveSend = 17;      // also the type of a received send right
constexpr uint32_t kMoveSendOnce = 18;  // also the type of a received send-once right
constexpr uint32_t kCopySend = 19;
constexpr uint32_t kMakeSend = 20;
constexpr uint32_t kMakeSendOnce = 21;

constexpr uint32_t kMsgComplex = 0x80000000u;

constexpr uint32_t msgBits(uint32_t remote, uint32_t local) { return (remote & 0x1f) | ((local & 0x1f) << 8); }
constexpr uint32_t remoteBits(uint32_t bits) { return bits & 0x1f; }
constexpr uint32_t localBits(uint32_t bits) { return (bits >> 8) & 0x1f; }

// Right types for getRefs.
enum class Right { Send = 0, Receive = 1, SendOnce = 2, DeadName = 4 };

// Options of message().
constexpr uint32_t kSendMsg = 0x1;
constexpr uint32_t kRcvMsg = 0x2;
constexpr uint32_t kSendTimeout = 0x10;
constexpr uint32_t kRcvTimeout = 0x100;

#pragma pack(push, 1)
struct MessageHeader {
    uint32_t bits;
    uint32_t size;
    PortName remotePort;
    PortName localPort;
    uint32_t voucher;
    int32_t id;
};

struct PortDescriptor {
    PortName name;
    uint32_t pad1;
    uint16_t pad2;
    uint8_t disposition;
    uint8_t type;  // kPortDescriptor
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 24);
static_assert(sizeof(PortDescriptor) == 12);

constexpr uint8_t kPortDescriptor = 0;

// The largest message the layer carries and the most descriptors in one.
constexpr uint32_t kMaxMessageSize = 1024;
constexpr uint32_t kMaxDescriptors = 8;

// A complex message's body starts with its descriptor count at this offset,
// followed by that many PortDescriptors.
constexpr uint32_t kDescriptorCountOffset = sizeof(MessageHeader);
constexpr uint32_t kFirstDescriptorOffset = kDescriptorCountOffset + 4;

// A new receive right.
Return allocateReceive(PortName& name);

// Adds a send right (kMakeSend) to a receive right of ours.
Return insertRight(PortName name, uint32_t disposition);

// Destroys every right under the name; a receiver waiting on a destroyed
// receive right returns kRcvPortDied at once, and the port's senders see a
// hang-up.
Return destroyPort(PortName name);

// Drops one user reference: a send right, a send-once right, a dead name or a
// memory entry; for a receive right one of its own send rights.
Return deallocatePort(PortName name);

// The references the name holds for a right type. A send right whose peer has
// hung up becomes a dead name and counts 0 send references.
Return getRefs(PortName name, Right right, uint32_t& refs);

// Sends and/or receives one message, like mach_msg. The send goes to
// msg->remotePort; a msg->localPort with kMakeSendOnce asks for a reply, which
// arrives on that receive port. Timeouts are in milliseconds and apply only
// with kSendTimeout / kRcvTimeout; otherwise the call waits without bound.
// A received message has its header in the receiver's terms: localPort is
// rcvName, remotePort a send-once right for the reply (or 0), and the port
// descriptors name the rights it carried; size is the size received.
Return message(MessageHeader* msg, uint32_t options, uint32_t sendSize, uint32_t rcvSize, PortName rcvName,
               uint32_t timeoutMs);

// Releases the rights a received message carries that nobody took (its reply
// right and its descriptors), for a message that is dropped.
void destroyMessage(MessageHeader* msg);

// The calling thread's reply port, made on first use; deallocReplyPort
// destroys it so that the next call makes a new one.
PortName getReplyPort();
void deallocReplyPort(PortName name);

// Number of names in use in this process (for tests of leaks).
unsigned namesInUse();

}  // namespace orvane::machport
