#pragma once

// The largest number of bytes that operator new has handed out and not yet taken back at any
// one time while an AllocationPeak is alive: for checking memory estimates against what code
// really creates, and what a reader holds beside the arrays it fills. A test executable that
// uses it adds allocation_peak.cc to its sources (it is not part of kelm_testsupport, which
// every test executable links): that file replaces the global operator new and delete, the
// nothrow forms included (every block carries a small header with its size). Blocks created
// before the count began are not counted when they are freed during it. One count at a time,
// one thread. Large matrix storage (utilities/matrix.h) comes from calloc and is not counted.

#include <cstdint>

namespace kelm::testsupport {

class AllocationPeak {
 public:
  AllocationPeak();
  ~AllocationPeak();
  AllocationPeak(const AllocationPeak&) = delete;
  AllocationPeak& operator=(const AllocationPeak&) = delete;

  // The largest total of live counted bytes since construction.
  std::int64_t peak() const;
};

}  // namespace kelm::testsupport
