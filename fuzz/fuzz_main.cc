// The libFuzzer target of one entry, chosen when it is built (KELM_FUZZ_ENTRY, a name of
// entries.cc).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

#ifndef KELM_FUZZ_ENTRY
#error "KELM_FUZZ_ENTRY names the entry of this target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kelm::fuzz::Entry* entry = [] {
    const kelm::fuzz::Entry* e = kelm::fuzz::find_entry(KELM_FUZZ_ENTRY);
    if (e == nullptr) {
      std::fprintf(stderr, "no fuzzing entry %s\n", KELM_FUZZ_ENTRY);
      std::abort();
    }
    return e;
  }();
  entry->run(kelm::fuzz::Bytes(data, size));
  return 0;
}
