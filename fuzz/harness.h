#pragma once

// Fuzzing harnesses: one entry per input path of the program. Each entry takes arbitrary bytes,
// feeds them to the program's own readers and returns normally, whatever the bytes are: an
// ending of the run (platform::end_process, from a stage or from inside a subsystem) is caught
// through the end hook, so one process can run entry after entry. A broken property of the
// readers (an item count beyond its targets, a read position past its text, an exit status
// outside 0..2, ...) aborts, so that the fuzzer and the replay test report it.
//
// The same entries serve the libFuzzer targets (clang, fuzz_main.cc) and the replay of the
// corpora that CTest runs in the normal build (replay.cc).
//
// Entries (the input layouts are described at each entry's source):
//   listio       the free-format reader on internal texts and on a file unit, character and
//                record reads (listio_entry.cc)
//   command_file the command line's split and the command-file reader with its keyword
//                conversions (command_file_entry.cc)
//   data_file    the data-file header with names and the target or order matrix, then the
//                option checks and the body of the data file (data_file_entry.cc)
//   whole_run    a whole run from a command file and a data file, sizes capped so that one
//                input runs in milliseconds (whole_run_entry.cc)

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelm::fuzz {

using Bytes = std::span<const std::uint8_t>;

void listio_entry(Bytes input);
void command_file_entry(Bytes input);
void data_file_entry(Bytes input);
void whole_run_entry(Bytes input);

struct Entry {
  std::string_view name;
  void (*run)(Bytes input);
};

// Every entry by name; nullptr when there is none.
const Entry* find_entry(std::string_view name);

}  // namespace kelm::fuzz
