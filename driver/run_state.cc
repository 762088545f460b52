#include "driver/run_state.h"

#include <limits>

#include "driver/run_state_testing.h"
#include "platform/io.h"

namespace kelm::driver {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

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

std::int64_t checked_product(std::int64_t n, std::int64_t k) {
  if (n <= 0 || k <= 0) return 0;
  if (n > kMax / k) return -1;
  return n * k;
}

std::int64_t checked_packed(std::int64_t n) {
  if (n <= 0) return 0;
  if (n == kMax) return -1;
  // n(n+1)/2 with the even factor halved first.
  const std::int64_t a = n % 2 == 0 ? n / 2 : n;
  const std::int64_t b = n % 2 == 0 ? n + 1 : (n + 1) / 2;
  return checked_product(a, b);
}

bool fits_budget(std::initializer_list<ArrayRequest> requests) {
  const std::int64_t budget = array_budget_bytes();
  std::int64_t total = 0;
  for (const ArrayRequest& r : requests) {
    if (r.elements < 0) return false;  // a count that overflowed on the way
    const std::int64_t bytes = checked_product(r.elements, r.bytes_each);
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
