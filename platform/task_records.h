#pragma once

// Internal to the platform: the file in which the records of side-by-side tasks wait for their
// replay while the run is under a limit on memory (parallel.h). It is one unnamed file in /tmp,
// made on first use and kept, empty or not, for the rest of the process; nobody can open it by a
// name. Each task output's records are a chain of segments in it: a segment is a header (the
// position of the next segment of the chain and the length of what follows) and one or more
// records (each its unit, its length and its text), written at a position of its own, so that
// tasks on several threads append at once without a lock, and an output holds only the positions
// of its first and last segment whatever it keeps.
//
// A segment that cannot be written or read back ends the run as a failure KELM does not check
// itself (fail_unchecked), as the scratch file of raw cases does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::platform::detail {

// The position of no segment: the end of a chain, or an empty one.
inline constexpr std::uint64_t kNoRecord = ~std::uint64_t{0};

// Whether the file can be had: it is made on the first call; when it cannot be made, this and
// every later call return false. To be called by the thread that starts a side-by-side run,
// before any thread beside it.
[[nodiscard]] bool task_record_file();

// Appends one record to the records of a segment under construction.
void encode_task_record(std::string& records, int unit, std::string_view text);

// The bytes that encode_task_record adds for a text of `length` bytes.
[[nodiscard]] constexpr std::size_t encoded_task_record_size(std::size_t length) {
  return 16 + length;
}

// Appends a segment of the records encoded in `records` to the chain whose last segment is at
// `last` (kNoRecord: the chain's first), and returns its position. Threads may append to
// different chains at once.
std::uint64_t append_task_segment(std::uint64_t last, std::string_view records);

// The same for a segment of one record, made of the unit and the text as they are (without a
// copy in memory).
std::uint64_t append_task_record(std::uint64_t last, int unit, std::string_view text);

// Makes the segment at `last` the end of its chain: the segments after it are dropped.
void end_task_chain(std::uint64_t last);

// Hands the records of the chain that begins at `first` to visit(context, unit, text) in order.
void visit_task_chain(std::uint64_t first,
                      void (*visit)(void* context, int unit, std::string_view text),
                      void* context);

// The chains that some task output holds: one more, one less. When none is held the file is
// emptied at the next reuse_task_record_file.
void hold_task_chain();
void release_task_chain();

// Empties the file when no task output holds a chain in it (its space is then written anew). To
// be called by the thread that starts a side-by-side run, before any thread beside it; never in
// a child process forked from the program, which shares the file with its parent (and appends
// after what the parent has written).
void reuse_task_record_file();

// The bytes in the file (0 when it has not been made), for tests.
[[nodiscard]] std::uint64_t task_record_file_size();

}  // namespace kelm::platform::detail
