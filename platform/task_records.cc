// The file of the side-by-side tasks' records (task_records.h).

#include "platform/task_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/process.h"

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

// The records of a segment as read back, for segments up to its size (longer ones, which hold a
// single long record, are read into a string of their own): a static buffer, so that a replay
// asks for no memory that could stay taken after it. One replay reads at a time.
std::mutex g_read_mutex;
alignas(8) char g_records[4096];

[[noreturn]] void failed(const char* what) {
  fail_unchecked(std::string("kelm: the file of the side-by-side tasks' output cannot be ") + what);
}

// An unnamed file in /tmp that only this process can reach, or -1.
int open_unnamed() {
#if defined(O_TMPFILE)
  const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // A file system without unnamed files: a name that nobody can guess, removed at once.
  char name[] = "/tmp/kelm-XXXXXX";
  const int named = ::mkostemp(name, O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name);
  return named;
}

// Moves n bytes between `data` and the file at position `at` with as many calls of `op` (pwrite
// or pread) as it takes; a call that fails, or that moves nothing, ends the run.
template <class Byte, class Op>
void move_all(Op op, Byte* data, std::size_t n, std::uint64_t at, const char* failure) {
  while (n > 0) {
    const ssize_t done = op(g_fd, data, n, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) failed(failure);
    data += done;
    n -= static_cast<std::size_t>(done);
    at += static_cast<std::uint64_t>(done);
  }
}

void write_at(const void* data, std::size_t n, std::uint64_t at) {
  move_all(::pwrite, static_cast<const char*>(data), n, at, "written");
}

void read_at(void* data, std::size_t n, std::uint64_t at) {
  move_all(::pread, static_cast<char*>(data), n, at, "read");
}

}  // namespace

bool task_record_file() {
  if (!g_tried) {
    g_tried = true;
    g_fd = open_unnamed();
  }
  return g_fd >= 0;
}

void encode_task_record(std::string& records, int unit, std::string_view text) {
  const RecordHeader header{text.size(), unit, 0};
  records.append(reinterpret_cast<const char*>(&header), sizeof(header));
  records.append(text);
}

namespace {

// Writes the parts one after another as a new segment, its header first, links it after `last`
// and returns its position.
std::uint64_t append_parts(std::uint64_t last, iovec* parts, int count) {
  std::uint64_t whole = 0;
  for (int k = 0; k < count; ++k) whole += parts[k].iov_len;
  const std::uint64_t at = g_end.fetch_add(whole);
  // One write where the system takes the parts whole, one a part otherwise.
  ssize_t done = -1;
  do {
    done = ::pwritev(g_fd, parts, count, static_cast<off_t>(at));
  } while (done < 0 && errno == EINTR);
  if (done < 0 || static_cast<std::uint64_t>(done) != whole) {
    std::uint64_t to = at;
    for (int k = 0; k < count; ++k) {
      write_at(parts[k].iov_base, parts[k].iov_len, to);
      to += parts[k].iov_len;
    }
  }
  if (last != kNoRecord) write_at(&at, sizeof(at), last + kNextField);
  return at;
}

}  // namespace

std::uint64_t append_task_segment(std::uint64_t last, std::string_view records) {
  SegmentHeader header{kNoRecord, records.size()};
  iovec parts[2] = {{&header, sizeof(SegmentHeader)},
                    {const_cast<char*>(records.data()), records.size()}};
  return append_parts(last, parts, 2);
}

std::uint64_t append_task_record(std::uint64_t last, int unit, std::string_view text) {
  SegmentHeader header{kNoRecord, encoded_task_record_size(text.size())};
  RecordHeader record{text.size(), unit, 0};
  iovec parts[3] = {{&header, sizeof(SegmentHeader)},
                    {&record, sizeof(RecordHeader)},
                    {const_cast<char*>(text.data()), text.size()}};
  return append_parts(last, parts, 3);
}

void end_task_chain(std::uint64_t last) {
  write_at(&kNoRecord, sizeof(kNoRecord), last + kNextField);
}

void visit_task_chain(std::uint64_t first,
                      void (*visit)(void* context, int unit, std::string_view text),
                      void* context) {
  const std::lock_guard<std::mutex> lock(g_read_mutex);
  for (std::uint64_t at = first; at != kNoRecord;) {
    SegmentHeader header{};
    read_at(&header, sizeof(SegmentHeader), at);
    std::string long_records;
    char* records = g_records;
    if (header.length > sizeof(g_records)) {
      long_records.resize(header.length);
      records = long_records.data();
    }
    read_at(records, header.length, at + sizeof(SegmentHeader));
    for (std::uint64_t k = 0; k < header.length;) {
      RecordHeader record{};
      if (header.length - k < sizeof(RecordHeader)) failed("read");
      std::memcpy(&record, records + k, sizeof(RecordHeader));
      k += sizeof(RecordHeader);
      if (record.length > header.length - k) failed("read");
      visit(context, record.unit, std::string_view(records + k, record.length));
      k += record.length;
    }
    at = header.next;
  }
}

void hold_task_chain() { g_chains.fetch_add(1, std::memory_order_relaxed); }

void release_task_chain() { g_chains.fetch_sub(1, std::memory_order_relaxed); }

void reuse_task_record_file() {
  if (g_fd < 0 || g_chains.load(std::memory_order_relaxed) != 0) return;
  if (g_end.load(std::memory_order_relaxed) == 0) return;
  if (::ftruncate(g_fd, 0) != 0) failed("emptied");
  g_end.store(0, std::memory_order_relaxed);
}

std::uint64_t task_record_file_size() {
  if (g_fd < 0) return 0;
  struct stat info {};
  if (::fstat(g_fd, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace kelm::platform::detail
