#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <set>
#include <thread>

#include "ipc/IpcTestSupport.h"
#include "platform/machport/Bootstrap.h"
#include "platform/machport/MachPort.h"
#include "platform/machport/VirtualMemory.h"
#include "support/BlockedThread.h"
#include "support/WaitFor.h"

using namespace orvane::machport;
using orvane::test::blockedInSyscall;
using orvane::test::currentThreadId;
using orvane::test::forkChild;
using orvane::test::ScopedHome;
using orvane::test::Signal;
using orvane::test::waitChild;
using orvane::test::waitFor;

namespace {

constexpr const char* kService = "OrvaneMachPortTest";

// Travels as raw bytes: the header comes first, then the descriptor count and descriptors, then
// inline data. The order of the fields is therefore the message format, and the whole struct has
// to fit the 88-byte receive buffers.
struct Request {
    MessageHeader header;
    uint32_t count;
    PortDescriptor ports[2];
    uint64_t size;
};

PortName registerService() { return orvane::test::registerServicePort(kService); }

// Answers the next request on port with id + 1000 in the form of a reply.
bool answerOne(PortName port, int timeoutMs = 5000)
{
    // The char array is read as a MessageHeader, so it needs that type's alignment. Its size is
    // also the limit passed to message().
    alignas(8) char buffer[88];
    auto* msg = reinterpret_cast<MessageHeader*>(buffer);
    if (message(msg, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, timeoutMs) != kSuccess)
        return false;
    // The reply goes to the right that came in remotePort, with the disposition that arrived
    // beside it, so a send-once right is moved and used up. Request 11114 is answered as 12114.
    MessageHeader reply{remoteBits(msg->bits), sizeof(MessageHeader), msg->remotePort, kNullPort, 0, msg->id + 1000};
    return message(&reply, kSendMsg | kSendTimeout, sizeof reply, 0, kNullPort, 1000) == kSuccess;
}

MessageHeader bareRequest(PortName destination, PortName reply, int32_t id)
{
    // Copying the send right leaves the caller's own right to the destination in place. Without a
    // reply port the local disposition is 0, so the receiver finds kNullPort in remotePort.
    return MessageHeader{msgBits(kCopySend, reply != kNullPort ? kMakeSendOnce : 0), sizeof(MessageHeader), destination,
                         reply, 0, id};
}

std::set<int> openDescriptors()
{
    // The listing includes the descriptor that opendir itself holds. That one takes the lowest
    // free number, so two calls with the same files open give equal sets.
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            fds.insert(std::atoi(e->d_name));
    closedir(dir);
    return fds;
}

}  // namespace

TEST(MachPort, RequestAndReplyCrossProcesses)
{
    ScopedHome home;
    Signal ready;
    pid_t child = forkChild([&] {
        PortName port = registerService();
        if (port == kNullPort)
            return 1;
        // Posted only after the registration, because the parent's lookup would fail if it ran
        // before the name exists.
        ready.post();
        return answerOne(port) ? 0 : 2;
    });
    ASSERT_EQ(ready.wait(), 1);
    std::string path;
    ASSERT_TRUE(serviceSocketPath(kService, path));
    EXPECT_EQ(path, (home.root() + "/run") + "/" + kService);

    PortName service = kNullPort;
    ASSERT_EQ(bootstrapLookUp(kService, service), kSuccess);
    PortName replyPort = getReplyPort();
    alignas(8) char buffer[88];
    auto* msg = reinterpret_cast<MessageHeader*>(buffer);
    *msg = bareRequest(service, replyPort, 11114);
    // One buffer serves both directions: the header goes out, then the reply of up to 88 bytes
    // overwrites it. The request's fields are gone once this returns.
    ASSERT_EQ(message(msg, kSendMsg | kRcvMsg | kSendTimeout | kRcvTimeout, sizeof(MessageHeader), sizeof buffer,
                      replyPort, 2000),
              kSuccess);
    EXPECT_EQ(msg->id, 12114);
    EXPECT_EQ(msg->size, sizeof(MessageHeader));
    // A received header is written from the receiver's side: localPort is the port the message
    // arrived at, and remotePort is null because answerOne gives no reply port of its own.
    EXPECT_EQ(msg->localPort, replyPort);
    EXPECT_EQ(msg->remotePort, kNullPort);
    EXPECT_EQ(localBits(msg->bits), kMoveSendOnce);
    EXPECT_EQ(waitChild(child), 0);
    deallocatePort(service);
    deallocReplyPort(replyPort);
}

