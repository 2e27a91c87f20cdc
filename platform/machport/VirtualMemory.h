#pragma once

#include <cstdint>

#include "platform/machport/MachPort.h"

// Shared memory in the shape of Mach's vm_allocate, memory entries and vm_map.
// A region is a memfd mapped MAP_SHARED whose size is sealed; its memory entry
// is a name for that memfd, which travels in a message's port descriptor. The
// mapping side checks the entry's seals and its size with fstat.
namespace orvane::machport {

constexpr uint32_t kVmProtRead = 1;
constexpr uint32_t kVmProtWrite = 2;

// A zero-filled, page-aligned region of size bytes that can be shared.
Return vmAllocate(void*& address, uint64_t size);

// Unmaps a region (one made by vmAllocate or vmMap).
Return vmDeallocate(void* address, uint64_t size);

// A memory entry for the region of vmAllocate that holds [address, address +
// size); size becomes the entry's size (the whole region). Only read and write
// permission (3) is offered.
Return makeMemoryEntry(uint64_t& size, void* address, uint32_t permission, PortName& entry);

// Maps size bytes of a memory entry anywhere; fails when the entry is smaller
// than size or is not a sealed region.
Return vmMap(void*& address, uint64_t size, PortName entry, uint32_t protection);

}  // namespace orvane::machport
