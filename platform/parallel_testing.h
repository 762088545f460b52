#pragma once

// For tests only: threads that the system refuses, a calling thread that waits for its team, the
// tasks each side-by-side run receives, and the file of task records without a limit on memory,
// full or missing.
// The product never sets the limit or the wait: a side-by-side run makes as many threads as it
// needs and the system gives, and every thread starts at once.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm::platform::for_tests {

// Every later side-by-side run makes at most `helpers` threads beside the calling thread: the
// next one it asks for is refused as the system refuses a thread it cannot give. Negative: no
// limit (the default).
void set_helper_limit(int helpers);

// true: in every later side-by-side run with threads beside the calling one, the calling thread
// takes no task until one of them has taken one (or none is left), so that a test of what a
// task does beside others does not hang on how the system schedules the threads. false: the
// calling thread starts at once (the default).
void set_caller_waits_for_a_helper(bool waits);

// Every later side-by-side run (other than one inside a task) appends its number of tasks to
// *counts; null stops it (the default). The caller keeps *counts alive meanwhile.
void record_task_counts(std::vector<std::size_t>* counts);

// true: every later side-by-side run keeps its tasks' records in the file of task records as
// under a limit on memory, also without one (so that the sanitizer builds, which cannot run under
// a limit, check that file too). false: only under a limit (the default).
void set_records_in_file(bool in_file);

// The bytes in the file of task records (0 when it has not been made).
[[nodiscard]] std::uint64_t task_record_file_size();

// The file of task records takes at most `bytes` bytes: a write beyond them is refused as a full
// disk refuses it. Setting it (to any number, or to kAnyRoom for no bound, the default) also lets
// the file take writes again after one it refused; to be set while no task output holds records.
inline constexpr std::uint64_t kAnyRoom = ~std::uint64_t{0};
void set_task_record_file_room(std::uint64_t bytes);

// true: the later side-by-side runs find that the file of task records cannot be made, as when
// the temporary folder refuses it. false: as the system has it (the default).
void set_task_record_file_unavailable(bool unavailable);

}  // namespace kelm::platform::for_tests
