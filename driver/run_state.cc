#include "driver/run_state.h"

#include "driver/run_state_testing.h"
#include "platform/io.h"
#include "utilities/sizes.h"

namespace kelm::driver {

namespace {
struct BudgetState {
  std::int64_t bytes = kArrayBudgetBytes;
};

BudgetState& budget_state() {
  static BudgetState state;
  return state;
}
}  // namespace

std::int64_t array_budget_bytes() { return budget_state().bytes; }

namespace for_tests {

void set_array_budget(std::int64_t bytes) { budget_state().bytes = bytes; }

void reset_array_budget() { budget_state() = BudgetState(); }

}  // namespace for_tests

bool fits_budget(std::initializer_list<ArrayRequest> requests) {
  const std::int64_t budget = array_budget_bytes();
  std::int64_t total = 0;
  for (const ArrayRequest& r : requests) {
    if (r.elements < 0) return false;  // a count that overflowed on the way
    const std::int64_t bytes = util::checked_product(r.elements, r.bytes_each);
    if (bytes < 0 || bytes > budget - total) return false;
    total += bytes;
  }
  return true;
}

void report_no_memory(RunState& st) {
  // The free-format line of the text, as one fixed record: no string is built for it.
  platform::write_record(platform::kReport, " * Error: Not enough memory for this problem!");
  st.ErrorFlag = true;
}

}  // namespace kelm::driver