TEST(MachPort, ReceivedRequestCarriesAReplyRightAndTheSendersBits)
{
    PortName port = kNullPort;
    ASSERT_EQ(allocateReceive(port), kSuccess);
    Signal ready;
    ScopedHome home;
    ASSERT_EQ(insertRight(port, kMakeSend), kSuccess);
    ASSERT_EQ(bootstrapRegister(kService, port), kSuccess);
    // The name is registered before the fork, so the child can look it up at once without waiting
    // for a signal.
    pid_t child = forkChild([&] {
        PortName service = kNullPort;
        if (bootstrapLookUp(kService, service) != kSuccess)
            return 1;
        PortName reply = getReplyPort();
        MessageHeader msg = bareRequest(service, reply, 42);
        alignas(8) char buffer[88];
        // The header is copied into a larger buffer because the reply is received into the same
        // memory.
        std::memcpy(buffer, &msg, sizeof msg);
        auto* in = reinterpret_cast<MessageHeader*>(buffer);
        if (message(in, kSendMsg | kRcvMsg | kSendTimeout | kRcvTimeout, sizeof msg, sizeof buffer, reply, 5000) !=
            kSuccess)
            return 2;
        return in->id == 1042 ? 0 : 3;
    });
    alignas(8) char buffer[88];
    auto* msg = reinterpret_cast<MessageHeader*>(buffer);
    ASSERT_EQ(message(msg, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, 5000), kSuccess);
    EXPECT_EQ(msg->id, 42);
    EXPECT_EQ(msg->localPort, port);
    EXPECT_NE(msg->remotePort, kNullPort);
    // The child asked for kMakeSendOnce; the receiver sees kMoveSendOnce, since the right now
    // exists and belongs to it. That value can go straight into the reply's bits.
    EXPECT_EQ(remoteBits(msg->bits), kMoveSendOnce);
    MessageHeader reply{remoteBits(msg->bits), sizeof(MessageHeader), msg->remotePort, kNullPort, 0, 1042};
    ASSERT_EQ(message(&reply, kSendMsg | kSendTimeout, sizeof reply, 0, kNullPort, 1000), kSuccess);
    // The send-once right is used up by the reply.
    uint32_t refs = 7;
    // The name itself is gone, which differs from a name that is still valid with a count of 0.
    EXPECT_EQ(getRefs(msg->remotePort, Right::SendOnce, refs), kInvalidName);
    EXPECT_EQ(waitChild(child), 0);
    destroyPort(port);
}

TEST(MachPort, ReceiveTimesOutAndTooLargeIsRefused)
{
    PortName port = kNullPort;
    ASSERT_EQ(allocateReceive(port), kSuccess);
    alignas(8) char buffer[88];
    auto* msg = reinterpret_cast<MessageHeader*>(buffer);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(message(msg, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, 200), kRcvTimedOut);
    // The bound lies 10 ms under the 200 ms timeout to leave room for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    // Nothing is queued on the port, so the refusal comes from the limit alone: 8 bytes cannot
    // hold even a header.
    EXPECT_EQ(message(msg, kRcvMsg | kRcvTimeout, 0, 8, port, 10), kRcvTooLarge);
    EXPECT_EQ(message(msg, kRcvMsg | kRcvTimeout, 0, sizeof buffer, 12345, 10), kRcvInvalidName);
    destroyPort(port);
}

