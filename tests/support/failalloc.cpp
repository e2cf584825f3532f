// The allocation-failing operator new (see failalloc.h). The replaced forms are the plain and
// the array ones with their deletes; the aligned forms stay the library's, which allocate and
// free on their own.
#include "failalloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> failing{0};  // 0: no failure
std::atomic<size_t> refused{0};

void *Allocate(size_t bytes) {
  const size_t fail = failing.load(std::memory_order_relaxed);
  if (fail != 0 && bytes == fail) {
    refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::malloc(bytes ? bytes : 1);
}

void *AllocateOrThrow(size_t bytes) {
  void *p = Allocate(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace tavrotest {

FailingAllocations::FailingAllocations(size_t bytes) {
  refused = 0;
  failing = bytes;
}

FailingAllocations::~FailingAllocations() {
  failing = 0;
}

size_t FailingAllocations::Refused() const {
  return refused.load();
}

}  // namespace tavrotest

void *operator new(size_t bytes) {
  return AllocateOrThrow(bytes);
}
void *operator new[](size_t bytes) {
  return AllocateOrThrow(bytes);
}
void *operator new(size_t bytes, const std::nothrow_t &) noexcept {
  return Allocate(bytes);
}
void *operator new[](size_t bytes, const std::nothrow_t &) noexcept {
  return Allocate(bytes);
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete[](void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, size_t) noexcept {
  std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
  std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
  std::free(p);
}
