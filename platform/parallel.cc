// Side-by-side tasks: the task output active on each thread, the replay in task order, and the
// OpenMP loop that runs the tasks.

#include "platform/parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "platform/io.h"
#include "platform/io_internal.h"
#include "platform/process.h"

namespace kelm::platform {

namespace {

// The task output collecting this thread's records, or null: a task's own thread writes only
// into it, so no two threads ever share one.
thread_local TaskOutput* t_active = nullptr;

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
// run one after another on the child's one thread. OpenMP's runtime does not survive fork: its
// threads stay in the parent, so that GCC's runtime would wait for them forever at the child's
// next side-by-side run, and LLVM's makes a new pool while the old one's memory stays behind.
// Written only by the fork's child handler, which runs in the child while it has one thread.
std::atomic<bool> g_forked_child{false};

void on_fork_child() { g_forked_child.store(true, std::memory_order_relaxed); }

// Registered when the program starts, before any thread or fork.
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, &on_fork_child);

}  // namespace

namespace detail {

struct TaskOutputAccess {
  static void keep(TaskOutput& out, int unit, std::string_view record) {
    out.text_.append(record);
    out.marks_.push_back({unit, out.text_.size()});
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

void TaskOutput::run(const std::function<void()>& task) {
  if (ended_) return;  // the task before it ended the run: nothing after counts
  const Activation active(this);
  try {
    task();
  } catch (const TaskEnded&) {
    // The ending is kept; the replay carries it out.
  } catch (...) {
    detail::TaskOutputAccess::fail(*this, std::current_exception());
  }
}

void TaskOutput::replay() {
  std::size_t begin = 0;
  for (const Mark& mark : marks_) {
    write_record(mark.unit, std::string_view(text_).substr(begin, mark.end - begin));
    begin = mark.end;
  }
  text_.clear();
  marks_.clear();
  if (!ended_) return;
  ended_ = false;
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

void run_side_by_side(std::span<TaskOutput> outputs, const std::function<void(std::size_t)>& task) {
  const auto n = static_cast<std::int64_t>(outputs.size());
  // The first task that ended the run: the tasks after it are not needed.
  std::atomic<std::int64_t> first_ended{n};
  auto run_one = [&](std::int64_t k) {
    if (k > first_ended.load(std::memory_order_relaxed)) return;
    TaskOutput& out = outputs[static_cast<std::size_t>(k)];
    out.run([&task, k] { task(static_cast<std::size_t>(k)); });
    if (out.ended()) {
      std::int64_t seen = first_ended.load(std::memory_order_relaxed);
      while (k < seen && !first_ended.compare_exchange_weak(seen, k)) {
      }
    }
  };
#if defined(_OPENMP)
  if (n > 1 && thread_count() > 1) {
    // Tasks of unequal length (rotations take different numbers of cycles): one at a time to
    // whichever thread is free.
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < n; ++k) run_one(k);
    return;
  }
#endif
  for (std::int64_t k = 0; k < n; ++k) run_one(k);
}

int thread_count() {
#if defined(_OPENMP)
  if (g_forked_child.load(std::memory_order_relaxed)) return 1;
  return std::max(1, omp_get_max_threads());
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

}  // namespace kelm::platform
