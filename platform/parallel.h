#pragma once

// Independent tasks side by side, with output that comes out as if they had run one after
// another.
//
// Each task runs inside its own TaskOutput: every record the task writes (write_record and all
// that is built on it, to the console or to any file unit) is kept there instead of written,
// and an ending of the run inside the task (end_process, fail_unchecked) stops the task and is
// kept too. The caller then replays the outputs in task order on its own thread, where the
// records reach their units and a kept ending ends the run, exactly as when the tasks had run
// one after another. The tasks must not write shared state: they read what the caller set up
// before them and write only their own results. A task must also be able to run again after a
// run broken off by std::bad_alloc (a task that runs out of memory beside others runs again
// alone, below): up to its last request for memory it changes nothing that it reads, and it
// sets every result afresh, whatever the broken-off run left.
//
// Threads: a team made for each side-by-side run, the calling thread and at most one thread
// more for each further task, joined before the run returns. Their number is the machine's
// cores unless the environment variable OMP_NUM_THREADS sets it, as read by OpenMP's runtime
// (the build's only use of OpenMP); 1 runs the tasks one after another on the calling thread.
// A thread the system cannot give is done without: the tasks run on the threads that could be
// made, down to the calling thread alone. The team's threads run on stacks of the size the C
// library gives its threads (`ulimit -s`), mapped for the run and unmapped when it returns. Under
// a limit on the address space or the data segment (`ulimit -v`, `ulimit -d`) they allocate from
// the calling thread's heap, whose free end goes back to the system once they have finished, and
// what the tasks of a run (not inside another task) write waits for the replay in an unnamed file
// in TMPDIR or /tmp instead of memory, whatever the team: a side-by-side run then leaves the
// requests after it the room that the tasks run one after another leave. Where that file cannot
// be made, or from the first write it refuses on (a full disk, a limit on file sizes), the
// records wait in memory, and come back whole and in order all the same. A build without OpenMP
// always runs them on the calling thread, and so does a child process forked from the program; a
// side-by-side run inside a task of another runs on that task's thread.
//
// Memory: a task that lets out std::bad_alloc while other threads ran beside it may have found
// no room only because they held it. Once the team has finished, such a task runs again on the
// calling thread alone, in task order, with what it wrote in its first run dropped; only a
// std::bad_alloc that it lets out also there is kept (as a mark: the replay throws a new one).
// So the outputs are those of the tasks run one after another on one thread, as long as that
// run finds the memory it needs.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kelm::platform {

namespace detail {
struct TaskOutputAccess;  // the writer and the ending inside the platform

// What a task output holds in memory: its records there and how its task ended, with the state
// of the side-by-side run it takes part in. Copied and moved as it is; only the records that an
// output keeps in the file of task records need more (TaskOutput).
struct TaskOutputMemory {
  struct Mark {
    int unit;
    std::size_t end;  // the record's end in text_
  };
  std::string text_;  // the records one after another
  std::vector<Mark> marks_;
  bool ended_ = false;
  bool out_of_memory_ = false;  // the task let out a std::bad_alloc (kept as this mark alone)
  int status_ = 0;
  bool unchecked_ = false;  // the ending was fail_unchecked with diagnostic_
  std::string diagnostic_;
  std::exception_ptr exception_;
  // Set by run_side_by_side for the length of one run: the records the output held when the
  // run began (a task run again drops only what its first run wrote), and whether the task is
  // to run again alone.
  std::size_t run_text_ = 0;
  std::size_t run_marks_ = 0;
  bool run_again_ = false;
};
}  // namespace detail

// The records and the ending of one task.
class TaskOutput : private detail::TaskOutputMemory {
 public:
  TaskOutput() = default;
  // A copy holds the records of the original in memory, wherever the original keeps them.
  TaskOutput(const TaskOutput& other);
  TaskOutput& operator=(const TaskOutput& other);
  TaskOutput(TaskOutput&& other) noexcept;
  TaskOutput& operator=(TaskOutput&& other) noexcept;
  ~TaskOutput();

  // Runs task on the calling thread with this output active: what it writes is appended here.
  // The run stops at an ending of the run or at an exception the task lets out, either of
  // which is kept for the replay. Several tasks may run one after another in one output.
  void run(const std::function<void()>& task);

  // Writes the kept records to their units in order, then ends the run as the task did (or
  // passes on its exception). Leaves the output empty when it returns. Inside an active task
  // output the records and the ending go to that one, as any other writes would.
  void replay();

  // The task ended the run (or let an exception out): replay does not return.
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  friend struct detail::TaskOutputAccess;

  // Under a limit on memory the records that a side-by-side run's tasks write wait in the
  // platform's file of task records instead (run_side_by_side): the positions there of the first
  // and the last record of the output's chain, and of its last when the run began (kNoRecord of
  // task_records.h: none). The records in memory then follow those of the chain.
  bool in_file_ = false;
  std::uint64_t file_first_ = ~std::uint64_t{0};
  std::uint64_t file_last_ = ~std::uint64_t{0};
  std::uint64_t run_file_last_ = ~std::uint64_t{0};
};

// Runs task(k) for k = 0 .. outputs.size() - 1, task k inside outputs[k], side by side on the
// threads (never more threads than tasks); returns when all have finished. Once a task has ended
// the run, the tasks after it may be left out (their outputs keep only what they held before):
// the replay never gets past the ending. An output that had ended before the call is left as it is,
// and its task does not run. A task that ran out of memory beside others runs again alone (see
// above): each task may run twice, from the same inputs. Returns the number of threads, the
// calling one among them, that the tasks ran on: a caller that sizes its next batch of tasks by
// the threads sizes it by those the system gave, not by those asked for.
std::size_t run_side_by_side(std::span<TaskOutput> outputs,
                             const std::function<void(std::size_t)>& task);

// The most threads that run_side_by_side uses (1 in a build without OpenMP and in a forked
// child).
[[nodiscard]] int thread_count();

// Makes later side-by-side runs use n threads (n >= 1), in place of the number the environment
// gave; for benchmarks and tests. Ignored in a build without OpenMP.
void set_thread_count(int n);

}  // namespace kelm::platform
