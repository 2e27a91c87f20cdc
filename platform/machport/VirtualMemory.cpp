/*
 * Creates shareable memory regions and maps those that arrive as memory entries. vmAllocate
 * records each region with its counted memfd in g_regions, makeMemoryEntry gives that memfd a port
 * name, and vmMap maps it from the name. The region table is guarded by the port table's lock, as
 * are the descriptor counts.
 */
#include "platform/machport/VirtualMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machport/PeerCheck.h"
#include "platform/machport/PortTable.h"

namespace orvane::machport {

using namespace detail;

namespace {

// A null address marks a free slot; a used one holds one reference on its memfd.
struct Region {
    void* address = nullptr;
    uint64_t size = 0;
    FdObject* memory = nullptr;
};

constexpr unsigned kMaxRegions = 32;
Region g_regions[kMaxRegions];

int protectionOf(uint32_t protection)
{
    // Other bits are dropped, and with neither bit set the result is 0, which is PROT_NONE.
    return ((protection & kVmProtRead) != 0 ? PROT_READ : 0) | ((protection & kVmProtWrite) != 0 ? PROT_WRITE : 0);
}

}  // namespace

Return vmAllocate(void*& address, uint64_t size)
{
    address = nullptr;
    if (size == 0)
        return kInvalidArgument;
    int fd = memfd_create("orvane-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return kResourceShortage;
    void* mapped = MAP_FAILED;
    // The size must be set before F_SEAL_GROW forbids growing the empty file. F_SEAL_SEAL then
    // fixes the set of seals.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return kResourceShortage;
    }
    std::lock_guard<std::mutex> guard(tableLock());
    for (Region& r : g_regions) {
        if (r.address == nullptr) {
            r.memory = newFd(fd);
            if (r.memory == nullptr)
                break;
            r.address = mapped;
            r.size = size;
            address = mapped;
            return kSuccess;
        }
    }
    munmap(mapped, size);
    return kResourceShortage;
}

Return vmDeallocate(void* address, uint64_t size)
{
    if (address == nullptr || size == 0)
        return kInvalidArgument;
    {
        std::lock_guard<std::mutex> guard(tableLock());
        for (Region& r : g_regions) {
            if (r.address == address) {
                // Memory entries hold references of their own, so the memfd stays open for them
                // after the region is gone. An address from vmMap matches no slot and is simply
                // unmapped below.
                unref(r.memory);
                r = Region{};
            }
        }
    }
    return munmap(address, size) == 0 ? kSuccess : kInvalidArgument;
}

Return makeMemoryEntry(uint64_t& size, void* address, uint32_t permission, PortName& entry)
{
    entry = kNullPort;
    if (permission != (kVmProtRead | kVmProtWrite))
        return kInvalidArgument;
    std::lock_guard<std::mutex> guard(tableLock());
    auto* start = static_cast<char*>(address);
    for (Region& r : g_regions) {
        auto* base = static_cast<char*>(r.address);
        if (base == nullptr || start < base || start + size > base + r.size)
            continue;
        // An entry stands for the memfd from offset 0, so a range that starts inside the region is
        // refused.
        if (start != base)
            return kInvalidArgument;
        Entry* e = nullptr;
        PortName name = allocateEntry(Kind::Memory, e);
        if (name == kNullPort)
            return kResourceShortage;
        e->fd = r.memory;
        ref(e->fd);
        e->refs = 1;
        e->memorySize = r.size;
        // Asking for 4096 bytes at the start of an 8192-byte region returns 8192.
        size = r.size;
        entry = name;
        return kSuccess;
    }
    return kInvalidArgument;
}

Return vmMap(void*& address, uint64_t size, PortName entry, uint32_t protection)
{
    address = nullptr;
    FdObject* memory = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableLock());
        Entry* e = lookup(entry);
        if (e == nullptr || e->kind != Kind::Memory)
            return kInvalidName;
        memory = e->fd;
        // This reference keeps the descriptor open while the lock is released for the calls below,
        // even if the entry is deallocated meanwhile.
        ref(memory);
    }
    struct stat st;
    Return result = kInvalidArgument;
    // The seal is checked before the size, since a size counts for something only once it can no
    // longer shrink; touching a page past the end of the file would raise SIGBUS.
    if (size > 0 && fstat(memory->fd, &st) == 0 && S_ISREG(st.st_mode) && isSealedMemory(memory->fd) &&
        static_cast<uint64_t>(st.st_size) >= size) {
        void* mapped = mmap(nullptr, size, protectionOf(protection), MAP_SHARED, memory->fd, 0);
        if (mapped != MAP_FAILED) {
            address = mapped;
            result = kSuccess;
        } else {
            result = kResourceShortage;
        }
    }
    std::lock_guard<std::mutex> guard(tableLock());
    // Closing the descriptor, if this was the last reference, does not undo the mapping.
    unref(memory);
    return result;
}

}  // namespace orvane::machport
