// Side-by-side tasks: the task output active on each thread, the replay in task order, and the
// team of threads that runs the tasks.

#include "platform/parallel.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "platform/io.h"
#include "platform/io_internal.h"
#include "platform/parallel_testing.h"
#include "platform/process.h"
#include "platform/task_records.h"

namespace kelm::platform {

namespace {

// The task output collecting this thread's records, or null: a task's own thread writes only
// into it, so no two threads ever share one.
thread_local TaskOutput* t_active = nullptr;

// True on a thread while it takes part in a side-by-side run: a side-by-side run inside one of
// its tasks runs on that task's thread alone, so that teams do not multiply.
thread_local bool t_on_team = false;

// The records that the tasks of this thread keep in the file of task records wait here until
// the task ends or the buffer is full, so that they go to the file in few writes. Set by
// run_side_by_side on every thread of the team for the length of its work.
struct FileBuffer {
  std::string records;
  TaskOutput* owner = nullptr;  // the output whose records wait, or null
};
thread_local FileBuffer* t_file_buffer = nullptr;
constexpr std::size_t kFileBufferBytes = 4096;

// Stops a task at an ending of the run. Thrown only by end_inside_task, on the task's thread,
// and caught by the TaskOutput::run that started the task: it never leaves the platform's
// task runner, and an ending outside a task never throws it.
struct TaskEnded {};

// Makes an output active on this thread for the life of the object.
class Activation {
 public:
  explicit Activation(TaskOutput* output) : previous_(t_active) { t_active = output; }
  ~Activation() { t_active = previous_; }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

 private:
  TaskOutput* previous_;
};

// Set in a child process forked from the program (a death test's child, say): there the tasks
// run one after another on the child's one thread. The child is a copy of the thread that
// forked alone, and a process forked from one that had other threads must not count on making
// threads of its own (locks those threads held stay taken in the child; ThreadSanitizer ends
// such a child). Written only by the fork's child handler, which runs in the child while it has
// one thread.
std::atomic<bool> g_forked_child{false};

void on_fork_child() { g_forked_child.store(true, std::memory_order_relaxed); }

// Registered when the program starts, before any thread or fork.
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, &on_fork_child);

// The test hooks (parallel_testing.h): the most threads a side-by-side run may make beside the
// calling thread (negative: as many as the system gives), and whether the calling thread leaves
// the first task to a thread beside it.
std::atomic<int> g_helper_limit{-1};
std::atomic<bool> g_caller_waits{false};
// The test hook that receives the number of tasks of every side-by-side run (not inside a task),
// and the one that keeps the tasks' records in the file also without a limit on memory.
std::atomic<std::vector<std::size_t>*> g_task_counts{nullptr};
std::atomic<bool> g_records_in_file{false};

// Whether the process runs under a limit on its address space or on its data segment (`ulimit
// -v`, `ulimit -d`), read once, when the first side-by-side run starts.
bool under_a_memory_limit() {
  static const bool limited = [] {
    const auto limited_by = [](int resource) {
      rlimit limit{};
      return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    };
    return limited_by(RLIMIT_AS) || limited_by(RLIMIT_DATA);
  }();
  return limited;
}

// Under a limit on the address space or on the data segment, every
// thread allocates from the one heap of the calling thread. The C library otherwise gives a
// thread beside it a heap of its own, which reserves 64 MiB of address space at its first
// request and keeps it, with the memory it has handed out, for the rest of the process: a run
// on several threads would then leave the requests after its side-by-side runs less room than a
// run on one thread has. Without a limit that costs nothing, and the threads keep their own
// heaps, where they allocate without waiting for each other. Decided before the first thread
// beside the calling one is made.
void share_one_heap_under_a_limit() {
#if defined(__GLIBC__)
  static const bool decided = [] {
    if (under_a_memory_limit()) (void)mallopt(M_ARENA_MAX, 1);
    return true;
  }();
  (void)decided;
#endif
}

// Under a limit on memory, once the threads beside the calling one have finished: the heap's
// free memory at its end goes back to the system. The tasks that ran at once made the heap
// larger than tasks run one after another need, and the C library keeps what it grew (it gives
// memory back only when a large block is let go), where the requests after the run that the
// heap cannot serve (the large ones, which get memory of their own) would no longer find it.
void give_back_the_heap_under_a_limit() {
#if defined(__GLIBC__)
  if (under_a_memory_limit()) (void)malloc_trim(0);
#endif
}

// One thread of a team beside the calling thread, on a stack that the team maps for it and
// unmaps once the thread has been joined. The C library keeps the stacks it maps itself for
// later threads (up to 40 MiB of them), which would leave the requests after a side-by-side run
// less address space than a run on one thread has; a stack given to it is never kept.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { join(); }

