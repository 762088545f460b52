/*
 * Replaces global new and delete so each block carries a Header, and while an AllocationPeak lives
 * adds each new block's bytes to a live total whose highest value is kept. Each count gets a fresh
 * number stamped on its blocks, and only blocks bearing the running number are subtracted when
 * freed.
 */
#include "tests/support/allocation_peak.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelm::testsupport {

namespace {

// The header in front of every block: its size and the count it was created in (0: none).
struct alignas(std::max_align_t) Header {
  std::size_t size;
  std::uint64_t count;
};

std::uint64_t g_count = 0;  // the running count's number, 0 when none runs
// Starts at 1 so no count ever gets the number 0, which marks blocks made outside any count.
std::uint64_t g_next = 1;
std::int64_t g_live = 0;
std::int64_t g_peak = 0;

void* allocate_or_null(std::size_t size) noexcept {
  void* raw = std::malloc(sizeof(Header) + size);
  if (raw == nullptr) return nullptr;
  Header* h = static_cast<Header*>(raw);
  h->size = size;
  h->count = g_count;
  if (g_count != 0) {
    g_live += static_cast<std::int64_t>(size);
    if (g_live > g_peak) g_peak = g_live;
  }
  return h + 1;
}

void* allocate(std::size_t size) {
  void* p = allocate_or_null(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  Header* h = static_cast<Header*>(p) - 1;
  // A block from before this count, or from an earlier one, was never added, so subtracting it
  // would push the live total below the bytes really held.
  if (g_count != 0 && h->count == g_count) g_live -= static_cast<std::int64_t>(h->size);
  std::free(h);
}

}  // namespace

AllocationPeak::AllocationPeak() {
  g_count = g_next++;
  g_live = 0;
  g_peak = 0;
}

AllocationPeak::~AllocationPeak() { g_count = 0; }

std::int64_t AllocationPeak::peak() const { return g_peak; }

}  // namespace kelm::testsupport

void* operator new(std::size_t size) { return kelm::testsupport::allocate(size); }
void* operator new[](std::size_t size) { return kelm::testsupport::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kelm::testsupport::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kelm::testsupport::allocate_or_null(size);
}
void operator delete(void* p) noexcept { kelm::testsupport::release(p); }
void operator delete[](void* p) noexcept { kelm::testsupport::release(p); }
void operator delete(void* p, std::size_t) noexcept { kelm::testsupport::release(p); }
void operator delete[](void* p, std::size_t) noexcept { kelm::testsupport::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kelm::testsupport::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kelm::testsupport::release(p); }
