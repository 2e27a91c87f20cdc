/*
 * Carries messages between ports over connected sockets, sending first and then receiving when one
 * call asks for both. A send copies the message, replaces its port names by markers and collects
 * the sockets it needs under the table lock, writes without the lock, then takes it again to
 * settle the rights involved. A receive collects the port's sockets under the lock, polls them
 * without it and turns one datagram into a message with names of this process. References taken
 * under the lock cover the unlocked stretches, and names are looked up again afterwards because
 * they may have changed meanwhile.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/machport/PeerCheck.h"
#include "platform/machport/PortTable.h"

// On the wire a message is its own bytes with the port names replaced: the
// header's remote port is 0, its local port 1 when a reply right travels with
// it, and each port descriptor's name is 1 when a descriptor follows in the
// message's SCM_RIGHTS (0 for a null name), in order.
namespace orvane::machport {

using namespace detail;

namespace {

// Negative, so that Deadline and poll both read it as no bound.
constexpr int kForever = -1;

// The clock starts at construction, so the retries of a loop share one time budget instead of
// starting it afresh.
struct Deadline {
    explicit Deadline(int timeoutMs) : _timeoutMs(timeoutMs) { clock_gettime(CLOCK_MONOTONIC, &_start); }

    // Milliseconds left for poll, or -1 without a bound.
    int remaining() const
    {
        if (_timeoutMs < 0)
            return -1;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 2.1 s it gives 1000 - 800 = 200 ms,
        // which leaves 300 of a 500 ms timeout.
        long long elapsed = (now.tv_sec - _start.tv_sec) * 1000LL + (now.tv_nsec - _start.tv_nsec) / 1000000;
        return elapsed >= _timeoutMs ? 0 : static_cast<int>(_timeoutMs - elapsed);
    }

    int _timeoutMs;
    timespec _start;
};

// The descriptors start at byte 28, after the 24-byte header and the 4-byte count; the packed
// struct needs no alignment there.
PortDescriptor* descriptorsOf(void* message) { return reinterpret_cast<PortDescriptor*>(static_cast<char*>(message) + kFirstDescriptorOffset); }

uint32_t descriptorCountOf(const void* message)
{
    uint32_t count;
    std::memcpy(&count, static_cast<const char*>(message) + kDescriptorCountOffset, sizeof count);
    return count;
}

// Checks the descriptor area of a complex message of the given size.
bool descriptorsFit(const MessageHeader* msg, uint32_t size)
{
    if ((msg->bits & kMsgComplex) == 0)
        return true;
    // The count itself must lie inside the message before it is read.
    if (size < kFirstDescriptorOffset)
        return false;
    uint32_t count = descriptorCountOf(msg);
    // Bounding the count first keeps the product small. Two descriptors need 28 + 2 * 12 = 52
    // bytes; bytes after them are allowed as further body.
    return count <= kMaxDescriptors && kFirstDescriptorOffset + count * sizeof(PortDescriptor) <= size;
}

void closeAll(const int* fds, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        close(fds[i]);
}

// Receives one datagram without waiting; the descriptors that came with it
// land in fds (those beyond kMaxDescriptors are closed and mark it truncated).
ssize_t receiveDatagram(int fd, char* buffer, size_t size, int* fds, unsigned& fdCount, bool& truncated)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    iovec iov{buffer, size};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    fdCount = 0;
    ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    // errno is left for the caller, fdCount is 0 and truncated keeps the value the caller gave it.
    if (n < 0)
        return n;
    // Set when either the data or the control buffer was too small for what was sent.
    truncated = (mh.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The length includes the control header: with a 16-byte header, a cmsg_len of 24 means 8
        // bytes of data, which are two descriptors.
        unsigned count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* in = reinterpret_cast<const int*>(CMSG_DATA(c));
        for (unsigned i = 0; i < count; ++i) {
            if (fdCount < kMaxDescriptors) {
                fds[fdCount++] = in[i];
            } else {
                // The kernel has already opened it in this process, so ignoring it would leak it.
                close(in[i]);
                truncated = true;
            }
        }
    }
    return n;
}

// Discards whatever a connection holds (replies that came too late).
void drain(int fd)
{
    char buffer[kMaxMessageSize];
    int fds[kMaxDescriptors];
    unsigned fdCount = 0;
    bool truncated = false;
    // Discarded datagrams can carry descriptors too, which have to be closed. The loop ends when
    // nothing is queued or the peer has closed.
    while (receiveDatagram(fd, buffer, sizeof buffer, fds, fdCount, truncated) > 0)
        closeAll(fds, fdCount);
}

// Sends one datagram with descriptors within the deadline.
Return sendDatagram(int fd, const void* data, uint32_t size, const int* fds, unsigned fdCount, int timeoutMs)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
    iovec iov{const_cast<void*>(data), size};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    if (fdCount > 0) {
        mh.msg_control = control;
        // The length covers the descriptors really passed, not the whole buffer, or the kernel
        // would go on to parse the unused rest as control data.
        mh.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    }
    Deadline deadline(timeoutMs);
    for (;;) {
        // The send is tried before the deadline is looked at, so a timeout of 0 still makes one
        // attempt. MSG_NOSIGNAL turns a closed peer into an error code instead of a SIGPIPE.
        ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size))
            return kSuccess;
        if (n >= 0)
            return kSendInvalidData;
        if (errno == EINTR)
            continue;
        // EAGAIN means the socket's queue is full and worth waiting for; other errors are taken as
        // a lost destination.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return kSendInvalidDest;
        pollfd p{fd, POLLOUT, 0};
        int left = deadline.remaining();
        if (left == 0)
            return kSendTimedOut;
        // A failed poll, for example one interrupted by a signal, matches neither test below and
        // leads to another attempt with the time that is left.
        int r = poll(&p, 1, left);
        if (r == 0)
            return kSendTimedOut;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return kSendInvalidDest;
    }
}

// What a send needs from the table, gathered under the lock.
struct OutgoingRights {
    FdObject* destination = nullptr;
    bool destinationIsSendOnce = false;
    bool drainFirst = false;
    // Borrowed numbers: the open descriptor belongs to held or to farEnds. The slot index is
    // shared by fds, held, newMembers and memberPorts, while farEnds is packed separately. A
    // memory entry followed by a port of ours fills held[0], newMembers[1] and farEnds[0].
    int fds[kMaxDescriptors];
    FdObject* held[kMaxDescriptors] = {};     // references kept while sending
    FdObject* newMembers[kMaxDescriptors] = {};  // connections added to our receive ports
    PortName memberPorts[kMaxDescriptors] = {};
    int farEnds[kMaxDescriptors];  // our copies of the far ends of new pairs
    unsigned farEndCount = 0;
    unsigned fdCount = 0;
};

// Resolves one descriptor into a descriptor to pass; table lock held.
Return resolveDescriptor(PortDescriptor& d, OutgoingRights& out)
{
    if (d.type != kPortDescriptor)
        return kSendInvalidData;
    // A null name takes no slot and keeps marker 0, so the receiver's count of markers still
    // agrees with the descriptors that arrive.
    if (d.name == kNullPort) {
        d.name = 0;
        return kSuccess;
    }
    Entry* e = lookup(d.name);
    if (e == nullptr)
        return kSendInvalidRight;
    // Stays below kMaxDescriptors because descriptorsFit has bounded the count before this is
    // called.
    unsigned slot = out.fdCount;
    if (e->kind == Kind::Receive) {
        // A send right to our own port can be made freely, but copying one requires that the port
        // already holds a send reference.
        if (d.disposition != kMakeSend && !(d.disposition == kCopySend && e->sendRefs > 0))
            return kSendInvalidRight;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return kResourceShortage;
        FdObject* member = newFd(pair[0]);
        // The near end joins the port before the message leaves, so whatever the new holder sends
        // has a connection on which this port listens.
        if (member == nullptr || !addMember(e, member)) {
            unref(member);
            close(pair[1]);
            return kResourceShortage;
        }
        out.newMembers[slot] = member;
        out.memberPorts[slot] = d.name;
        out.farEnds[out.farEndCount++] = pair[1];
        out.fds[slot] = pair[1];
    } else if (e->kind == Kind::Send || e->kind == Kind::Memory) {
        if (d.disposition != kCopySend && d.disposition != kMoveSend)
            return kSendInvalidRight;
        // The reference keeps the socket or memory usable for the send even if another thread
        // drops the name after the lock is released.
        ref(e->fd);
        out.held[slot] = e->fd;
        out.fds[slot] = e->fd->fd;
    } else {
        return kSendInvalidRight;
    }
    ++out.fdCount;
    // This changes the wire copy; the caller's message keeps its real names.
    d.name = 1;
    return kSuccess;
}

// Undoes what resolve did; table lock held. On success the new members stay.
void releaseOutgoing(OutgoingRights& out, bool sent)
{
    // Unused slots hold null, so walking the full arrays also cleans up after a resolve that
    // stopped halfway.
    for (unsigned i = 0; i < kMaxDescriptors; ++i) {
        unref(out.held[i]);
        if (!sent && out.newMembers[i] != nullptr) {
            // Looked up by name again, because the port may have been destroyed during the
            // unlocked send.
            Entry* e = lookup(out.memberPorts[i]);
            if (e != nullptr)
                removeMember(e, out.newMembers[i]);
        }
    }
    // Closed after success as well: the message in flight has its own reference, and a copy left
    // open here would hide the holder's hang-up from our member socket.
    closeAll(out.farEnds, out.farEndCount);
    unref(out.destination);
}

// Works in three phases: resolve names under the lock, send without it so that a full queue does
// not block the other port calls, then update the destination's entry under the lock.
Return sendMessage(MessageHeader* msg, uint32_t sendSize, int timeoutMs)
{
    if (sendSize < sizeof(MessageHeader) || sendSize > kMaxMessageSize || !descriptorsFit(msg, sendSize))
        return kSendInvalidData;
    alignas(8) char wire[kMaxMessageSize];
    // The names are replaced in a copy, so the caller's message is unchanged whether the send
    // succeeds or fails.
    std::memcpy(wire, msg, sendSize);
    auto* header = reinterpret_cast<MessageHeader*>(wire);
    header->size = sendSize;
    header->remotePort = 0;
    header->localPort = 0;

    OutgoingRights out;
    PortName destinationName = msg->remotePort;
    PortName replyPort = kNullPort;
    {
        std::lock_guard<std::mutex> guard(tableLock());
        Entry* dest = lookup(destinationName);
        if (dest == nullptr || (dest->kind != Kind::Send && dest->kind != Kind::SendOnce))
            return kSendInvalidDest;
        out.destination = dest->fd;
        ref(out.destination);
        out.destinationIsSendOnce = dest->kind == Kind::SendOnce;
        // A message sent to a send-once right is itself a reply, so its local port is ignored and
        // no further reply is asked for.
        if (msg->localPort != kNullPort && !out.destinationIsSendOnce) {
            Entry* local = lookup(msg->localPort);
            if (local == nullptr || local->kind != Kind::Receive || localBits(msg->bits) != kMakeSendOnce) {
                releaseOutgoing(out, false);
                return kSendInvalidRight;
            }
            replyPort = msg->localPort;
            // A replyTo still set means that an earlier request on this connection was not
            // answered before its sender moved on. Its late reply has to be discarded, or it would
            // be taken for the answer to this request.
            out.drainFirst = dest->replyTo != kNullPort;
            header->localPort = 1;
        }
        if ((msg->bits & kMsgComplex) != 0) {
            PortDescriptor* descriptors = descriptorsOf(wire);
            uint32_t count = descriptorCountOf(wire);
            for (uint32_t i = 0; i < count; ++i) {
                Return r = resolveDescriptor(descriptors[i], out);
                if (r != kSuccess) {
                    // Descriptors resolved before the failing one are undone too, including new
                    // members already added to our ports.
                    releaseOutgoing(out, false);
                    return r;
                }
            }
        }
    }

    if (out.drainFirst)
        drain(out.destination->fd);
    Return result = sendDatagram(out.destination->fd, wire, sendSize, out.fds, out.fdCount, timeoutMs);

    std::lock_guard<std::mutex> guard(tableLock());
    Entry* dest = lookup(destinationName);
    // The name may have been released and given to another right during the send; comparing the
    // socket object prevents a change to the wrong entry.
    if (dest != nullptr && dest->fd == out.destination) {
        // A send-once right is used up by the attempt, also when the send fails or times out.
        if (out.destinationIsSendOnce)
            releaseEntry(destinationName);
        else if (result == kSendInvalidDest)
            killSend(dest);
        else if (result == kSuccess && replyPort != kNullPort)
            dest->replyTo = replyPort;
    }
    // New members stay after a successful send, as their far ends now belong to the receiver.
    releaseOutgoing(out, result == kSuccess);
    return result;
}

// A descriptor that arrived in a message becomes a right of ours; table lock held.
PortName adoptDescriptor(int fd)
{
    struct stat st;
    // From here the descriptor belongs to this function, and the rejecting paths close it.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kNullPort;
    }
    Kind kind;
    uint64_t size = 0;
    // The kind comes from the descriptor itself, not from what the message says about it. A
    // descriptor that fits neither kind becomes a null name while the rest of the message is still
    // delivered.
    if (S_ISSOCK(st.st_mode) && isTrustedSeqPacket(fd)) {
        kind = Kind::Send;
    } else if (S_ISREG(st.st_mode) && isSealedMemory(fd)) {
        kind = Kind::Memory;
        size = static_cast<uint64_t>(st.st_size);
    } else {
        close(fd);
        return kNullPort;
    }
    Entry* e = nullptr;
    PortName name = allocateFdEntry(kind, fd, e);
    // The entry pointer is used only when a name was allocated.
    if (name != kNullPort)
        e->memorySize = size;
    return name;
}

// One wait participant: what it is and the references held on it.
struct Source {
    FdObject* object;
    enum { Wake, Listener, Member, Reply } role;
    PortName replyEntry;  // the send right a Reply source belongs to
};

// Dropped lets the receiver go on waiting, Error ends the receive with the code stored in result,
// and Hangup leaves it to the caller to retire the connection.
enum class Outcome { Message, Dropped, Hangup, Error };

// Reads one datagram from a connection and turns it into the receiver's message.
Outcome readMessage(const Source& source, PortName rcvName, MessageHeader* msg, uint32_t rcvSize, Return& result)
{
    // One byte above the limit: a datagram of 1025 bytes fits and fails the size check, and a
    // longer one is reported as truncated.
    alignas(8) char wire[kMaxMessageSize + 1];
    int fds[kMaxDescriptors];
    unsigned fdCount = 0;
    bool truncated = false;
    ssize_t n = receiveDatagram(source.object->fd, wire, sizeof wire, fds, fdCount, truncated);
    // Another thread receiving on the same port may have taken the datagram after poll reported
    // it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Outcome::Dropped;
    if (n <= 0) {
        closeAll(fds, fdCount);
        return Outcome::Hangup;
    }

    uint32_t size = static_cast<uint32_t>(n);
    auto* header = reinterpret_cast<MessageHeader*>(wire);
    if (truncated || size < sizeof(MessageHeader) || size > kMaxMessageSize || !descriptorsFit(header, size)) {
        closeAll(fds, fdCount);
        return Outcome::Dropped;
    }
    // Markers and received descriptors must agree in number, otherwise the adopting loop below
    // would read past the end of fds or leave some of them open.
    unsigned marked = 0;
    if ((header->bits & kMsgComplex) != 0) {
        PortDescriptor* d = descriptorsOf(wire);
        for (uint32_t i = 0; i < descriptorCountOf(wire); ++i)
            if (d[i].name != 0)
                ++marked;
    }
    if (marked != fdCount) {
        closeAll(fds, fdCount);
        return Outcome::Dropped;
    }
    // The datagram has already left the socket, so a message that is too large for the caller is
    // lost and its descriptors have to be closed.
    if (size > rcvSize) {
        closeAll(fds, fdCount);
        result = kRcvTooLarge;
        return Outcome::Error;
    }

    std::lock_guard<std::mutex> guard(tableLock());
    Entry* receive = lookup(rcvName);
    if (receive == nullptr || receive->kind != Kind::Receive) {
        closeAll(fds, fdCount);
        result = kRcvPortDied;
        return Outcome::Error;
    }
    bool asReply = source.role == Source::Reply;
    if (asReply) {
        Entry* sendEntry = lookup(source.replyEntry);
        // Clearing replyTo marks the request as answered, so the next request on this connection
        // needs no drain.
        if (sendEntry != nullptr && sendEntry->kind == Kind::Send)
            sendEntry->replyTo = kNullPort;
    }
    PortName reply = kNullPort;
    // The send-once right shares the connection the request came in on and holds its own reference
    // to it. If no entry can be allocated, the message is delivered with remotePort 0.
    if (header->localPort != 0 && !asReply) {
        Entry* e = nullptr;
        reply = allocateEntry(Kind::SendOnce, e);
        if (reply != kNullPort) {
            e->fd = source.object;
            ref(e->fd);
        }
    }
    if ((header->bits & kMsgComplex) != 0) {
        PortDescriptor* d = descriptorsOf(wire);
        unsigned next = 0;
        for (uint32_t i = 0; i < descriptorCountOf(wire); ++i) {
            // Markers 1, 0, 1 take fds[0], stay null and take fds[1].
            if (d[i].name != 0)
                d[i].name = adoptDescriptor(fds[next++]);
            d[i].disposition = kMoveSend;
        }
    }
    // A request that wants a reply gets 18 | 17 << 8 = 0x1112, a reply gets 18 << 8 = 0x1200, and
    // the complex flag is kept.
    header->bits = (header->bits & kMsgComplex) | msgBits(reply != kNullPort ? kMoveSendOnce : 0, asReply ? kMoveSendOnce : kMoveSend);
    header->size = size;
    header->remotePort = reply;
    header->localPort = rcvName;
    header->voucher = 0;
    // Copied last, so a dropped or failed datagram leaves the caller's buffer untouched.
    std::memcpy(msg, wire, size);
    result = kSuccess;
    return Outcome::Message;
}

// A new connection on a registered service; joins the port's members when the
// peer runs as our user.
void acceptConnection(PortName rcvName, int listener)
{
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!isTrustedSeqPacket(fd)) {
        close(fd);
        return;
    }
    std::lock_guard<std::mutex> guard(tableLock());
    // The port can be destroyed while the connection is being accepted, so its entry is looked up
    // afresh.
    Entry* e = lookup(rcvName);
    FdObject* object = e != nullptr ? newFd(fd) : nullptr;
    if (e == nullptr)
        close(fd);
    else if (object != nullptr && !addMember(e, object))
        unref(object);
}

Return receiveMessage(MessageHeader* msg, uint32_t rcvSize, PortName rcvName, int timeoutMs)
{
    if (rcvSize < sizeof(MessageHeader))
        return kRcvTooLarge;
    // One deadline spans the rounds of the loop, so dropped datagrams and new connections do not
    // extend the wait.
    Deadline deadline(timeoutMs);
    for (;;) {
        // Room for the wake descriptor, the listener, the port's members and up to 16 reply
        // connections.
        constexpr unsigned kMaxSources = 2 + kMaxMembers + 16;
        Source sources[kMaxSources];
        pollfd polls[kMaxSources];
        unsigned count = 0;
        {
            // The list is rebuilt in each round because members join and leave and reply routes
            // come and go between polls.
            std::lock_guard<std::mutex> guard(tableLock());
            Entry* e = lookup(rcvName);
            if (e == nullptr)
                return kRcvInvalidName;
            if (e->kind != Kind::Receive)
                return kRcvInvalidName;
            auto add = [&](FdObject* object, decltype(Source::role) role, PortName entry) {
                if (object == nullptr || count == kMaxSources)
                    return;
                // Keeps the object while poll runs unlocked; releaseSources gives the reference
                // back.
                ref(object);
                sources[count] = Source{object, role, entry};
                polls[count] = pollfd{object->fd, POLLIN, 0};
                ++count;
            };
            add(e->wake, Source::Wake, kNullPort);
            add(e->listener, Source::Listener, kNullPort);
            for (FdObject* m : e->members)
                add(m, Source::Member, kNullPort);
            PortName routeNames[16];
            FdObject* routeFds[16];
            // Replies arrive on the connections that requests went out on, not on a socket of the
            // reply port, so those are polled as well.
            unsigned routes = replyRoutes(rcvName, routeNames, routeFds, 16);
            for (unsigned i = 0; i < routes; ++i)
                add(routeFds[i], Source::Reply, routeNames[i]);
        }
        // Takes the table lock itself, so it must be called after the scopes that hold the lock
        // have ended.
        auto releaseSources = [&] {
            std::lock_guard<std::mutex> guard(tableLock());
            for (unsigned i = 0; i < count; ++i)
                unref(sources[i].object);
        };

        int left = deadline.remaining();
        int ready = left == 0 ? 0 : poll(polls, count, left);
        if (ready < 0 && errno == EINTR) {
            releaseSources();
            continue;
        }
        if (ready == 0) {
            releaseSources();
            return kRcvTimedOut;
        }
        Return result = kSuccess;
        bool done = false;
        // Sources left unread when the loop stops early stay readable and are reported again by
        // the next receive's poll.
        for (unsigned i = 0; i < count && !done; ++i) {
            if (polls[i].revents == 0)
                continue;
            const Source& s = sources[i];
            switch (s.role) {
            case Source::Wake: {
                // Destroyed, or a new member to wait on as well.
                std::lock_guard<std::mutex> guard(tableLock());
                if (lookup(rcvName) == nullptr) {
                    result = kRcvPortDied;
                    done = true;
                } else {
                    // Reading takes the signal back; an eventfd left readable would make the
                    // following polls return at once.
                    uint64_t count;
                    (void)!read(s.object->fd, &count, sizeof count);
                }
                break;
            }
            case Source::Listener:
                acceptConnection(rcvName, s.object->fd);
                break;
            case Source::Member:
            case Source::Reply: {
                Outcome outcome = readMessage(s, rcvName, msg, rcvSize, result);
                if (outcome == Outcome::Message || outcome == Outcome::Error) {
                    done = true;
                } else if (outcome == Outcome::Hangup) {
                    std::lock_guard<std::mutex> guard(tableLock());
                    // Losing one sender does not end the wait, since others may still write to the
                    // port. A lost reply connection does end it, because the awaited answer can no
                    // longer come over it.
                    if (s.role == Source::Member) {
                        Entry* e = lookup(rcvName);
                        if (e != nullptr)
                            removeMember(e, s.object);
                    } else {
                        Entry* e = lookup(s.replyEntry);
                        // Checked against the polled object, as the name may stand for another
                        // right by now.
                        if (e != nullptr && e->kind == Kind::Send && e->fd == s.object)
                            killSend(e);
                        result = kRcvPortDied;
                        done = true;
                    }
                }
                break;
            }
            }
        }
        // Reached with or without a result, which is why the cases above set done instead of
        // returning.
        releaseSources();
        if (done)
            return result;
    }
}

}  // namespace

Return message(MessageHeader* msg, uint32_t options, uint32_t sendSize, uint32_t rcvSize, PortName rcvName,
               uint32_t timeoutMs)
{
    if ((options & kSendMsg) != 0) {
        Return r = sendMessage(msg, sendSize, (options & kSendTimeout) != 0 ? static_cast<int>(timeoutMs) : kForever);
        // A failed send skips the receive, which would otherwise wait for an answer to a request
        // that did not go out.
        if (r != kSuccess)
            return r;
    }
    // The receive starts its own deadline, so a combined call with both timeouts can take up to
    // twice timeoutMs.
    if ((options & kRcvMsg) != 0)
        return receiveMessage(msg, rcvSize, rcvName, (options & kRcvTimeout) != 0 ? static_cast<int>(timeoutMs) : kForever);
    return kSuccess;
}

void destroyMessage(MessageHeader* msg)
{
    if (remoteBits(msg->bits) == kMoveSendOnce && msg->remotePort != kNullPort)
        deallocatePort(msg->remotePort);
    msg->remotePort = kNullPort;
    // The descriptor area is checked against the header's size, which a receive sets to the length
    // that really arrived.
    if ((msg->bits & kMsgComplex) == 0 || !descriptorsFit(msg, msg->size))
        return;
    PortDescriptor* d = descriptorsOf(msg);
    for (uint32_t i = 0; i < descriptorCountOf(msg); ++i) {
        if (d[i].name != kNullPort)
            deallocatePort(d[i].name);
        // Names are cleared once released, so calling this again on the same message does not drop
        // a reference twice.
        d[i].name = kNullPort;
    }
}

}  // namespace orvane::machport
