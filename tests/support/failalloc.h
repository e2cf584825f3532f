// An allocation-failing operator new for the tests of a program out of memory. A test program
// that links the object (tavro_failalloc) allocates through it everywhere, the libraries it
// links included: while a failure is set, every allocation of exactly the given size throws
// std::bad_alloc, as a request for a buffer the memory cannot hold fails; every other
// allocation goes to malloc.
#pragma once

#include <cstddef>

namespace tavrotest {

// Fails the allocations of `bytes` while the object lives, and counts them.
class FailingAllocations {
 public:
  explicit FailingAllocations(size_t bytes);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations &) = delete;
  FailingAllocations &operator=(const FailingAllocations &) = delete;
  // The allocations refused so far.
  size_t Refused() const;
};

}  // namespace tavrotest
