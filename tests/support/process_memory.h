#pragma once

// For tests: the memory of this process as the system counts it, from /proc/self/statm (in
// pages): the address space it has mapped and the part of it that is resident. -1 where it
// cannot be read.

#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace kelm::testsupport {

namespace detail {
inline std::int64_t statm_field(int field) {
  std::ifstream statm("/proc/self/statm");
  std::int64_t value = -1;
  for (int k = 0; k <= field; ++k) {
    if (!(statm >> value)) return -1;
  }
  return value * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}
}  // namespace detail

// The bytes of address space mapped now.
inline std::int64_t address_space_bytes() { return detail::statm_field(0); }

// The bytes resident now.
inline std::int64_t resident_bytes() { return detail::statm_field(1); }

}  // namespace kelm::testsupport
