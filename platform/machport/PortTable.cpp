/*
 * Keeps the process's ports in a fixed table, gives out integer names for its slots, and pools the
 * counted descriptors that entries share. A name joins a slot index with a generation, which is
 * how lookup refuses a name whose slot was released and given out again. The port functions at the
 * end take tableLock and then use the detail helpers, which expect it held; the mutex is not
 * recursive, so a helper must not take it again.
 */
#include "platform/machport/PortTable.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::machport::detail {

// Declared ahead because releaseEntry calls it before its definition.
void wakeReceivers(Entry* receive);

namespace {

Entry g_entries[kMaxEntries];
FdObject g_fds[kMaxFds];
unsigned g_nextEntry = 0;

constexpr unsigned kIndexBits = 10;
// Strictly less, because a name stores index + 1 and that must fit in the low 10 bits too.
static_assert(kMaxEntries < (1u << kIndexBits));

// Slot 0 at generation 1 is named (1 << 10) | 1 = 1025. Storing index + 1 keeps a name different
// from kNullPort even at generation 0.
PortName nameOf(unsigned index, uint32_t generation) { return (generation << kIndexBits) | (index + 1); }

void clearReplyRoutes(PortName receive)
{
    // A send right must not go on pointing at a receive name that is about to disappear.
    for (Entry& e : g_entries)
        if (e.kind == Kind::Send && e.replyTo == receive)
            e.replyTo = kNullPort;
}

void unregisterService(Entry* entry)
{
    if (entry->servicePath[0] == 0)
        return;
    struct stat st;
    // The path is unlinked only while it still leads to the recorded device and inode, so a socket
    // that has since taken the same path stays.
    if (lstat(entry->servicePath, &st) == 0 && st.st_dev == entry->serviceDevice && st.st_ino == entry->serviceInode)
        unlink(entry->servicePath);
    entry->servicePath[0] = 0;
}

}  // namespace

std::mutex& tableLock()
{
    static std::mutex lock;
    return lock;
}

Entry* lookup(PortName name)
{
    if (name == kNullPort)
        return nullptr;
    // Low bits of 0 make the subtraction wrap to the largest unsigned value, which the range check
    // below rejects.
    unsigned index = (name & ((1u << kIndexBits) - 1)) - 1;
    if (index >= kMaxEntries)
        return nullptr;
    Entry* e = &g_entries[index];
    // The generation has to match too: 1025 stops resolving once slot 0 has been given out again
    // at generation 2.
    if (e->kind == Kind::Free || nameOf(index, e->generation) != name)
        return nullptr;
    return e;
}

PortName allocateEntry(Kind kind, Entry*& entry)
{
    for (unsigned n = 0; n < kMaxEntries; ++n) {
        // The search starts after the slot given out last, so a freed slot is not reused at once.
        // g_nextEntry may equal kMaxEntries; the modulo brings it back to 0.
        unsigned index = (g_nextEntry + n) % kMaxEntries;
        Entry* e = &g_entries[index];
        if (e->kind != Kind::Free)
            continue;
        // Kept to the 22 bits a name has room for, so it wraps to 0 after 4194303. It is read
        // before the entry is reset, which would lose it.
        uint32_t generation = (e->generation + 1) & ((1u << (32 - kIndexBits)) - 1);
        *e = Entry{};
        e->kind = kind;
        e->generation = generation;
        g_nextEntry = index + 1;
        entry = e;
        return nameOf(index, generation);
    }
    entry = nullptr;
    return kNullPort;
}

PortName allocateFdEntry(Kind kind, int fd, Entry*& entry)
{
    FdObject* object = newFd(fd);
    PortName name = object != nullptr ? allocateEntry(kind, entry) : kNullPort;
    if (name == kNullPort) {
        // With a full table this closes fd; with a full pool newFd has already closed it and
        // object is null, which unref ignores.
        unref(object);
        return kNullPort;
    }
    if (kind == Kind::Receive) {
        entry->wake = object;
    } else {
        entry->fd = object;
        entry->refs = 1;
    }
    return name;
}

void releaseEntry(PortName name)
{
    Entry* e = lookup(name);
    if (e == nullptr)
        return;
    if (e->kind == Kind::Receive) {
        unregisterService(e);
        clearReplyRoutes(name);
        for (FdObject*& m : e->members) {
            if (m != nullptr) {
                // Other holders may keep the descriptor open after the unref, so the shutdown is
                // what tells the far end at once.
                shutdown(m->fd, SHUT_RDWR);
                unref(m);
                m = nullptr;
            }
        }
        // Has to come before the unref of wake, which may close the eventfd it writes to.
        wakeReceivers(e);
        unref(e->wake);
        unref(e->listener);
    }
    unref(e->fd);
    // The generation outlives the reset, so the next allocation of this slot counts on from it and
    // old names stay invalid.
    uint32_t generation = e->generation;
    *e = Entry{};
    e->generation = generation;
}

void killSend(Entry* entry)
{
    unref(entry->fd);
    entry->fd = nullptr;
    entry->replyTo = kNullPort;
    // refs is left as it was: the holder still owes that many deallocatePort calls, now on a dead
    // name.
    entry->kind = Kind::DeadName;
}

FdObject* newFd(int fd)
{
    for (FdObject& o : g_fds) {
        // A count of 0 marks a pool slot as free.
        if (o.refs == 0) {
            o.fd = fd;
            o.refs = 1;
            return &o;
        }
    }
    close(fd);
    return nullptr;
}

void ref(FdObject* object)
{
    if (object != nullptr)
        ++object->refs;
}

