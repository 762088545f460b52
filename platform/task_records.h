#pragma once

// Internal to the platform: the file in which the records of side-by-side tasks wait for their
// replay while the run is under a limit on memory (parallel.h). It is one unnamed temporary file
// (temporary.h: in TMPDIR or /tmp), made on first use and kept, empty or not, for the rest of
// the process; nobody can open it by a name. Each task output's records are a chain of segments
// in it: a segment is a header (the position of the next segment of the chain and the length of
// what follows) and one or more records (each its unit, its length and its text), written at a
// position of its own, so that tasks on several threads append at once without a lock, and an
// output holds only the positions of its first and last segment whatever it keeps.
//
// The file is a place to wait, not the only one: a segment that the file refuses (a full disk,
// a limit on file sizes, an error of the device) is not written, its caller keeps the records
// in memory, and from then on the file takes no more writes (task_record_file is false), so
// that every record after them waits in memory too. Only a segment written that cannot be read
// back ends the run, as a failure KELM does not check itself (fail_unchecked).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::platform::detail {

// The position of no segment: the end of a chain, an empty one, or a segment not written.
inline constexpr std::uint64_t kNoRecord = ~std::uint64_t{0};

// Whether records can be written to the file: it is made on the first call; when it cannot be
// made, or once it has refused a write, this and every later call return false. The first call
// comes from the thread that starts a side-by-side run, before any thread beside it; later ones
// from any thread.
[[nodiscard]] bool task_record_file();

// The same once the first call has been made, from any thread: whether the file takes writes.
[[nodiscard]] bool task_record_file_takes_writes();

// Appends one record to the records of a segment under construction.
void encode_task_record(std::string& records, int unit, std::string_view text);

// The bytes that encode_task_record adds for a text of `length` bytes.
[[nodiscard]] constexpr std::size_t encoded_task_record_size(std::size_t length) {
  return 16 + length;
}

// Hands the records encoded in `records` (by encode_task_record) to visit(context, unit, text)
// in order.
void decode_task_records(std::string_view records,
                         void (*visit)(void* context, int unit, std::string_view text),
                         void* context);

// Appends a segment of the records encoded in `records` to the chain whose last segment is at
// `last` (kNoRecord: the chain's first), and returns its position; kNoRecord when the file
// refuses it (the chain is then as it was, and the file takes no more writes). Threads may
// append to different chains at once.
[[nodiscard]] std::uint64_t append_task_segment(std::uint64_t last, std::string_view records);

// The same for a segment of one record, made of the unit and the text as they are (without a
// copy in memory).
[[nodiscard]] std::uint64_t append_task_record(std::uint64_t last, int unit, std::string_view text);

// Hands the records of the chain from its segment at `first` to its segment at `last` to
// visit(context, unit, text) in order; the segments appended after `last` (of a task run again,
// say) are not part of it.
void visit_task_chain(std::uint64_t first,
                      std::uint64_t last,
                      void (*visit)(void* context, int unit, std::string_view text),
                      void* context);

// The chains that some task output holds: one more, one less. When none is held the file is
// emptied at the next reuse_task_record_file.
void hold_task_chain();
void release_task_chain();

// Empties the file when no task output holds a chain in it (its space is then written anew, or
// given back once the file takes no more writes). To be called by the thread that starts a
// side-by-side run, before any thread beside it; never in a child process forked from the
// program, which shares the file with its parent (and appends after what the parent has
// written).
void reuse_task_record_file();

// For tests: the bytes in the file (0 when it has not been made); the most bytes the file takes
// (a write beyond is refused as by a full disk; kNoRecord: no such bound), which also lets the
// file take writes again after a refusal (while no output holds records); and whether the file can
// be made at all (false: as if the temporary folder refused it, for the next side-by-side runs).
[[nodiscard]] std::uint64_t task_record_file_size();
void set_task_record_file_room(std::uint64_t bytes);
void set_task_record_file_unavailable(bool unavailable);

}  // namespace kelm::platform::detail
