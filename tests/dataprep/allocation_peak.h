#pragma once

// The largest number of bytes that operator new has handed out and not yet taken back at any
// one time while an AllocationPeak is alive, for checking what a reader holds beside the
// arrays it fills. The data-preparation tests' executable replaces the global operator new and
// delete for it (every block carries a small header with its size; the nothrow forms too, so
// that no runtime pairs its own allocation with these releases); blocks created before the
// count began are not counted when they are freed during it. One count at a time, one thread.
// Large matrix storage (utilities/matrix.h) comes from calloc and is not counted.

#include <cstdint>

namespace kelm::dataprep::test {

class AllocationPeak {
 public:
  AllocationPeak();
  ~AllocationPeak();
  AllocationPeak(const AllocationPeak&) = delete;
  AllocationPeak& operator=(const AllocationPeak&) = delete;

  // The largest total of live counted bytes since construction.
  std::int64_t peak() const;
};

}  // namespace kelm::dataprep::test
