// The file of the side-by-side tasks' records (task_records.h).

#include "platform/task_records.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/process.h"
#include "platform/temporary.h"

namespace kelm::platform::detail {

namespace {

// What comes before the records of a segment, and before the text of every record.
struct SegmentHeader {
  std::uint64_t next;    // the position of the next segment of the chain, or kNoRecord
  std::uint64_t length;  // of the records that follow
};
constexpr std::uint64_t kNextField = offsetof(SegmentHeader, next);
struct RecordHeader {
  std::uint64_t length;  // of the text
  std::int32_t unit;
  std::int32_t unused;
};
static_assert(sizeof(RecordHeader) == encoded_task_record_size(0));

int g_fd = -1;
bool g_tried = false;
// The end of what has been written; appends take their place by moving it on.
std::atomic<std::uint64_t> g_end{0};
// The chains that task outputs hold.
std::atomic<std::int64_t> g_chains{0};
// Set once the file has refused a write: it takes no more.
std::atomic<bool> g_refused{false};
// The test hooks: the most bytes the file takes, and a file that cannot be made.
std::atomic<std::uint64_t> g_room{kNoRecord};
std::atomic<bool> g_unavailable{false};

// The records of a segment as read back, for segments up to its size (longer ones, which hold a
// single long record, are read into a string of their own): a static buffer, so that a replay
// asks for no memory that could stay taken after it. One replay reads at a time.
std::mutex g_read_mutex;
alignas(8) char g_records[4096];

[[noreturn]] void unreadable() {
  fail_unchecked("kelm: the file of the side-by-side tasks' output cannot be read");
}

// Moves n bytes between `data` and the file at position `at` with as many calls of `op` (pwrite
// or pread) as it takes; false when a call fails or moves nothing.
template <class Byte, class Op>
bool move_all(Op op, Byte* data, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t done = op(g_fd, data, n, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
    at += static_cast<std::uint64_t>(done);
  }
  return true;
}

// Writes n bytes at position `at`; false when the file refuses them (some may have been
// written). Under the test hook's room the part below it is written and the rest refused, as a
// full disk does.
bool write_at(const char* data, std::size_t n, std::uint64_t at) {
  const std::uint64_t room = g_room.load(std::memory_order_relaxed);
  if (room != kNoRecord && at + n > room) {
    if (at < room) (void)move_all(::pwrite, data, static_cast<std::size_t>(room - at), at);
    return false;
  }
  return move_all(::pwrite, data, n, at);
}

// Reads n bytes at position `at`; a read that fails, or finds the file shorter, ends the run.
void read_at(char* data, std::size_t n, std::uint64_t at) {
  if (!move_all(::pread, data, n, at)) unreadable();
}

// Writes the parts one after another as a new segment, its header first, links it after `last`
// and returns its position; kNoRecord when the file refuses any of it, which it then keeps
// doing. A segment not linked is never read: what it left in the file does no harm.
std::uint64_t append_parts(std::uint64_t last, const iovec* parts, int count) {
  std::uint64_t whole = 0;
  for (int k = 0; k < count; ++k) whole += parts[k].iov_len;
  const std::uint64_t at = g_end.fetch_add(whole);
  // One write where the system takes the parts whole, the rest part by part otherwise.
  std::uint64_t done = 0;
  if (g_room.load(std::memory_order_relaxed) == kNoRecord) {
    ssize_t written = -1;
    do {
      written = ::pwritev(g_fd, parts, count, static_cast<off_t>(at));
    } while (written < 0 && errno == EINTR);
    if (written > 0) done = static_cast<std::uint64_t>(written);
  }
  bool taken = true;
  std::uint64_t begin = 0;
  for (int k = 0; k < count && taken; ++k) {
    const std::uint64_t end = begin + parts[k].iov_len;
    if (done < end) {
      const std::uint64_t skip = done > begin ? done - begin : 0;
      taken = write_at(static_cast<const char*>(parts[k].iov_base) + skip,
                       static_cast<std::size_t>(parts[k].iov_len - skip),
                       at + begin + skip);
    }
    begin = end;
  }
  if (taken && last != kNoRecord) {
    taken = write_at(reinterpret_cast<const char*>(&at), sizeof(at), last + kNextField);
  }
  if (!taken) {
    g_refused.store(true, std::memory_order_relaxed);
    return kNoRecord;
  }
  return at;
}

}  // namespace

bool task_record_file() {
  if (!g_tried) {
    g_tried = true;
    g_fd = open_temporary_file();
  }
  return task_record_file_takes_writes();
}

bool task_record_file_takes_writes() {
  return g_fd >= 0 && !g_refused.load(std::memory_order_relaxed) &&
         !g_unavailable.load(std::memory_order_relaxed);
}

void encode_task_record(std::string& records, int unit, std::string_view text) {
  const RecordHeader header{text.size(), unit, 0};
  records.append(reinterpret_cast<const char*>(&header), sizeof(header));
  records.append(text);
}

void decode_task_records(std::string_view records,
                         void (*visit)(void* context, int unit, std::string_view text),
                         void* context) {
  for (std::size_t k = 0; k < records.size();) {
    RecordHeader record{};
    if (records.size() - k < sizeof(RecordHeader)) unreadable();
    std::memcpy(&record, records.data() + k, sizeof(RecordHeader));
    k += sizeof(RecordHeader);
    if (record.length > records.size() - k) unreadable();
    visit(context, record.unit, records.substr(k, record.length));
    k += record.length;
  }
}

std::uint64_t append_task_segment(std::uint64_t last, std::string_view records) {
  SegmentHeader header{kNoRecord, records.size()};
  const iovec parts[2] = {{&header, sizeof(SegmentHeader)},
                          {const_cast<char*>(records.data()), records.size()}};
  return append_parts(last, parts, 2);
}

std::uint64_t append_task_record(std::uint64_t last, int unit, std::string_view text) {
  SegmentHeader header{kNoRecord, encoded_task_record_size(text.size())};
  RecordHeader record{text.size(), unit, 0};
  const iovec parts[3] = {{&header, sizeof(SegmentHeader)},
                          {&record, sizeof(RecordHeader)},
                          {const_cast<char*>(text.data()), text.size()}};
  return append_parts(last, parts, 3);
}

void visit_task_chain(std::uint64_t first,
                      std::uint64_t last,
                      void (*visit)(void* context, int unit, std::string_view text),
                      void* context) {
  const std::lock_guard<std::mutex> lock(g_read_mutex);
  for (std::uint64_t at = first;;) {
    if (at == kNoRecord) unreadable();  // the chain ends before its last segment
    SegmentHeader header{};
    read_at(reinterpret_cast<char*>(&header), sizeof(SegmentHeader), at);
    std::string long_records;
    char* records = g_records;
    if (header.length > sizeof(g_records)) {
      long_records.resize(header.length);
      records = long_records.data();
    }
    read_at(records, header.length, at + sizeof(SegmentHeader));
    decode_task_records(std::string_view(records, header.length), visit, context);
    if (at == last) return;
    at = header.next;
  }
}

void hold_task_chain() { g_chains.fetch_add(1, std::memory_order_relaxed); }

void release_task_chain() { g_chains.fetch_sub(1, std::memory_order_relaxed); }

void reuse_task_record_file() {
  if (g_fd < 0 || g_chains.load(std::memory_order_relaxed) != 0) return;
  if (g_end.load(std::memory_order_relaxed) == 0) return;
  // A file that cannot be emptied is appended to: nothing in it is read any more.
  if (::ftruncate(g_fd, 0) == 0) g_end.store(0, std::memory_order_relaxed);
}

std::uint64_t task_record_file_size() {
  if (g_fd < 0) return 0;
  struct stat info {};
  if (::fstat(g_fd, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void set_task_record_file_room(std::uint64_t bytes) {
  g_room.store(bytes, std::memory_order_relaxed);
  g_refused.store(false, std::memory_order_relaxed);
}

void set_task_record_file_unavailable(bool unavailable) {
  g_unavailable.store(unavailable, std::memory_order_relaxed);
}

}  // namespace kelm::platform::detail