  // Starts work(arg) on a new thread, with a stack of the size the C library gives its own
  // threads (from `ulimit -s`) and a guard page below it. Returns false, holding nothing, when
  // the system gives no room for the stack or no thread.
  bool start(void* (*work)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    std::size_t size = 0;
    bool made = false;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0 && pthread_attr_getstacksize(&attr, &size) == 0) {
      const auto guard = static_cast<std::size_t>(page);
      size = std::max<std::size_t>((size + guard - 1) / guard * guard, 16 * guard);
      void* base = mmap(nullptr,
                        size + guard,
                        PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                        -1,
                        0);
      if (base != MAP_FAILED) {
        char* stack = static_cast<char*>(base) + guard;
        if (mprotect(base, guard, PROT_NONE) == 0 &&
            pthread_attr_setstack(&attr, stack, size) == 0 &&
            pthread_create(&thread_, &attr, work, arg) == 0) {
          map_ = base;
          map_size_ = size + guard;
          made = true;
        } else {
          munmap(base, size + guard);
        }
      }
    }
    pthread_attr_destroy(&attr);
    return made;
  }

  // Waits for the thread to finish and gives its stack back (nothing for a helper not started).
  void join() {
    if (map_ == nullptr) return;
    pthread_join(thread_, nullptr);
    munmap(map_, map_size_);
    map_ = nullptr;
  }

 private:
  pthread_t thread_{};
  void* map_ = nullptr;  // the stack and its guard page while the thread is started
  std::size_t map_size_ = 0;
};

