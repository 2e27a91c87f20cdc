/*
 * Replaces the global new and delete with malloc and free, so that each successful or attempted
 * allocation through these operators raises a counter of the calling thread. Deleting doesn't
 * lower it, so a test compares two readings taken on the same thread around the code it checks.
 */
#include "support/CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_allocations = 0;

void* allocate(std::size_t size)
{
    ++t_allocations;
    // malloc(0) may return null, which would look like exhausted memory here; asking for one byte
    // avoids that.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

namespace orvane::test {

std::size_t threadAllocations()
{
    return t_allocations;
}

}  // namespace orvane::test

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

// The nothrow forms must come from the same pair, or a sanitizer sees a
// library allocation freed by the free() below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

// The size isn't needed, as free() finds the block from its pointer alone.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
