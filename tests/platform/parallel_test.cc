// Side-by-side tasks: what they write reaches the console and the report in task order, byte
// for byte as when they run one after another, and an ending inside a task happens at its
// place in that order.

#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/io.h"
#include "platform/process.h"
#include "tests/platform/test_files.h"

namespace kelm::platform {
namespace {

using kelm::testing::ConsoleCapture;
using kelm::testsupport::read_bytes;
using kelm::testsupport::TempDir;

// Restores the thread count the environment gave when the test ends.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : before_(thread_count()) { set_thread_count(n); }
  ~ThreadCount() { set_thread_count(before_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int before_;
};

// What task k writes: a console line, k + 1 rewritten progress lines ('+'), a report line per
// step; early tasks take longest, so that side by side they finish out of order.
void writes_of_task(std::size_t k) {
  write_record(kConsole, " task " + std::to_string(k));
  for (std::size_t s = 0; s <= k % 5; ++s) {
    write_record(kConsole, "+* step " + std::to_string(s));
    write_record(kReport, " task " + std::to_string(k) + " step " + std::to_string(s));
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (k < 8 ? 8 - k : 0)));
}

struct Transcript {
  std::string console;
  std::string report;
};

// The bytes of the n tasks run one after another without task outputs, or side by side on
// `threads` threads and replayed.
Transcript run_tasks(std::size_t n, int threads, bool side_by_side) {
  TempDir dir;
  std::string name = dir.file("report.out");
  Transcript t;
  {
    ConsoleCapture console;
    EXPECT_EQ(open_output(kReport, name), kStatusOk);
    write_record(kConsole, " before");
    if (side_by_side) {
      const ThreadCount count(threads);
      std::vector<TaskOutput> outputs(n);
      run_side_by_side(outputs, writes_of_task);
      for (TaskOutput& out : outputs) {
        EXPECT_FALSE(out.ended());
        out.replay();
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) writes_of_task(k);
    }
    write_record(kConsole, " after");
    close_unit(kReport);
    t.console = console.text();
  }
  t.report = read_bytes(name);
  return t;
}

class SideBySide : public ::testing::TestWithParam<int> {};

TEST_P(SideBySide, ReplayGivesTheBytesOfTheTasksOneAfterAnother) {
  const std::size_t n = 24;
  const Transcript serial = run_tasks(n, 1, false);
  const Transcript replayed = run_tasks(n, GetParam(), true);
  EXPECT_EQ(replayed.console, serial.console);
  EXPECT_EQ(replayed.report, serial.report);
  EXPECT_NE(serial.console.find("task 23\r* step 0\r* step 1\r* step 2\r* step 3\nafter"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Threads, SideBySide, ::testing::Values(1, 2, 8), [](const auto& c) {
  return std::to_string(c.param) + "Threads";
});

// With a hook the ending that the replay carries out is seen in the same process.
struct Ended {
  int status;
};

void throwing_hook(int status) { throw Ended{status}; }

struct EndingCase {
  const char* name;
  int status;      // the status the run ends with
  bool unchecked;  // ended by fail_unchecked (its diagnostic on standard error)
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingInsideATask : public ::testing::TestWithParam<EndingCase> {};

// Task 5 of 12 ends the run after one line: the console shows tasks 0 to 4, that line and the
// line end of the ending, and nothing of the tasks after it; the run ends only at the replay.
TEST_P(EndingInsideATask, HappensAtItsPlaceInTaskOrder) {
  const EndingCase c = GetParam();
  const ThreadCount count(4);
  ConsoleCapture console;
  std::vector<TaskOutput> outputs(12);
  run_side_by_side(outputs, [&c](std::size_t k) {
    write_record(kConsole, " task " + std::to_string(k));
    if (k == 5) {
      if (c.unchecked) fail_unchecked("kelm: test diagnostic");
      end_process(c.status);
    }
  });
  EXPECT_EQ(console.text(), "");
  EXPECT_TRUE(outputs[5].ended());
  for (std::size_t k = 0; k < 5; ++k) EXPECT_FALSE(outputs[k].ended()) << k;

  set_end_hook(&throwing_hook);
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    for (TaskOutput& out : outputs) out.replay();
  } catch (const Ended& e) {
    status = e.status;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_end_hook(nullptr);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(err, c.unchecked ? "kelm: test diagnostic\n" : "");
  EXPECT_EQ(console.text(), "task 0\ntask 1\ntask 2\ntask 3\ntask 4\ntask 5\n");
}

INSTANTIATE_TEST_SUITE_P(Platform,
                         EndingInsideATask,
                         ::testing::Values(EndingCase{"FailedRun", kExitFailed, false},
                                           EndingCase{"SuccessfulRun", kExitSuccess, false},
                                           EndingCase{"FailureNotChecked", kExitUnchecked, true}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(TaskOutput, ExceptionOfATaskIsPassedOnAtItsReplay) {
  ConsoleCapture console;
  TaskOutput out;
  out.run([] {
    write_record(kConsole, " first");
    throw std::runtime_error("out of the task");
  });
  ASSERT_TRUE(out.ended());
  EXPECT_EQ(console.text(), "");
  EXPECT_THROW(out.replay(), std::runtime_error);
  EXPECT_EQ(console.text(), "first");
}

TEST(TaskOutput, TasksRunInOneOutputAddUpAndAReplayInsideAnotherGoesIntoIt) {
  ConsoleCapture console;
  TaskOutput inner;
  inner.run([] { write_record(kConsole, " one"); });
  inner.run([] { write_record(kConsole, "+two"); });
  TaskOutput outer;
  outer.run([&inner] {
    write_record(kConsole, " zero");
    inner.replay();
  });
  EXPECT_EQ(console.text(), "");
  inner.replay();  // emptied by the replay inside outer
  EXPECT_EQ(console.text(), "");
  outer.replay();
  EXPECT_EQ(console.text(), "zero\none\rtwo");
}

TEST(ThreadCount, IsWhatWasSetInABuildWithOpenMp) {
  const ThreadCount count(3);
#if defined(KELM_TEST_OPENMP)
  EXPECT_EQ(thread_count(), 3);
#else
  EXPECT_EQ(thread_count(), 1);
#endif
}

// A child forked after side-by-side runs (as a death test's child is) runs its tasks one after
// another on its one thread: OpenMP's threads stayed in the parent, and GCC's runtime would wait
// for them forever in the child.
TEST(ForkedChild, RunsItsTasksOnItsOwnThread) {
  const ThreadCount count(4);
  std::vector<TaskOutput> warm(16);
  run_side_by_side(warm,
                   [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  const auto child = [] {
    set_thread_count(4);
    if (thread_count() != 1) std::_Exit(2);
    const std::thread::id self = std::this_thread::get_id();
    std::vector<TaskOutput> outputs(16);
    std::vector<std::thread::id> ran_on(outputs.size());
    run_side_by_side(outputs, [&ran_on](std::size_t k) { ran_on[k] = std::this_thread::get_id(); });
    for (const std::thread::id id : ran_on) {
      if (id != self) std::_Exit(3);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
#if defined(KELM_TEST_OPENMP)
  EXPECT_EQ(thread_count(), 4);  // the parent keeps its threads
#endif
}

}  // namespace
}  // namespace kelm::platform