// The threads of one side-by-side run beside the calling thread, joined (and their stacks
// unmapped) when it ends.
class Helpers {
 public:
  // Room for up to `most` threads; fewer when the system gives no memory for the room.
  explicit Helpers(std::size_t most) {
    if (most == 0) return;
    try {
      helpers_ = new Helper[most];
      capacity_ = most;
    } catch (const std::bad_alloc&) {
    }
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  ~Helpers() { delete[] helpers_; }

  // Starts one more thread running work(arg); false when there is no room or the system gives
  // no thread (under the test hook, also when the helpers made reach its limit).
  bool add(void* (*work)(void*), void* arg) {
    const int limit = g_helper_limit.load(std::memory_order_relaxed);
    if (size_ >= capacity_ || (limit >= 0 && std::cmp_greater_equal(size_, limit))) return false;
    if (!helpers_[size_].start(work, arg)) return false;
    ++size_;
    return true;
  }

  void join_all() {
    for (std::size_t i = 0; i < size_; ++i) helpers_[i].join();
  }

  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  Helper* helpers_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

namespace detail {

struct TaskOutputAccess {
  // An output's records are its chain in the file of task records followed by those in its
  // memory: once the file has refused a record it takes no more, so every later record of the
  // output waits in memory too.
  static void keep(TaskOutput& out, int unit, std::string_view record) {
    if (out.in_file_ && task_record_file_takes_writes()) {
      keep_in_file(out, unit, record);
      return;
    }
    if (out.in_file_) flush_for(out);  // what this thread holds of it comes first
    keep_in_memory(out, unit, record);
  }
  static void keep_in_memory(TaskOutput& out, int unit, std::string_view record) {
    out.text_.append(record);
    out.marks_.push_back({unit, out.text_.size()});
  }
  // In the thread's buffer when it has room, else (after the buffer's records) a write of its
  // own; in memory when the file refuses the records.
  static void keep_in_file(TaskOutput& out, int unit, std::string_view record) {
    FileBuffer* const buffer = t_file_buffer;
    const std::size_t size = encoded_task_record_size(record.size());
    if (buffer != nullptr && size <= kFileBufferBytes) {
      if (buffer->owner != &out || buffer->records.size() + size > kFileBufferBytes) {
        flush(*buffer);
      }
      if (task_record_file_takes_writes()) {
        encode_task_record(buffer->records, unit, record);
        buffer->owner = &out;
        return;
      }
    } else {
      if (buffer != nullptr) flush(*buffer);
      if (task_record_file_takes_writes()) {
        const std::uint64_t at = append_task_record(out.file_last_, unit, record);
        if (at != kNoRecord) {
          link(out, at);
          return;
        }
      }
    }
    keep_in_memory(out, unit, record);
  }
  // The buffer's records to the end of their output's chain, or to its memory when the file
  // refuses them.
  static void flush(FileBuffer& buffer) {
    TaskOutput* const out = std::exchange(buffer.owner, nullptr);
    if (out == nullptr) return;
    // Emptied also when the records find no memory (which ends the task): none is kept twice.
    struct Empty {
      std::string& records;
      ~Empty() { records.clear(); }
    } empty{buffer.records};
    if (task_record_file_takes_writes()) {
      const std::uint64_t at = append_task_segment(out->file_last_, buffer.records);
      if (at != kNoRecord) {
        link(*out, at);
        return;
      }
    }
    decode_task_records(
        buffer.records,
        [](void* context, int unit, std::string_view text) {
          keep_in_memory(*static_cast<TaskOutput*>(context), unit, text);
        },
        out);
  }
  // The buffered records of `out`, if this thread holds any, to the file.
  static void flush_for(TaskOutput& out) {
    if (t_file_buffer != nullptr && t_file_buffer->owner == &out) flush(*t_file_buffer);
  }
  static void link(TaskOutput& out, std::uint64_t at) {
    if (out.file_first_ == kNoRecord) {
      out.file_first_ = at;
      hold_task_chain();
    }
    out.file_last_ = at;
  }
  // Lets the output's chain go (the file's space is not reused while any output holds one).
  static void drop_chain(TaskOutput& out) {
    if (out.file_first_ != kNoRecord) release_task_chain();
    out.file_first_ = kNoRecord;
    out.file_last_ = kNoRecord;
  }
  // The records of the chain from its segment at `first` to the one at `last` (kNoRecord: none)
  // put before those in the memory of `to`.
  static void chain_before_memory(std::uint64_t first, std::uint64_t last, TaskOutput& to) {
    if (first == kNoRecord) return;
    const std::string after = std::move(to.text_);
    const std::vector<TaskOutputMemory::Mark> after_marks = std::move(to.marks_);
    to.text_.clear();
    to.marks_.clear();
    visit_task_chain(
        first,
        last,
        [](void* context, int unit, std::string_view record) {
          keep_in_memory(*static_cast<TaskOutput*>(context), unit, record);
        },
        &to);
    const std::size_t offset = to.text_.size();
    to.text_.append(after);
    for (const TaskOutputMemory::Mark& mark : after_marks) {
      to.marks_.push_back({mark.unit, offset + mark.end});
    }
  }
  // The records in memory go to the file, as far as it takes them: the output keeps what its
  // tasks write there from now on, and lets its memory go.
  static void move_to_file(TaskOutput& out) {
    std::size_t begin = 0;
    std::size_t moved = 0;
    for (const TaskOutputMemory::Mark& mark : out.marks_) {
      if (!task_record_file_takes_writes()) break;
      const std::string_view record = std::string_view(out.text_).substr(begin, mark.end - begin);
      const std::uint64_t at = append_task_record(out.file_last_, mark.unit, record);
      if (at == kNoRecord) break;
      link(out, at);
      begin = mark.end;
      ++moved;
    }
    out.in_file_ = true;
    if (moved == out.marks_.size()) {
      std::string().swap(out.text_);
      std::vector<TaskOutputMemory::Mark>().swap(out.marks_);
      return;
    }
    // The records the file refused stay in memory, after those it took.
    out.text_.erase(0, begin);
    out.marks_.erase(out.marks_.begin(), out.marks_.begin() + static_cast<std::ptrdiff_t>(moved));
    for (TaskOutputMemory::Mark& mark : out.marks_) mark.end -= begin;
  }
  static void end(TaskOutput& out, int status, std::string_view diagnostic, bool unchecked) {
    out.ended_ = true;
    out.status_ = status;
    out.unchecked_ = unchecked;
    out.diagnostic_.assign(diagnostic);
  }
  static void fail(TaskOutput& out, std::exception_ptr e) {
    out.ended_ = true;
    out.exception_ = std::move(e);
  }
  // A std::bad_alloc is kept as a mark alone, and made anew at the replay: a batch may hold many
  // tasks that ran out of memory beside others at once, and every exception object kept would
  // hold memory of the C++ runtime's small reserve for exceptions thrown when the heap is full
  // (once that is used up, the next throw ends the process).
  static void no_memory(TaskOutput& out) {
    out.ended_ = true;
    out.out_of_memory_ = true;
  }

  // The start of a side-by-side run: what the output holds now stays at a run again. to_file:
  // what the output holds and what its task writes wait in the file of task records.
  static void begin_run(TaskOutput& out, bool to_file) {
    if (to_file && !out.in_file_) move_to_file(out);
    out.run_text_ = out.text_.size();
    out.run_marks_ = out.marks_.size();
    out.run_file_last_ = out.file_last_;
    out.run_again_ = false;
  }
  static bool out_of_memory(const TaskOutput& out) { return out.ended_ && out.out_of_memory_; }
  // true once for an output set aside (the mark is taken).
  static bool take_run_again(TaskOutput& out) { return std::exchange(out.run_again_, false); }

  // Sets the task aside to run again alone: drops what it wrote and how it ended since
  // begin_run (asks for no memory). What the output held before is kept, and nothing more: when
  // it held nothing, its storage is let go, so that tasks waiting to run again hold none while
  // the others run.
  static void set_aside(TaskOutput& out) {
    if (out.run_file_last_ == kNoRecord) {
      drop_chain(out);
    } else {
      out.file_last_ = out.run_file_last_;
    }
    if (out.run_text_ == 0) {
      std::string().swap(out.text_);
    } else {
      out.text_.resize(out.run_text_);
    }
    if (out.run_marks_ == 0) {
      std::vector<TaskOutputMemory::Mark>().swap(out.marks_);
    } else {
      out.marks_.erase(out.marks_.begin() + static_cast<std::ptrdiff_t>(out.run_marks_),
                       out.marks_.end());
    }
    out.ended_ = false;
    out.out_of_memory_ = false;
    out.status_ = 0;
    out.unchecked_ = false;
    out.diagnostic_.clear();
    out.exception_ = nullptr;
    out.run_again_ = true;
  }
};

bool keep_record(int unit, std::string_view record) {
  if (t_active == nullptr) return false;
  TaskOutputAccess::keep(*t_active, unit, record);
  return true;
}

void end_inside_task(int status, std::string_view diagnostic, bool unchecked) {
  if (t_active == nullptr) return;
  TaskOutputAccess::end(*t_active, status, diagnostic, unchecked);
  throw TaskEnded{};
}

}  // namespace detail

TaskOutput::TaskOutput(const TaskOutput& other) { *this = other; }

TaskOutput& TaskOutput::operator=(const TaskOutput& other) {
  if (this == &other) return *this;
  detail::TaskOutputAccess::drop_chain(*this);
  TaskOutputMemory::operator=(other);
  in_file_ = false;
  run_file_last_ = detail::kNoRecord;
  detail::TaskOutputAccess::chain_before_memory(other.file_first_, other.file_last_, *this);
  return *this;
}

TaskOutput::TaskOutput(TaskOutput&& other) noexcept { *this = std::move(other); }

TaskOutput& TaskOutput::operator=(TaskOutput&& other) noexcept {
  if (this == &other) return *this;
  detail::TaskOutputAccess::drop_chain(*this);
  TaskOutputMemory::operator=(std::move(other));
  in_file_ = other.in_file_;
  file_first_ = std::exchange(other.file_first_, detail::kNoRecord);
  file_last_ = std::exchange(other.file_last_, detail::kNoRecord);
  run_file_last_ = other.run_file_last_;
  return *this;
}

TaskOutput::~TaskOutput() { detail::TaskOutputAccess::drop_chain(*this); }

void TaskOutput::run(const std::function<void()>& task) {
  if (ended_) return;  // the task before it ended the run: nothing after counts
  const Activation active(this);
  try {
    task();
  } catch (const TaskEnded&) {
    // The ending is kept; the replay carries it out.
  } catch (const std::bad_alloc&) {
    detail::TaskOutputAccess::no_memory(*this);
  } catch (...) {
    detail::TaskOutputAccess::fail(*this, std::current_exception());
  }
  // What waits in this thread's buffer follows the task's records in the file (or in memory,
  // where the file refuses it and the records may find no memory).
  try {
    detail::TaskOutputAccess::flush_for(*this);
  } catch (const std::bad_alloc&) {
    detail::TaskOutputAccess::no_memory(*this);
  }
}

void TaskOutput::replay() {
  // The records in the file come first: those in memory are the ones it refused and all after.
  if (file_first_ != detail::kNoRecord) {
    const std::uint64_t first = file_first_;
    const std::uint64_t last = file_last_;
    detail::TaskOutputAccess::drop_chain(*this);
    detail::visit_task_chain(
        first,
        last,
        [](void*, int unit, std::string_view text) { write_record(unit, text); },
        nullptr);
  }
  std::size_t begin = 0;
  for (const Mark& mark : marks_) {
    write_record(mark.unit, std::string_view(text_).substr(begin, mark.end - begin));
    begin = mark.end;
  }
  text_.clear();
  marks_.clear();
  if (!ended_) return;
  ended_ = false;
  if (out_of_memory_) {
    out_of_memory_ = false;
    throw std::bad_alloc();
  }
  if (exception_) {
    std::exception_ptr e = std::move(exception_);
    exception_ = nullptr;
    std::rethrow_exception(e);
  }
  if (unchecked_) {
    unchecked_ = false;
    fail_unchecked(diagnostic_);
  }
  end_process(status_);
}

std::size_t run_side_by_side(std::span<TaskOutput> outputs,
                             const std::function<void(std::size_t)>& task) {
  using Access = detail::TaskOutputAccess;
  const std::size_t n = outputs.size();
  // Under a limit on memory what the tasks write waits for the replay in the file of task
  // records, whatever the team: the records then take no memory of the run, whether the tasks
  // run side by side or one after another, and none of them can be kept where the heap would
  // have to stay large for it after the run. Where the file cannot be made, or from the record
  // it refuses on, they wait in memory, as without a limit. A side-by-side run inside a task
  // keeps its records in memory: they are replayed into the task's own output before the task
  // ends.
  const bool to_file =
      !t_on_team && (under_a_memory_limit() || g_records_in_file.load(std::memory_order_relaxed)) &&
      detail::task_record_file();
  // A forked child shares the file with its parent: it appends and never empties it. Once the
  // file takes no more writes, emptying it gives its space back.
  if (!t_on_team && !g_forked_child.load(std::memory_order_relaxed)) {
    detail::reuse_task_record_file();
  }
  for (TaskOutput& out : outputs) Access::begin_run(out, to_file);
  if (!t_on_team) {
    if (std::vector<std::size_t>* counts = g_task_counts.load(std::memory_order_relaxed)) {
      counts->push_back(n);
    }
  }
  // Runs task k in its output (unless the output had ended before).
  auto run_task = [&](std::size_t k) {
    TaskOutput& out = outputs[k];
    try {
      out.run([&task, k] { task(k); });
    } catch (const std::bad_alloc&) {
      // Only the wrapper around the task can throw here (TaskOutput::run keeps all that the
      // task lets out): kept as the task's own.
      Access::no_memory(out);
    } catch (...) {
      Access::fail(out, std::current_exception());
    }
  };
  // The first task that ended the run: the tasks after it are not needed.
  std::atomic<std::size_t> first_ended{n};
  // The next task not yet taken: tasks of unequal length (rotations take different numbers of
  // cycles) go one at a time to whichever thread is free.
  std::atomic<std::size_t> next{0};
  // Set once a thread beside the calling one has taken a task (read only under the test hook).
  std::atomic<bool> helper_took{false};
  // beside_others: other threads of the team may run tasks at the same time. A task that runs
  // out of memory then is marked to run again alone and ends nothing yet. helper: the thread is
  // one of those made beside the calling thread.
  auto work = [&](bool beside_others, bool helper) {
    const bool was_on_team = t_on_team;
    t_on_team = true;
    // The thread's buffer for the file of task records, made here and let go when the thread
    // has no more tasks to take, by the thread itself; without room for it each record is
    // written on its own.
    FileBuffer buffer;
    FileBuffer* const previous_buffer = t_file_buffer;
    if (to_file) {
      try {
        buffer.records.reserve(kFileBufferBytes);
        t_file_buffer = &buffer;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!helper && beside_others && g_caller_waits.load(std::memory_order_relaxed)) {
      while (!helper_took.load(std::memory_order_acquire) &&
             next.load(std::memory_order_relaxed) < n) {
        std::this_thread::yield();
      }
    }
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= n) break;
      if (helper) helper_took.store(true, std::memory_order_release);
      if (k > first_ended.load(std::memory_order_relaxed)) continue;
      TaskOutput& out = outputs[k];
      const bool ended_before = out.ended();
      run_task(k);
      if (!ended_before && beside_others && Access::out_of_memory(out)) {
        Access::set_aside(out);
      } else if (out.ended()) {
        std::size_t seen = first_ended.load(std::memory_order_relaxed);
        while (k < seen && !first_ended.compare_exchange_weak(seen, k)) {
        }
      }
    }
    t_file_buffer = previous_buffer;
    t_on_team = was_on_team;
  };

  // The team: the calling thread and at most one thread more for each further task (the calling
  // thread alone inside a task of another side-by-side run). A thread the system cannot give is
  // done without: the tasks run on those that could be made, down to the calling thread alone,
  // and their outputs are the same whatever the team.
  const std::size_t wanted = t_on_team ? 1 : std::min(n, static_cast<std::size_t>(thread_count()));
  if (wanted > 1) share_one_heap_under_a_limit();
  Helpers helpers(wanted - 1);
  auto helper_work = [&work] { work(true, true); };
  using HelperWork = decltype(helper_work);
  void* (*const helper_main)(void*) = [](void* arg) -> void* {
    (*static_cast<HelperWork*>(arg))();
    return nullptr;
  };
  while (helpers.size() + 1 < wanted && helpers.add(helper_main, &helper_work)) {
  }
  const std::size_t team = helpers.size() + 1;
  work(team > 1, false);
  helpers.join_all();
  if (team == 1) return team;
  give_back_the_heap_under_a_limit();

  // The tasks that ran out of memory beside others run again on the calling thread alone, in
  // task order, up to the first task that ended the run: no task holds memory beside them now,
  // as when the tasks run one after another. A side-by-side run inside one of them stays on this
  // thread, as inside any task.
  const bool was_on_team = t_on_team;
  t_on_team = true;
  for (std::size_t k = 0; k < n; ++k) {
    TaskOutput& out = outputs[k];
    if (Access::take_run_again(out)) run_task(k);
    if (out.ended()) break;
  }
  t_on_team = was_on_team;
  return team;
}

int thread_count() {
#if defined(_OPENMP)
  if (g_forked_child.load(std::memory_order_relaxed)) return 1;
  return std::max(1, std::min(omp_get_max_threads(), omp_get_thread_limit()));
#else
  return 1;
#endif
}

void set_thread_count(int n) {
#if defined(_OPENMP)
  omp_set_num_threads(std::max(1, n));
#else
  (void)n;
#endif
}

namespace for_tests {

void set_helper_limit(int helpers) { g_helper_limit.store(helpers, std::memory_order_relaxed); }

void set_caller_waits_for_a_helper(bool waits) {
  g_caller_waits.store(waits, std::memory_order_relaxed);
}

void record_task_counts(std::vector<std::size_t>* counts) {
  g_task_counts.store(counts, std::memory_order_relaxed);
}

void set_records_in_file(bool in_file) {
  g_records_in_file.store(in_file, std::memory_order_relaxed);
}

std::uint64_t task_record_file_size() { return detail::task_record_file_size(); }

void set_task_record_file_room(std::uint64_t bytes) { detail::set_task_record_file_room(bytes); }

void set_task_record_file_unavailable(bool unavailable) {
  detail::set_task_record_file_unavailable(unavailable);
}

}  // namespace for_tests

}  // namespace kelm::platform