TEST(MachPort, PortsAndMemoryTravelInComplexMessages)
{
    ScopedHome home;
    PortName port = registerService();
    ASSERT_NE(port, kNullPort);
    // The child looks the service up and sends a receive port of its own and a
    // region; the parent maps the region, answers through the passed port.
    pid_t child = forkChild([&] {
        PortName service = kNullPort, inbox = kNullPort, entry = kNullPort;
        void* region = nullptr;
        uint64_t size = 8192;
        if (bootstrapLookUp(kService, service) != kSuccess || allocateReceive(inbox) != kSuccess ||
            insertRight(inbox, kMakeSend) != kSuccess || vmAllocate(region, size) != kSuccess ||
            makeMemoryEntry(size, region, kVmProtRead | kVmProtWrite, entry) != kSuccess)
            return 1;
        // Written after the memory entry was made, so the parent can see this text only if the
        // entry shares the region's pages and is no earlier copy of them.
        std::strcpy(static_cast<char*>(region), "from the child");
        Request request{};
        // kMsgComplex announces that a descriptor count and descriptors follow the header. The
        // local disposition is 0 because the answer comes through the passed inbox and not through
        // a reply right.
        request.header = MessageHeader{kMsgComplex | msgBits(kCopySend, 0), sizeof request, service, kNullPort, 0, 7};
        request.count = 2;
        // A copied send right leaves the child its inbox, on which it still has to receive the
        // answer.
        request.ports[0] = PortDescriptor{inbox, 0, 0, kCopySend, kPortDescriptor};
        request.ports[1] = PortDescriptor{entry, 0, 0, kCopySend, kPortDescriptor};
        request.size = size;
        if (message(&request.header, kSendMsg | kSendTimeout, sizeof request, 0, kNullPort, 1000) != kSuccess)
            return 2;
        alignas(8) char buffer[88];
        auto* in = reinterpret_cast<MessageHeader*>(buffer);
        if (message(in, kRcvMsg | kRcvTimeout, 0, sizeof buffer, inbox, 5000) != kSuccess || in->id != 8)
            return 3;
        // Message 8 tells the child that the parent has finished writing. Reading the region
        // before receiving it would race with the parent's strcpy.
        return std::strcmp(static_cast<char*>(region), "from the parent") == 0 ? 0 : 4;
    });
    alignas(8) char buffer[88];
    auto* msg = reinterpret_cast<MessageHeader*>(buffer);
    ASSERT_EQ(message(msg, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, 5000), kSuccess);
    ASSERT_EQ(msg->size, sizeof(Request));
    Request request;
    std::memcpy(&request, buffer, sizeof request);
    EXPECT_TRUE((request.header.bits & kMsgComplex) != 0);
    ASSERT_EQ(request.count, 2u);
    // Sent as kCopySend, the right arrives as kMoveSend: the receiver now owns it and has to
    // deallocate its name, as the end of this test does.
    EXPECT_EQ(request.ports[0].disposition, kMoveSend);
    EXPECT_EQ(request.size, 8192u);

    void* mapped = nullptr;
    // A mapping of 16384 bytes is larger than the 8192-byte entry and is refused; pages beyond the
    // end of a mapped object would fault when touched.
    EXPECT_EQ(vmMap(mapped, 16384, request.ports[1].name, kVmProtRead | kVmProtWrite), kInvalidArgument);
    ASSERT_EQ(vmMap(mapped, 8192, request.ports[1].name, kVmProtRead | kVmProtWrite), kSuccess);
    EXPECT_STREQ(static_cast<char*>(mapped), "from the child");
    // Has to come before the answer is sent, because the child compares the text as soon as
    // message 8 arrives.
    std::strcpy(static_cast<char*>(mapped), "from the parent");
    MessageHeader answer{msgBits(kCopySend, 0), sizeof answer, request.ports[0].name, kNullPort, 0, 8};
    ASSERT_EQ(message(&answer, kSendMsg | kSendTimeout, sizeof answer, 0, kNullPort, 1000), kSuccess);
    EXPECT_EQ(waitChild(child), 0);

    // The child is gone: its rights here are dead and a send fails without SIGPIPE.
    uint32_t refs = 9;
    // The name outlives the process behind it: the query succeeds with a count of 0, and the name
    // still needs its deallocatePort below.
    EXPECT_EQ(getRefs(request.ports[0].name, Right::Send, refs), kSuccess);
    EXPECT_EQ(refs, 0u);
    MessageHeader late{msgBits(kCopySend, 0), sizeof late, request.ports[0].name, kNullPort, 0, 9};
    EXPECT_EQ(message(&late, kSendMsg | kSendTimeout, sizeof late, 0, kNullPort, 1000), kSendInvalidDest);
    vmDeallocate(mapped, 8192);
    deallocatePort(request.ports[0].name);
    deallocatePort(request.ports[1].name);
    destroyPort(port);
}

