/*
 * Registers a Mach service and serves one link to an engine: the client thread receives attach and
 * detach requests on the service port, while process() trades one buffer at a time with the
 * attached engine over process_port. An attach maps the two regions whose memory entries came with
 * the request; the audio then passes through those regions, and the messages only signal whose
 * turn it is. The link mutex covers the ports and mappings, and process() gives up its turn rather
 * than wait for it. initialize() comes first; the destructor ends the link, then the thread, then
 * frees the state.
 */
#include "ipc/Client.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "base/ConsoleLoggerMacro.h"
#include "base/Thread.h"
#include "ipc/IPCProtocol.h"
#include "platform/machport/Bootstrap.h"
#include "platform/machport/MachPort.h"
#include "platform/machport/ThreadPolicy.h"
#include "platform/machport/VirtualMemory.h"

namespace orvane::ipc {

using namespace machport;

// The link's fields are filled together at the end of handleAttach() and cleared together in
// detachLocked(), so under the mutex a non-null process_port stands for a whole link. service_port
// and thread are not part of the link and last until the destructor.
struct ClientIPCState {
    PortName process_port = kNullPort;
    PortName service_port = kNullPort;
    PortName reply_port = kNullPort;
    PortName sharedmem_port = kNullPort;
    unsigned char* sharedmem_addr = nullptr;
    uint64_t sharedmem_size = 0;
    PortName sharedmemnames_port = kNullPort;
    unsigned char* sharedmemnames_addr = nullptr;
    uint64_t sharedmemnames_size = 0;
    pthread_t thread{};
    bool threadStarted = false;
    std::atomic<bool> thread_die{false};
    // Held by every use of the link's ports and mappings: a buffer exchange on
    // the peer's audio thread (which only tries it) and an attach or detach on
    // the client thread.
    Mutex link{"ClientLink"};
};

namespace {

// One request and its reply; true when the reply has the expected id.
bool exchange(PortName destination, PortName replyPort, int32_t id, int32_t expected, uint32_t timeoutMs,
              Return& result)
{
    ReceiveBuffer buffer;
    // Copies the send right to the destination and makes a send-once right from replyPort, so both
    // ports stay with the caller for the next exchange.
    buffer.header = bareMessage(kRequestBits, destination, replyPort, id);
    result = message(&buffer.header, kSendMsg | kRcvMsg | kSendTimeout | kRcvTimeout, sizeof(MessageHeader),
                     sizeof buffer, replyPort, timeoutMs);
    // The caller can tell two failures apart: an error in result when the send or the receive
    // failed, or kSuccess with a false return when a reply came with another id.
    if (result != kSuccess)
        return false;
    destroyMessage(&buffer.header);
    return buffer.header.id == expected;
}

void unmapAndRelease(unsigned char*& address, uint64_t& size, PortName& entry)
{
    // The mapping goes first, while address and size still hold their values. Both, and the entry,
    // are references that end up null, so a second call on the same set does nothing.
    if (address != nullptr)
        vmDeallocate(address, size);
    address = nullptr;
    size = 0;
    if (entry != kNullPort)
        deallocatePort(entry);
    entry = kNullPort;
}

}  // namespace

Client::Client() : _state(new ClientIPCState), _serviceName(kServiceName) {}

Client::~Client()
{
    detachFromServer();
    // The flag must be set before the port is destroyed, because losing the port is what ends the
    // thread's receive, which has no timeout. The join has to come before the delete, as the
    // thread works on _state to its end.
    _state->thread_die.store(true);
    if (_state->service_port != kNullPort) {
        destroyPort(_state->service_port);
        _state->service_port = kNullPort;
    }
    if (_state->threadStarted)
        pthread_join(_state->thread, nullptr);
    delete _state;
}

bool Client::initialize()
{
    PortName port = kNullPort;
    if (allocateReceive(port) != kSuccess)
        return false;
    if (insertRight(port, kMakeSend) != kSuccess || bootstrapRegister(_serviceName, port) != kSuccess) {
        destroyPort(port);
        return false;
    }
    _state->service_port = port;
    // When the thread cannot start, service_port stays in the state for the destructor to destroy,
    // and threadStarted stays false so that nothing is joined.
    if (pthread_create(&_state->thread, nullptr, &Client::clientThread, this) != 0)
        return false;
    _state->threadStarted = true;
    return true;
}

unsigned char* Client::getSharedMem()
{
    ScopedLock lock(_state->link);
    return _state->sharedmem_addr != nullptr ? _state->sharedmem_addr + kAudioDataOffset : nullptr;
}

void* Client::getSharedNamesMem()
{
    ScopedLock lock(_state->link);
    return _state->sharedmemnames_addr;
}

bool Client::process() { return process(nullptr); }

bool Client::process(ClientBufferHandler* handler)
{
    ClientIPCState& s = *_state;
    // A busy lock gives false at once instead of stalling the audio thread. Once taken, the lock
    // is held for the whole exchange, so an attach or detach waits until the outputs have been
    // read.
    if (!s.link.tryLock())
        return false;
    bool ok = false;
    if (s.sharedmem_addr != nullptr && s.sharedmemnames_addr != nullptr && s.process_port != kNullPort) {
        auto* region = reinterpret_cast<IPCSharedMemory*>(s.sharedmem_addr);
        // Leaves this thread's scheduling policy at the head of the region, where the server
        // thread compares it with the last one it saw and adopts a change before it processes the
        // buffer.
        threadPolicyGet(region->policyHead);
        if (handler != nullptr)
            handler->writeInputs(&region->audioData);
        Return result = kSuccess;
        ok = exchange(s.process_port, s.reply_port, kProcessRequest, kProcessReply, kMessageTimeoutMs, result);
        if (ok) {
            if (handler != nullptr)
                handler->readOutputs(&region->audioData,
                                     reinterpret_cast<const IPCSharedNamesData*>(s.sharedmemnames_addr));
        } else {
            if (result != kSuccess)
                ORV_LOG_E("Client::process mach_msg failed!");
            else
                ORV_LOG_E("Client::process mach_msg bad answer!");
            // Ending the link here makes later calls return false at once, rather than wait out
            // the timeout for each buffer, until a new attach succeeds. The mutex is already held,
            // hence the locked variant.
            detachLocked();
        }
    }
    s.link.unlock();
    return ok;
}

bool Client::detachFromServer()
{
    ScopedLock lock(_state->link);
    return detachLocked();
}

bool Client::detachLocked()
{
    ClientIPCState& s = *_state;
    ORV_LOG_I("Client::detachFromServer in");
    // process_port is a send right and is given back, while reply_port carries the receive right
    // and is destroyed. A late reply therefore cannot be taken for an answer on the next link,
    // which allocates a reply port of its own.
    if (s.process_port != kNullPort)
        deallocatePort(s.process_port);
    s.process_port = kNullPort;
    if (s.reply_port != kNullPort)
        destroyPort(s.reply_port);
    s.reply_port = kNullPort;
    if (s.sharedmem_addr != nullptr)
        ORV_LOG_I("Client::detachFromServer vm_deallocate in");
    bool wasMapped = s.sharedmem_addr != nullptr;
    unmapAndRelease(s.sharedmem_addr, s.sharedmem_size, s.sharedmem_port);
    if (wasMapped)
        ORV_LOG_I("Client::detachFromServer vm_deallocate out ");
    unmapAndRelease(s.sharedmemnames_addr, s.sharedmemnames_size, s.sharedmemnames_port);
    ORV_LOG_I("Client::detachFromServer out");
    return true;
}

void* Client::clientThread(void* client)
{
    static_cast<Client*>(client)->innerClientThread();
    return nullptr;
}

void Client::handleAttach(const unsigned char* bytes, uint32_t size)
{
    ClientIPCState& s = *_state;
    AttachRequestMessage request{};
    // Copies no more than was received. A bare 24-byte request fills only the header; the rest
    // stays zero, so descriptorCount is 0 and wellFormed is false.
    std::memcpy(&request, bytes, size < sizeof request ? size : sizeof request);
    bool wellFormed = size >= sizeof request && (request.header.bits & kMsgComplex) != 0 && request.descriptorCount == 3;
    ScopedLock lock(s.link);
    if (s.process_port != kNullPort) {
        ORV_LOG_I("Client received attach request, process_port already there case");
        Return result = kSuccess;
        // A link whose server still answers the ping is kept and the new request changes nothing.
        // Without an answer the old link is released and the request is handled like a first
        // attach.
        if (!exchange(s.process_port, s.reply_port, kPingRequest, kPingReply, kPingTimeoutMs, result))
            detachLocked();
        if (s.process_port != kNullPort)
            return;
    }
    ORV_LOG_I("Client received attach request, process_port not there case");
    if (!wellFormed)
        return;
    PortName memEntry = request.sharedMemPort.name, namesEntry = request.sharedNamesPort.name;
    uint64_t memSize = request.sharedMemSize, namesSize = request.sharedNamesSize;
    // The blocks are used with their full layouts, so smaller regions are refused.
    if (memSize < kMinSharedMemSize || memSize < sizeof(IPCSharedMemory) || namesSize < sizeof(IPCSharedNamesData))
        return;
    void* mem = nullptr;
    void* names = nullptr;
    PortName reply = kNullPort;
    // The chain stops at the first failure and whatever was not reached stays null, so the cleanup
    // below undoes just the steps that were done. The entry ports are left alone there, because
    // innerClientThread() releases the rights that the link did not take.
    bool ok = vmMap(mem, memSize, memEntry, kVmProtRead | kVmProtWrite) == kSuccess &&
              vmMap(names, namesSize, namesEntry, kVmProtRead | kVmProtWrite) == kSuccess &&
              allocateReceive(reply) == kSuccess && insertRight(reply, kMakeSend) == kSuccess;
    if (!ok) {
        if (mem != nullptr)
            vmDeallocate(mem, memSize);
        if (names != nullptr)
            vmDeallocate(names, namesSize);
        if (reply != kNullPort)
            destroyPort(reply);
        return;
    }
    // From here on the link owns the three rights of the request, and innerClientThread()
    // recognises them by the names stored here. Nothing after this point can fail, so a link is
    // never half set up.
    s.process_port = request.serverPort.name;
    s.reply_port = reply;
    s.sharedmem_port = memEntry;
    s.sharedmem_addr = static_cast<unsigned char*>(mem);
    s.sharedmem_size = memSize;
    s.sharedmemnames_port = namesEntry;
    s.sharedmemnames_addr = static_cast<unsigned char*>(names);
    s.sharedmemnames_size = namesSize;
    ORV_LOG_I("Client received attach request, all shared mem set up");
}

void Client::innerClientThread()
{
    ClientIPCState& s = *_state;
    union {
        ReceiveBuffer buffer;
        unsigned char bytes[kReceiveBufferSize];
    } in;
    while (!s.thread_die.load()) {
        Return result = message(&in.buffer.header, kRcvMsg, 0, sizeof in, s.service_port, 0);
        if (result != kSuccess) {
            // A lost service port cannot come back, so the thread ends even without the flag;
            // other receive errors are simply tried again.
            if (s.thread_die.load() || result == kRcvInvalidName || result == kRcvPortDied)
                return;
            continue;
        }
        ORV_LOG_I("Client received message");
        // A request with an id other than attach or detach is still answered, with kUnknownReply,
        // so its sender need not wait for a timeout.
        MessageHeader reply = replyTo(in.buffer.header, kUnknownReply);
        if (in.buffer.header.id == kDetachRequest) {
            ORV_LOG_I("Client received detach request");
            detachFromServer();
            reply.id = kDetachReply;
        } else if (in.buffer.header.id == kAttachRequest) {
            ORV_LOG_I("Client received attach request");
            handleAttach(in.bytes, in.buffer.header.size);
            reply.id = kAttachReply;
        }
        // Rights of the request that the link did not take are released.
        if ((in.buffer.header.bits & kMsgComplex) != 0 && in.buffer.header.size >= sizeof(AttachRequestMessage)) {
            auto* request = reinterpret_cast<AttachRequestMessage*>(in.bytes);
            ScopedLock lock(s.link);
            // destroyMessage() below would otherwise release rights that the link is still using.
            for (PortDescriptor* d : {&request->serverPort, &request->sharedMemPort, &request->sharedNamesPort})
                if (d->name == s.process_port || d->name == s.sharedmem_port || d->name == s.sharedmemnames_port)
                    d->name = kNullPort;
        }
        message(&reply, kSendMsg | kSendTimeout, sizeof reply, 0, kNullPort, kMessageTimeoutMs);
        // The reply was sent through the send-once right in remotePort, so the right is taken out
        // of the request before the rest of it is released.
        in.buffer.header.remotePort = kNullPort;
        destroyMessage(&in.buffer.header);
    }
}

}  // namespace orvane::ipc
