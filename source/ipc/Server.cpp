/*
 * Owns the two shared regions and runs the engine's end of the link: attachToClient() creates the
 * regions, starts a server thread and sends the peer rights to all of them; the thread then
 * answers pings and process requests, calling the listener for each buffer. Regions and memory
 * entries are kept from one link to the next, while the ports and the thread are made anew for
 * each attach. detachFromClient() ends a link from outside the thread, and endForGonePeer()
 * reports a lost peer from inside it. The atomics carry the signals between the two sides.
 */
#include "ipc/Server.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "base/ConsoleLoggerMacro.h"
#include "base/Thread.h"
#include "ipc/IPCProtocol.h"
#include "platform/clock/Clock.h"
#include "platform/machport/Bootstrap.h"
#include "platform/machport/MachPort.h"
#include "platform/machport/ThreadPolicy.h"
#include "platform/machport/VirtualMemory.h"

namespace orvane::ipc {

using namespace machport;

// Both ports are atomic because a detach swaps them to null while the server thread is still
// reading them. The plain region fields are set before the thread is created and freed only in the
// destructor.
struct ServerIPCState {
    std::atomic<PortName> client_port{kNullPort};
    std::atomic<PortName> server_port{kNullPort};
    PortName sharedmem_port = kNullPort;
    uint64_t sharedmem_size = 0;
    unsigned char* sharedmem_addr = nullptr;
    PortName sharedmemnames_port = kNullPort;
    uint64_t sharedmemnames_size = 0;
    unsigned char* sharedmemnames_addr = nullptr;
    pthread_t thread{};
    bool threadStarted = false;
    std::atomic<bool> thread_die{false};
    // Set by the server thread when it ended the link because the peer is gone.
    std::atomic<bool> peerGone{false};
    // The last policy taken over from the peer, kept so that the thread's scheduling is changed
    // only when the peer's differs and not for every buffer.
    TimeConstraintPolicy lastPolicy{};
    // Set by the server thread as its last act, so that a stop can wait for
    // the thread's end with a bound before joining it.
    Condition threadEnd{"ServerThreadEnd"};
    // Guarded by threadEnd; cleared before a thread is created and set when it finishes.
    bool threadEnded = false;
};

namespace {

// The server thread's own policy: 256 frames at 44100 Hz.
constexpr TimeConstraintPolicy kServerPolicy{5804988, 100000, 5804988, 1};

// Messages in a row that cannot be received after which the peer counts as gone.
constexpr int kMaxUnreadableInARow = 8;

Return sendReply(const MessageHeader& request, int32_t id)
{
    MessageHeader reply = replyTo(request, id);
    // The send has a timeout, so a peer that no longer empties its queue cannot hold up the server
    // thread for good.
    return message(&reply, kSendMsg | kSendTimeout, sizeof reply, 0, kNullPort, kMessageTimeoutMs);
}

// Releases what a handled or dropped request still carries.
void finishRequest(ReceiveBuffer& buffer)
{
    destroyMessage(&buffer.header);
}

}  // namespace

Server::Server(ServerListener* listener) : _listener(listener), _state(new ServerIPCState), _serviceName(kServiceName) {}

Server::~Server()
{
    // The link has to end first, because the server thread hands the listener raw pointers into
    // the regions that are released below.
    detachFromClient();
    if (_state->sharedmem_port != kNullPort)
        destroyPort(_state->sharedmem_port);
    if (_state->sharedmem_addr != nullptr)
        vmDeallocate(_state->sharedmem_addr, _state->sharedmem_size);
    if (_state->sharedmemnames_port != kNullPort)
        destroyPort(_state->sharedmemnames_port);
    if (_state->sharedmemnames_addr != nullptr)
        vmDeallocate(_state->sharedmemnames_addr, _state->sharedmemnames_size);
    delete _state;
}

bool Server::attachToClient()
{
    ORV_LOG_I("Server::attachToClient in");
    // Ends an earlier link and its thread, so calling this again means a fresh attach. The
    // listener hears connectionDied() from this call even when there was no link.
    detachFromClient();
    ServerIPCState& s = *_state;
    s.peerGone.store(false);
    if (s.sharedmem_addr == nullptr) {
        ORV_LOG_I("Server::attachToClient creating sharedmem_addr");
        void* address = nullptr;
        if (vmAllocate(address, kSharedMemSize) != kSuccess)
            return false;
        s.sharedmem_addr = static_cast<unsigned char*>(address);
        s.sharedmem_size = kSharedMemSize;
    }
    if (s.sharedmemnames_addr == nullptr) {
        ORV_LOG_I("Server::attachToClient creating sharedmemnames_addr");
        void* address = nullptr;
        if (vmAllocate(address, kSharedNamesSize) != kSuccess)
            return false;
        s.sharedmemnames_addr = static_cast<unsigned char*>(address);
        s.sharedmemnames_size = kSharedNamesSize;
    }
    // Makes the memory entry that lets the peer map a region, or keeps the one from an earlier
    // attach.
    auto makeEntry = [](const char* text, PortName& port, unsigned char* address, uint64_t wanted) {
        if (port != kNullPort)
            return true;
        ORV_LOG_I(text);
        uint64_t size = wanted;
        PortName entry = kNullPort;
        if (makeMemoryEntry(size, address, kVmProtRead | kVmProtWrite, entry) != kSuccess)
            return false;
        // The call reports back the size it covered. An entry shorter than the region would let
        // the peer map only part of it, so it is given up.
        if (size < wanted) {
            deallocatePort(entry);
            return false;
        }
        port = entry;
        return true;
    };
    if (!makeEntry("Server::attachToClient creating sharedmem_port", s.sharedmem_port, s.sharedmem_addr,
                   s.sharedmem_size) ||
        !makeEntry("Server::attachToClient creating sharedmemnames_port", s.sharedmemnames_port,
                   s.sharedmemnames_addr, s.sharedmemnames_size))
        return false;

    PortName port = kNullPort;
    if (allocateReceive(port) != kSuccess)
        return false;
    // The receive right alone is not enough: the attach request passes this port on as copy-send,
    // which needs a send right to copy from.
    if (insertRight(port, kMakeSend) != kSuccess) {
        destroyPort(port);
        return false;
    }
    // Must be stored before the thread is created, as the thread reads it once at its start.
    s.server_port = port;

    ORV_LOG_I("Server::attachToClient creating thread");
    {
        ScopedLock lock(s.threadEnd);
        // Without this, a bounded wait would see the end of the previous thread and take the new
        // one for finished.
        s.threadEnded = false;
    }
    if (pthread_create(&s.thread, nullptr, &Server::serverThread, this) != 0) {
        detachFromClient();
        return false;
    }
    s.threadStarted = true;

    PortName client = kNullPort;
    if (bootstrapLookUp(_serviceName, client) != kSuccess) {
        detachFromClient();
        return false;
    }
    // Has to be set before the attach request goes out, because the server thread drops requests
    // while client_port is null and the peer may ping or process as soon as it has attached.
    s.client_port.store(client);

    PortName replyPort = getReplyPort();
    union {
        AttachRequestMessage request;
        ReceiveBuffer reply;
    } buffer{};
    AttachRequestMessage& request = buffer.request;
    request.header = bareMessage(kAttachRequestBits, client, replyPort, kAttachRequest);
    // bareMessage() has filled in 24; the descriptors and sizes count only with the full 80.
    request.header.size = sizeof(AttachRequestMessage);
    request.descriptorCount = 3;
    // Copy-send gives the peer rights of its own, so the server keeps its ports and can offer the
    // same memory entries at the next attach.
    request.serverPort = PortDescriptor{s.server_port.load(), 0, 0, static_cast<uint8_t>(kCopySend), kPortDescriptor};
    request.sharedMemPort = PortDescriptor{s.sharedmem_port, 0, 0, static_cast<uint8_t>(kCopySend), kPortDescriptor};
    request.sharedNamesPort =
        PortDescriptor{s.sharedmemnames_port, 0, 0, static_cast<uint8_t>(kCopySend), kPortDescriptor};
    request.sharedMemSize = s.sharedmem_size;
    request.sharedNamesSize = s.sharedmemnames_size;
    Return result = message(&request.header, kSendMsg | kRcvMsg | kSendTimeout | kRcvTimeout,
                            sizeof(AttachRequestMessage), sizeof(ReceiveBuffer), replyPort, kMessageTimeoutMs);
    if (replyPort != kNullPort)
        deallocReplyPort(replyPort);
    if (result == kSuccess && buffer.reply.header.id == kAttachReply) {
        finishRequest(buffer.reply);
        ORV_LOG_I("Server::attachToClient mach_msg succeed");
        return true;
    }
    if (result == kSuccess)
        finishRequest(buffer.reply);
    // The thread and the ports are still in place after a failed exchange; the next
    // detachFromClient(), which a new attach begins with, clears them away.
    return false;
}

bool Server::detachFromClient(uint32_t threadWaitMs)
{
    ORV_LOG_I("Server::detachFromClient in");
    ServerIPCState& s = *_state;
    // The order matters: the flag first, so that the thread does not start another turn, then the
    // detach request while the right to the peer is still held, then the receive port, whose loss
    // ends the thread's current wait.
    s.thread_die.store(true);
    // Swapping in null makes sure that the detach request is sent and the right released only
    // once, however often this is called.
    PortName client = s.client_port.exchange(kNullPort);
    if (client != kNullPort) {
        MessageHeader detach = bareMessage(kRequestBits, client, kNullPort, kDetachRequest);
        message(&detach, kSendMsg | kSendTimeout, sizeof detach, 0, kNullPort, kMessageTimeoutMs);
        deallocatePort(client);
    }
    PortName port = s.server_port.exchange(kNullPort);
    if (port != kNullPort)
        destroyPort(port);
    if (s.threadStarted) {
        // When the wait runs out, threadStarted and thread_die stay true and the listener is not
        // told. A later call finds both ports null, skips straight to the wait and can finish the
        // job.
        if (threadWaitMs != kWaitForever && !waitForThreadEnd(threadWaitMs))
            return false;
        pthread_join(s.thread, nullptr);
        s.threadStarted = false;
    }
    // Comes after the join, so no process() call can be running or follow for this link. A
    // listener may already have had this call from endForGonePeer() and must accept it twice.
    if (_listener != nullptr)
        _listener->connectionDied();
    // Cleared only once the old thread is gone; the next thread would otherwise leave its loop at
    // once.
    s.thread_die.store(false);
    ORV_LOG_I("Server::detachFromClient out");
    return true;
}

bool Server::hasThread() const { return _state->threadStarted; }

bool Server::peerGone() const { return _state->peerGone.load(); }

void Server::endForGonePeer()
{
    // Runs on the server thread, which cannot join itself, so the ports and the thread are left
    // for detachFromClient().
    _state->peerGone.store(true);
    if (_listener != nullptr)
        _listener->connectionDied();
}

unsigned char* Server::audioData() const
{
    return _state->sharedmem_addr != nullptr ? _state->sharedmem_addr + kAudioDataOffset : nullptr;
}

bool Server::waitForThreadEnd(uint32_t ms)
{
    ServerIPCState& s = *_state;
    // A fixed deadline keeps the total wait bounded even if the condition wakes up early several
    // times.
    uint64_t deadline = platform::monotonicMicroseconds() + static_cast<uint64_t>(ms) * 1000;
    ScopedLock lock(s.threadEnd);
    while (!s.threadEnded) {
        uint64_t now = platform::monotonicMicroseconds();
        if (now >= deadline)
            return false;
        // Rounds up to whole milliseconds: 1500 microseconds left become 2 ms, and 1 becomes 1 ms.
        // Rounding down would turn the last fraction into a wait of 0 and a busy loop.
        s.threadEnd.waitFor(static_cast<uint32_t>((deadline - now + 999) / 1000));
    }
    return true;
}

void* Server::serverThread(void* server)
{
    auto* self = static_cast<Server*>(server);
    self->innerServerThread();
    ServerIPCState& s = *self->_state;
    // The flag is set under the lock, so a waiter cannot miss the broadcast between its test and
    // its wait.
    ScopedLock lock(s.threadEnd);
    s.threadEnded = true;
    s.threadEnd.broadcast();
    return nullptr;
}

void Server::innerServerThread()
{
    ServerIPCState& s = *_state;
    ORV_LOG_I("Server::serverThread in!");
    // Holds until the peer's first differing policy arrives. The 5804988 is 256 / 44100 s in
    // nanoseconds, rounded down.
    threadPolicySet(kServerPolicy);
    ORV_LOG_I("Server::serverThread in! ipc->thread_die: " << (s.thread_die.load() ? 1 : 0));
    // A local copy, as detachFromClient() nulls the field. Once the port itself is destroyed, the
    // receive fails with an error that ends the loop.
    const PortName port = s.server_port.load();
    ReceiveBuffer buffer;
    int unreadable = 0;
    while (!s.thread_die.load()) {
        unsigned char* audio = s.sharedmem_addr;
        unsigned char* names = s.sharedmemnames_addr;
        Return result = message(&buffer.header, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port,
                                kMessageTimeoutMs);
        if (result == kRcvTimedOut) {
            ORV_LOG_E("Server::serverThread mach_msg timed_out");
            PortName client = s.client_port.load();
            if (client != kNullPort) {
                uint32_t refs = 0;
                // When the peer's port dies, the send right to it turns into a dead name and no
                // send references are left. An idle peer thus passes this check, made after each
                // second of silence, and a dead one does not.
                if (getRefs(client, Right::Send, refs) != kSuccess || refs == 0) {
                    endForGonePeer();
                    break;
                }
            }
            continue;
        }
        if (result == kRcvTooLarge) {
            // The layer has discarded it; a peer that sends nothing else is gone.
            ORV_LOG_E("Server::serverThread discarded a message longer than " << sizeof buffer << " bytes");
            // Up to seven in a row are passed over and the eighth ends the link. Only a message
            // that was received resets the count; a timeout in between does not.
            if (++unreadable < kMaxUnreadableInARow)
                continue;
            ORV_LOG_E("Server::serverThread " << unreadable
                                               << " messages in a row could not be received, the peer counts as gone");
            endForGonePeer();
            break;
        }
        if (result != kSuccess) {
            ORV_LOG_E("Server::serverThread mach_msg !MACH_MSG_SUCCESS: " << result);
            break;
        }
        unreadable = 0;
        // A detach has begun or the peer is not known yet, so the request is dropped unanswered.
        if (s.client_port.load() == kNullPort) {
            finishRequest(buffer);
            continue;
        }
        if (buffer.header.id == kPingRequest) {
            ORV_LOG_I("Server::serverThread kPingRequest");
            sendReply(buffer.header, kPingReply);
            buffer.header.remotePort = kNullPort;
        } else if (buffer.header.id == kProcessRequest) {
            TimeConstraintPolicy policy;
            // The peer can write to the region at any time, so the policy is copied out once and
            // both the comparison and the setting use that copy.
            std::memcpy(&policy, audio, sizeof policy);
            if (std::memcmp(&policy, &s.lastPolicy, sizeof policy) != 0) {
                s.lastPolicy = policy;
                threadPolicySet(policy);
            }
            // The listener must be done with the block before the reply goes out, since the peer
            // reads the outputs as soon as it has the reply.
            if (_listener != nullptr)
                _listener->process(audio + kAudioDataOffset, names);
            sendReply(buffer.header, kProcessReply);
            // The reply was sent through this right, so it must not be released a second time by
            // finishRequest().
            buffer.header.remotePort = kNullPort;
        }
        // Requests with an unknown id come straight here and get no reply; only the rights they
        // carry are released.
        finishRequest(buffer);
    }
    ORV_LOG_I("Server::serverThread out!");
}

}  // namespace orvane::ipc