TEST(MachPort, DestroyedReceiverLetsItsSendersSeeTheHangup)
{
    ScopedHome home;
    PortName port = registerService();
    ASSERT_NE(port, kNullPort);
    PortName service = kNullPort;
    ASSERT_EQ(bootstrapLookUp(kService, service), kSuccess);
    MessageHeader msg = bareRequest(service, kNullPort, 1);
    ASSERT_EQ(message(&msg, kSendMsg | kSendTimeout, sizeof msg, 0, kNullPort, 1000), kSuccess);
    alignas(8) char buffer[88];
    // Taking the message off the port proves that the two ends were joined before the receiver is
    // destroyed.
    ASSERT_EQ(message(reinterpret_cast<MessageHeader*>(buffer), kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, 1000),
              kSuccess);
    ASSERT_EQ(destroyPort(port), kSuccess);
    uint32_t refs = 9;
    // The name stays valid but changes its kind: it counts 0 send rights and 1 dead name.
    EXPECT_EQ(getRefs(service, Right::Send, refs), kSuccess);
    EXPECT_EQ(refs, 0u);
    EXPECT_EQ(getRefs(service, Right::DeadName, refs), kSuccess);
    EXPECT_EQ(refs, 1u);
    // The registration went with the port.
    std::string path;
    ASSERT_TRUE(serviceSocketPath(kService, path));
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    PortName again = kNullPort;
    EXPECT_EQ(bootstrapLookUp(kService, again), kBootstrapUnknownService);
    deallocatePort(service);
}

TEST(MachPort, ServiceNamesAndFolders)
{
    ScopedHome home;
    PortName first = registerService();
    ASSERT_NE(first, kNullPort);
    PortName second = kNullPort;
    ASSERT_EQ(allocateReceive(second), kSuccess);
    // The name is refused while its first owner lives. The refused port stays usable, since the
    // same port registers successfully further down.
    EXPECT_EQ(bootstrapRegister(kService, second), kBootstrapNameInUse);
    destroyPort(first);

    // A socket left by a process that is gone is taken over.
    std::string path;
    ASSERT_TRUE(serviceSocketPath(kService, path));
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array of 108 bytes on Linux, so the folder of the scoped home has to
    // keep the path short enough.
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket does not remove its file, which leaves a path with no process behind
    // it.
    close(stale);
    EXPECT_EQ(bootstrapRegister(kService, second), kSuccess);
    destroyPort(second);

    // "." and ".." name folders, and "a/b" would lead into a subfolder, so none of them can be one
    // file name inside the service folder.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(serviceSocketPath(bad, path)) << bad;

    // A runtime folder others may enter is not used: the private /tmp folder is.
    // (A name of this process's own: the /tmp folder is shared by every run.)
    chmod((home.root() + "/run").c_str(), 0755);
    const std::string name = std::string(kService) + std::to_string(getpid());
    ASSERT_TRUE(serviceSocketPath(name.c_str(), path));
    // The fallback folder carries the service name and the effective user id, and the socket path
    // inside it repeats the service name.
    std::string folder = "/tmp/" + name + "-" + std::to_string(geteuid());
    EXPECT_EQ(path, folder + "/" + name);
    struct stat st;
    // Asking for the path has already created the folder; no registration was needed for that.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A /tmp folder that is not private is refused.
    chmod(folder.c_str(), 0777);
    // The mode is checked again when the folder already exists, so the call that succeeded above
    // now fails.
    EXPECT_FALSE(serviceSocketPath(name.c_str(), path));
    // rmdir removes only an empty folder. That holds here because paths were computed but no
    // socket was bound.
    rmdir(folder.c_str());
}

