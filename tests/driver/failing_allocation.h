#pragma once

// Requests for memory that fail on purpose, for the tests of what a run does when the system
// refuses memory. The driver tests' executable replaces the global operator new and delete for
// it (plain malloc and free while nothing is armed), nothrow requests included. One thread.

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

}  // namespace kelm::driver::test
