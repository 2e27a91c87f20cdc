#pragma once

#include <cstddef>

// Counts the heap allocations (operator new) of each thread. Linked into the
// test programs that check that a path allocates nothing; it replaces the
// global operator new and delete of that program.
namespace orvane::test {

// Allocations made by the calling thread since it started.
std::size_t threadAllocations();

}  // namespace orvane::test