TEST(MachPort, EveryDescriptorIsCloseOnExecAndNamesAreReleased)
{
    ScopedHome home;
    // Both baselines are taken before the first port exists, so whatever the test fails to release
    // shows up in the comparisons at the end.
    unsigned namesBefore = namesInUse();
    std::set<int> before = openDescriptors();
    PortName port = registerService();
    PortName service = kNullPort, entry = kNullPort;
    void* region = nullptr;
    uint64_t size = 4096;
    ASSERT_EQ(bootstrapLookUp(kService, service), kSuccess);
    ASSERT_EQ(vmAllocate(region, size), kSuccess);
    ASSERT_EQ(makeMemoryEntry(size, region, kVmProtRead | kVmProtWrite, entry), kSuccess);
    Request request{};
    request.header = MessageHeader{kMsgComplex | msgBits(kCopySend, 0), sizeof request, service, kNullPort, 0, 7};
    request.count = 2;
    // The port sends a right to itself, so one process holds the original rights and the received
    // ones at the same time.
    request.ports[0] = PortDescriptor{port, 0, 0, kCopySend, kPortDescriptor};
    request.ports[1] = PortDescriptor{entry, 0, 0, kCopySend, kPortDescriptor};
    ASSERT_EQ(message(&request.header, kSendMsg | kSendTimeout, sizeof request, 0, kNullPort, 1000), kSuccess);
    alignas(8) char buffer[88];
    auto* msg = reinterpret_cast<MessageHeader*>(buffer);
    ASSERT_EQ(message(msg, kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, 1000), kSuccess);
    for (int fd : openDescriptors()) {
        // The fcntl test drops the number the listing used for its own directory, which is closed
        // by now. The loop runs before destroyMessage so that descriptors brought by the message
        // are checked too.
        if (before.count(fd) == 0 && fcntl(fd, F_GETFD) >= 0) {
            EXPECT_TRUE((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) << "fd " << fd;
        }
    }
    // Releases the rights that came with the message; they are held apart from the ones
    // deallocated below.
    destroyMessage(msg);
    deallocatePort(service);
    deallocatePort(entry);
    destroyPort(port);
    vmDeallocate(region, size);
    EXPECT_EQ(namesInUse(), namesBefore);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(MachPortConcurrency, DestroyWakesAWaitingReceiver)
{
    PortName port = kNullPort;
    ASSERT_EQ(allocateReceive(port), kSuccess);
    std::atomic<pid_t> waiterId{0};
    std::atomic<Return> result{kSuccess};
    std::thread waiter([&] {
        waiterId = currentThreadId();
        alignas(8) char buffer[88];
        result = message(reinterpret_cast<MessageHeader*>(buffer), kRcvMsg | kRcvTimeout, 0, sizeof buffer, port, 60000);
    });
    // The receive's only blocking call is its poll on the port's sockets and
    // wake eventfd: once the waiter sleeps there, it waits on the port.
    const bool waiting = waitFor(
        [&] {
            const pid_t id = waiterId.load();
            return id != 0 && blockedInSyscall(id, {SYS_poll, SYS_ppoll});
        },
        std::chrono::seconds(30));
    destroyPort(port);
    waiter.join();
    ASSERT_TRUE(waiting) << "the receiver never blocked in its wait";
    // Woken by the destroy, not by its timeout.
    EXPECT_EQ(result.load(), kRcvPortDied);
}
