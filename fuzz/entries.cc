// The table of fuzzing entries by name.

#include "fuzz/harness.h"

namespace kelm::fuzz {

namespace {

constexpr Entry kEntries[] = {
    {"listio", listio_entry},
    {"command_file", command_file_entry},
    {"data_file", data_file_entry},
    {"whole_run", whole_run_entry},
};

}  // namespace

const Entry* find_entry(std::string_view name) {
  for (const Entry& e : kEntries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace kelm::fuzz
