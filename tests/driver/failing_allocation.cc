#include "tests/driver/failing_allocation.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelm::driver::test {

namespace {

bool g_counting = false;
std::uint64_t g_count = 0;
std::uint64_t g_fail_at = 0;  // 0: none fails
Refusal g_how = Refusal::kOne;

bool refused() {
  if (!g_counting) return false;
  ++g_count;
  if (g_fail_at == 0) return false;
  return g_count == g_fail_at || (g_how == Refusal::kFromThenOn && g_count > g_fail_at);
}

void* allocate(std::size_t size) {
  if (refused()) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_or_null(std::size_t size) noexcept {
  if (refused()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void fail_allocation(std::uint64_t k, Refusal how) {
  g_count = 0;
  g_fail_at = k;
  g_how = how;
  g_counting = true;
}

void stop_failing() {
  g_counting = false;
  g_fail_at = 0;
}

std::uint64_t allocations_counted() { return g_count; }

}  // namespace kelm::driver::test

// Every form that pairs with the plain delete is replaced, the nothrow ones included: the
// address sanitizer's runtime would otherwise give them its own allocator.
void* operator new(std::size_t size) { return kelm::driver::test::allocate(size); }
void* operator new[](std::size_t size) { return kelm::driver::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return kelm::driver::test::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return kelm::driver::test::allocate_or_null(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
