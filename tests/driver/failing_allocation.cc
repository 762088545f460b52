/*
 * Replaces every global new and delete with malloc and free, asking refused() before each request.
 * Requests can fail in two ways. fail_allocation arms a shared count that refuses request k once
 * or from then on. refuse_beside refuses the k-th request of each thread other than the arming
 * one, each thread counting in its own thread-local counter.
 */
#include "tests/driver/failing_allocation.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

namespace kelm::driver::test {

namespace {

bool g_counting = false;
std::uint64_t g_count = 0;
std::uint64_t g_fail_at = 0;  // 0: none fails
Refusal g_how = Refusal::kOne;

// refuse_beside: the request to refuse on other threads (0: none), the thread that armed it,
// and the requests of this thread since then.
std::atomic<std::uint64_t> g_beside_at{0};
std::atomic<std::uint64_t> g_beside_refused{0};
std::atomic<std::thread::id> g_armed_on;
thread_local std::uint64_t t_beside_count = 0;
thread_local std::uint64_t t_beside_round = 0;
std::atomic<std::uint64_t> g_beside_round{0};

// Each refuse_beside call bumps g_beside_round. A thread whose stored round differs restarts its
// count, so k counts from the call. With k = 3, a thread's third request is refused and its fourth
// is served.
bool refused_as_beside() {
  const std::uint64_t k = g_beside_at.load(std::memory_order_relaxed);
  if (k == 0 || std::this_thread::get_id() == g_armed_on.load(std::memory_order_relaxed))
    return false;
  const std::uint64_t round = g_beside_round.load(std::memory_order_relaxed);
  if (t_beside_round != round) {
    t_beside_round = round;
    t_beside_count = 0;
  }
  if (++t_beside_count != k) return false;
  g_beside_refused.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The beside check runs first, so a request it refuses is not added to g_count.
bool refused() {
  if (refused_as_beside()) return true;
  if (!g_counting) return false;
  ++g_count;
  if (g_fail_at == 0) return false;
  // With g_fail_at = 2, kOne refuses only request 2, while kFromThenOn refuses requests 2, 3 and
  // so on.
  return g_count == g_fail_at || (g_how == Refusal::kFromThenOn && g_count > g_fail_at);
}

void* allocate(std::size_t size) {
  if (refused()) throw std::bad_alloc();
  // A zero-size request still asks malloc for one byte, so the pointer is not null.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_or_null(std::size_t size) noexcept {
  if (refused()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Resetting g_count makes k count from this call.
void fail_allocation(std::uint64_t k, Refusal how) {
  g_count = 0;
  g_fail_at = k;
  g_how = how;
  g_counting = true;
}

// g_count is kept so that allocations_counted still reports the finished count.
void stop_failing() {
  g_counting = false;
  g_fail_at = 0;
}

std::uint64_t allocations_counted() { return g_count; }

void refuse_beside(std::uint64_t k) {
  g_armed_on.store(std::this_thread::get_id(), std::memory_order_relaxed);
  g_beside_round.fetch_add(1, std::memory_order_relaxed);
  g_beside_refused.store(0, std::memory_order_relaxed);
  g_beside_at.store(k, std::memory_order_relaxed);
}

std::uint64_t refused_beside() { return g_beside_refused.load(std::memory_order_relaxed); }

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
// Each form frees with free, as every new form allocates with malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
