#pragma once

// Requests for memory that fail on purpose, for the tests of what a run does when the system
// refuses memory. The driver tests' executable replaces the global operator new and delete for
// it (plain malloc and free while nothing is armed), nothrow requests included. The counted
// refusals are for one thread; refuse_beside refuses requests of the other threads.

#include <cstdint>

namespace kelm::driver::test {

enum class Refusal {
  kOne,         // only the chosen request fails; later ones are served again
  kFromThenOn,  // the chosen request and every later one fail (the memory is used up)
};

// Counts the requests from now on; request number k (1-based) fails as `how` says. k = 0
// counts without failing any.
void fail_allocation(std::uint64_t k, Refusal how);

// Serves every request again and stops counting.
void stop_failing();

// The requests counted since the last fail_allocation.
std::uint64_t allocations_counted();

// From now on each thread other than the calling one has its request number k (1-based,
// counted from the thread's start or from this call) refused, as when the memory it wanted is
// held by the threads beside it; the others are served. k = 0 refuses none. The side-by-side
// tasks of a run of the calling thread run on such threads and are refused their memory at
// some point of their work.
void refuse_beside(std::uint64_t k);

// The requests refused by refuse_beside since it was last called.
std::uint64_t refused_beside();

}  // namespace kelm::driver::test
