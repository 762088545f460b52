#pragma once

// The largest number of bytes that operator new has handed out and not yet taken back at any
// one time while an AllocationPeak is alive, for checking memory estimates against what code
// really creates. The standard-error tests' executable replaces the global operator new and
// delete for it (every block carries a small header with its size); blocks created before the
// count began are not counted when they are freed during it. One count at a time, one thread.

#include <cstdint>

namespace kelm::stderrors::test {

class AllocationPeak {
 public:
  AllocationPeak();
  ~AllocationPeak();
  AllocationPeak(const AllocationPeak&) = delete;
  AllocationPeak& operator=(const AllocationPeak&) = delete;

  // The largest total of live counted bytes since construction.
  std::int64_t peak() const;
};

}  // namespace kelm::stderrors::test
