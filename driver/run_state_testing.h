#pragma once

// For tests only: the array budget that every memory check of the run compares with, lowered
// so that a small problem meets the checks that only a very large one meets in a real run, and
// a hook that puts it back to kArrayBudgetBytes so that tests do not depend on their order.

#include <cstdint>

namespace kelm::driver::for_tests {

void set_array_budget(std::int64_t bytes);

// Restores kArrayBudgetBytes.
void reset_array_budget();

}  // namespace kelm::driver::for_tests