void unref(FdObject* object)
{
    if (object == nullptr || object->refs == 0)
        return;
    if (--object->refs == 0) {
        close(object->fd);
        object->fd = -1;
    }
}

unsigned replyRoutes(PortName receive, PortName* names, FdObject** fds, unsigned max)
{
    unsigned count = 0;
    for (unsigned i = 0; i < kMaxEntries && count < max; ++i) {
        Entry& e = g_entries[i];
        if (e.kind == Kind::Send && e.replyTo == receive) {
            names[count] = nameOf(i, e.generation);
            fds[count] = e.fd;
            ++count;
        }
    }
    return count;
}

void wakeReceivers(Entry* receive)
{
    if (receive->wake != nullptr) {
        // The eventfd adds this to its counter and stays readable until read, so a wake sent
        // before a receiver starts polling is not lost. Being non-blocking, the write cannot stall
        // under the table lock.
        uint64_t one = 1;
        (void)!write(receive->wake->fd, &one, sizeof one);
    }
}

bool addMember(Entry* receive, FdObject* connection)
{
    for (FdObject*& m : receive->members) {
        if (m == nullptr) {
            // The slot stores the pointer without a ref, while removeMember and releaseEntry unref
            // it, so on success the caller's reference passes to the port; on false it stays with
            // the caller.
            m = connection;
            wakeReceivers(receive);
            return true;
        }
    }
    return false;
}

void removeMember(Entry* receive, FdObject* connection)
{
    for (FdObject*& m : receive->members) {
        if (m == connection) {
            unref(m);
            m = nullptr;
        }
    }
}

}  // namespace orvane::machport::detail

namespace orvane::machport {

using namespace detail;

Return allocateReceive(PortName& name)
{
    name = kNullPort;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return kResourceShortage;
    std::lock_guard<std::mutex> guard(tableLock());
    Entry* e = nullptr;
    name = allocateFdEntry(Kind::Receive, wake, e);
    return name != kNullPort ? kSuccess : kResourceShortage;
}

Return insertRight(PortName name, uint32_t disposition)
{
    std::lock_guard<std::mutex> guard(tableLock());
    Entry* e = lookup(name);
    if (e == nullptr)
        return kInvalidName;
    if (e->kind != Kind::Receive || disposition != kMakeSend)
        return kInvalidRight;
    // Send rights made in this process share the receive port's name and are just counted in its
    // entry.
    ++e->sendRefs;
    return kSuccess;
}

Return destroyPort(PortName name)
{
    std::lock_guard<std::mutex> guard(tableLock());
    if (lookup(name) == nullptr)
        return kInvalidName;
    // The port goes whatever its sendRefs count is.
    releaseEntry(name);
    return kSuccess;
}

Return deallocatePort(PortName name)
{
    std::lock_guard<std::mutex> guard(tableLock());
    Entry* e = lookup(name);
    if (e == nullptr)
        return kInvalidName;
    switch (e->kind) {
    case Kind::Receive:
        // This call gives up send rights only; the receive right itself goes through destroyPort.
        if (e->sendRefs == 0)
            return kInvalidRight;
        --e->sendRefs;
        return kSuccess;
    case Kind::Send:
    case Kind::DeadName:
        // With refs at 2 the first call leaves 1 and the second releases the entry and its name.
        if (e->refs > 1) {
            --e->refs;
            return kSuccess;
        }
        releaseEntry(name);
        return kSuccess;
    default:
        releaseEntry(name);
        return kSuccess;
    }
}

Return getRefs(PortName name, Right right, uint32_t& refs)
{
    refs = 0;
    std::lock_guard<std::mutex> guard(tableLock());
    Entry* e = lookup(name);
    if (e == nullptr)
        return kInvalidName;
    if (e->kind == Kind::Send) {
        pollfd p{e->fd->fd, POLLOUT, 0};
        // A timeout of 0 makes this a mere look, so the lock is not held across a wait. A hung-up
        // peer turns the right dead before counting: with 3 refs, Right::Send then reports 0 and
        // Right::DeadName 3.
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            killSend(e);
    }
    switch (right) {
    case Right::Send:
        refs = e->kind == Kind::Send ? e->refs : e->kind == Kind::Receive ? e->sendRefs : 0;
        break;
    case Right::Receive:
        refs = e->kind == Kind::Receive ? 1 : 0;
        break;
    case Right::SendOnce:
        refs = e->kind == Kind::SendOnce ? 1 : 0;
        break;
    case Right::DeadName:
        refs = e->kind == Kind::DeadName ? e->refs : 0;
        break;
    }
    return kSuccess;
}

namespace {
thread_local PortName t_replyPort = kNullPort;
}

PortName getReplyPort()
{
    {
        // The block ends the lock before allocateReceive takes it again. The cached name is looked
        // up each time because the port may have been destroyed through destroyPort.
        std::lock_guard<std::mutex> guard(tableLock());
        Entry* e = lookup(t_replyPort);
        if (e != nullptr && e->kind == Kind::Receive)
            return t_replyPort;
    }
    PortName name = kNullPort;
    if (allocateReceive(name) != kSuccess)
        return kNullPort;
    t_replyPort = name;
    return name;
}

void deallocReplyPort(PortName name)
{
    destroyPort(name);
    if (name == t_replyPort)
        t_replyPort = kNullPort;
}

unsigned namesInUse()
{
    std::lock_guard<std::mutex> guard(tableLock());
    unsigned count = 0;
    for (const Entry& e : g_entries)
        if (e.kind != Kind::Free)
            ++count;
    return count;
}

}  // namespace orvane::machport
