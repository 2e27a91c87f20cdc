#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>

#include "platform/machport/MachPort.h"

// The process's name table, shared by the parts of the port layer. Fixed
// pools, so that the audio thread's message round trip allocates nothing; the
// lock is held only for table work, never across a wait.
namespace orvane::machport::detail {

// A descriptor shared by table entries and by waiters; closed when the last
// reference goes.
struct FdObject {
    int fd = -1;
    uint32_t refs = 0;
};

enum class Kind : uint8_t { Free, Receive, Send, SendOnce, DeadName, Memory };

constexpr unsigned kMaxEntries = 512;
constexpr unsigned kMaxFds = 1024;
constexpr unsigned kMaxMembers = 8;
constexpr unsigned kMaxPathSize = 108;

struct Entry {
    Kind kind = Kind::Free;
    uint32_t generation = 0;
    // Receive: wake eventfd, listening socket of a registered service and the
    // connections whose far ends are send rights elsewhere.
    FdObject* wake = nullptr;
    FdObject* listener = nullptr;
    FdObject* members[kMaxMembers] = {};
    uint32_t sendRefs = 0;
    char servicePath[kMaxPathSize] = {};
    dev_t serviceDevice = 0;
    ino_t serviceInode = 0;
    // Send, SendOnce, Memory: the descriptor; refs for Send and DeadName.
    FdObject* fd = nullptr;
    uint32_t refs = 0;
    // Send: the receive port that a reply on this connection is owed to.
    PortName replyTo = kNullPort;
    uint64_t memorySize = 0;
};

std::mutex& tableLock();

// All below: table lock held.
Entry* lookup(PortName name);
PortName allocateEntry(Kind kind, Entry*& entry);  // kNullPort when full
void releaseEntry(PortName name);                  // drops the entry's descriptors
// A new entry that owns fd (as its wake eventfd for Receive, else as its
// descriptor with one reference); kNullPort (fd closed) when the table is full.
PortName allocateFdEntry(Kind kind, int fd, Entry*& entry);
void killSend(Entry* entry);                       // a send right whose peer hung up

FdObject* newFd(int fd);  // takes ownership of fd; null (fd closed) when full
void ref(FdObject* object);
void unref(FdObject* object);

// The send rights whose connections owe receive a reply; at most max.
unsigned replyRoutes(PortName receive, PortName* names, FdObject** fds, unsigned max);

// Adds a connection and wakes the port's receivers, which then wait on it too.
bool addMember(Entry* receive, FdObject* connection);
void removeMember(Entry* receive, FdObject* connection);

}  // namespace orvane::machport::detail
