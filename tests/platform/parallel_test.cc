// Side-by-side tasks: what they write reaches the console and the report in task order, byte
// for byte as when they run one after another, and an ending inside a task happens at its
// place in that order.

#include "platform/parallel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console_hooks.h"
#include "platform/io.h"
#include "platform/parallel_testing.h"
#include "platform/process.h"
#include "tests/platform/test_files.h"
#include "tests/support/process_memory.h"
#include "tests/support/thread_count.h"

namespace kelm::platform {
namespace {

using kelm::testing::ConsoleCapture;
using kelm::testsupport::HelperTakesATask;
using kelm::testsupport::read_bytes;
using kelm::testsupport::TempDir;
using kelm::testsupport::ThreadCount;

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
  int team = 0;  // the threads the tasks ran on
};

// The threads a side-by-side run asks for and those the system gives beside the calling thread
// (negative: all it asks for).
struct Team {
  int threads = 1;
  int helpers_given = -1;
};

// Lets the system give at most `helpers` threads beside the calling thread for the life of the
// object.
class HelperLimit {
 public:
  explicit HelperLimit(int helpers) { for_tests::set_helper_limit(helpers); }
  ~HelperLimit() { for_tests::set_helper_limit(-1); }
  HelperLimit(const HelperLimit&) = delete;
  HelperLimit& operator=(const HelperLimit&) = delete;
};

// The bytes of the n tasks run one after another without task outputs, or side by side on the
// team and replayed.
Transcript run_tasks(std::size_t n, Team team, bool side_by_side) {
  TempDir dir;
  std::string name = dir.file("report.out");
  Transcript t;
  {
    ConsoleCapture console;
    EXPECT_EQ(open_output(kReport, name), kStatusOk);
    write_record(kConsole, " before");
    if (side_by_side) {
      const ThreadCount count(team.threads);
      const HelperLimit limit(team.helpers_given);
      std::vector<TaskOutput> outputs(n);
      t.team = static_cast<int>(run_side_by_side(outputs, writes_of_task));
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

struct TeamCase {
  const char* name;
  Team team;
  std::size_t tasks;
  int expected_team;  // in a build with OpenMP (one thread without)
};

void PrintTo(const TeamCase& c, std::ostream* os) { *os << c.name; }

class SideBySide : public ::testing::TestWithParam<TeamCase> {};

// The team is never larger than the tasks, a thread the system refuses is done without, and
// whatever the team the replay gives the bytes of the tasks run one after another.
TEST_P(SideBySide, ReplayGivesTheBytesOfTheTasksOneAfterAnother) {
  const TeamCase c = GetParam();
  const Transcript serial = run_tasks(c.tasks, Team{}, false);
  const Transcript replayed = run_tasks(c.tasks, c.team, true);
  EXPECT_EQ(replayed.console, serial.console);
  EXPECT_EQ(replayed.report, serial.report);
#if defined(KELM_TEST_OPENMP)
  EXPECT_EQ(replayed.team, c.expected_team);
#else
  EXPECT_EQ(replayed.team, 1);
#endif
  // The last task's line, its progress rewritten in place, then the line after the tasks.
  std::string last = "task " + std::to_string(c.tasks - 1);
  for (std::size_t s = 0; s <= (c.tasks - 1) % 5; ++s) last += "\r* step " + std::to_string(s);
  EXPECT_NE(serial.console.find(last + "\nafter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Threads,
                         SideBySide,
                         ::testing::Values(TeamCase{"OneThread", {1, -1}, 24, 1},
                                           TeamCase{"TwoThreads", {2, -1}, 24, 2},
                                           TeamCase{"EightThreads", {8, -1}, 24, 8},
                                           TeamCase{"EightAskedTwoMoreGiven", {8, 2}, 24, 3},
                                           TeamCase{"EightAskedNoneMoreGiven", {8, 0}, 24, 1},
                                           TeamCase{"FarMoreThreadsThanTasks", {100000, -1}, 5, 5},
                                           TeamCase{
                                               "MoreThreadsThanTasksSomeRefused", {16, 3}, 6, 4},
                                           TeamCase{"OneTask", {8, -1}, 1, 1}),
                         [](const auto& c) { return std::string(c.param.name); });

// With a hook the ending that the replay carries out is seen in the same process.
struct Ended {
  int status;
};

void throwing_hook(int status) { throw Ended{status}; }

// How task 5 ends the run: end_process, fail_unchecked (its diagnostic on standard error), or a
// request for memory refused (std::bad_alloc, which the driver turns into its message).
enum class How { kEnd, kUnchecked, kNoMemory };

struct EndingCase {
  const char* name;
  int status;  // the status the run ends with (-1: none, std::bad_alloc is passed on)
  How how;
  int helpers_given;  // the threads the system gives beside the calling one (negative: all)
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingInsideATask : public ::testing::TestWithParam<EndingCase> {};

// Task 5 of 12 ends the run after one line: the console shows tasks 0 to 4, that line and the
// line end of the ending, and nothing of the tasks after it; the run ends only at the replay,
// on the threads the system gave as on all those asked for.
TEST_P(EndingInsideATask, HappensAtItsPlaceInTaskOrder) {
  const EndingCase c = GetParam();
  const ThreadCount count(4);
  const HelperLimit limit(c.helpers_given);
  ConsoleCapture console;
  std::vector<TaskOutput> outputs(12);
  run_side_by_side(outputs, [&c](std::size_t k) {
    write_record(kConsole, " task " + std::to_string(k));
    if (k == 5) {
      if (c.how == How::kNoMemory) throw std::bad_alloc();
      if (c.how == How::kUnchecked) fail_unchecked("kelm: test diagnostic");
      end_process(c.status);
    }
  });
  EXPECT_EQ(console.text(), "");
  EXPECT_TRUE(outputs[5].ended());
  for (std::size_t k = 0; k < 5; ++k) EXPECT_FALSE(outputs[k].ended()) << k;

  set_end_hook(&throwing_hook);
  ::testing::internal::CaptureStderr();
  int status = -1;
  bool no_memory = false;
  try {
    for (TaskOutput& out : outputs) out.replay();
  } catch (const Ended& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_end_hook(nullptr);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(no_memory, c.how == How::kNoMemory);
  EXPECT_EQ(err, c.how == How::kUnchecked ? "kelm: test diagnostic\n" : "");
  // The line end of an ending; memory refused passes the exception on with the line pending.
  EXPECT_EQ(console.text(),
            std::string("task 0\ntask 1\ntask 2\ntask 3\ntask 4\ntask 5") +
                (c.how == How::kNoMemory ? "" : "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Platform,
    EndingInsideATask,
    ::testing::Values(EndingCase{"FailedRun", kExitFailed, How::kEnd, -1},
                      EndingCase{"SuccessfulRun", kExitSuccess, How::kEnd, -1},
                      EndingCase{"FailureNotChecked", kExitUnchecked, How::kUnchecked, -1},
                      EndingCase{"OutOfMemory", -1, How::kNoMemory, -1},
                      EndingCase{"FailedRunThreadsRefused", kExitFailed, How::kEnd, 0},
                      EndingCase{"OutOfMemoryOneThreadRefused", -1, How::kNoMemory, 2}),
    [](const auto& c) { return std::string(c.param.name); });

// The replay of the tasks' records into a console that takes nothing (/dev/full), task 5 ending
// the run as a failure: the report holds every line of tasks 0 to 5, and the ending fails the
// run with the console's diagnostic once.
TEST(EndingInsideATaskDeathTest, AConsoleLostAtTheReplayFailsTheRunOnce) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string report = dir.file("report.out");
  std::string expected;
  for (std::size_t k = 0; k <= 5; ++k) {
    for (std::size_t s = 0; s <= k % 5; ++s) {
      expected += " task " + std::to_string(k) + " step " + std::to_string(s) + "\r\n";
    }
  }
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        const int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(96);
        ::close(fd);
        reset_console();
        std::string name = report;
        if (open_output(kReport, name) != kStatusOk) std::_Exit(95);
        const ThreadCount count(4);
        std::vector<TaskOutput> outputs(12);
        run_side_by_side(outputs, [](std::size_t k) {
          writes_of_task(k);
          if (k == 5) end_process(kExitFailed);
        });
        for (TaskOutput& out : outputs) out.replay();
        std::_Exit(97);  // the replay of task 5 ends the run
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      "^kelm: cannot write to the console\n$");
  EXPECT_EQ(read_bytes(report), expected);
}

// A task that finds no memory only while other threads run beside it: every task that a thread
// of the team other than the calling one takes is refused its memory half-way, after writing a
// line. The calling thread leaves the first task to a thread beside it (HelperTakesATask), so
// that the team does take some.
struct MemoryCase {
  const char* name;
  int refused_alone = -1;  // the task that is refused its memory also alone
  int ends = -1;           // the task that ends the run (failed)
  int ended_before = -1;   // the output that ran out of memory before the side-by-side run
  int helpers_given = -1;  // the threads the system gives beside the calling one (negative: all)
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

struct MemoryOutcome {
  std::string console;
  int status = -1;         // the status the replay ended the run with (-1: none)
  bool no_memory = false;  // the replay passed std::bad_alloc on
  std::vector<int> results;
  int refused_beside = 0;  // tasks refused their memory beside others
};

MemoryOutcome run_refusing_beside_others(const MemoryCase& c, int threads) {
  constexpr std::size_t kTasks = 12;
  MemoryOutcome o;
  o.results.assign(kTasks, -1);
  ConsoleCapture console;
  const ThreadCount count(threads);
  const HelperLimit limit(c.helpers_given);
  const HelperTakesATask helper_takes;
  std::vector<TaskOutput> outputs(kTasks);
  // What the caller writes into each output before the run stays, and only once.
  for (std::size_t k = 0; k < kTasks; ++k) {
    outputs[k].run([&c, k] {
      write_record(kConsole, " before " + std::to_string(k));
      if (std::cmp_equal(k, c.ended_before)) throw std::bad_alloc();
    });
  }
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> refused_beside{0};
  run_side_by_side(outputs, [&](std::size_t k) {
    o.results[k] = -1;  // set afresh, whatever a broken-off run left
    write_record(kConsole, " task " + std::to_string(k));
    write_record(kConsole, "+ half " + std::to_string(k));
    if (std::this_thread::get_id() != caller) {
      refused_beside.fetch_add(1);
      throw std::bad_alloc();
    }
    if (std::cmp_equal(k, c.refused_alone)) throw std::bad_alloc();
    if (std::cmp_equal(k, c.ends)) end_process(kExitFailed);
    o.results[k] = static_cast<int>(k * k);
    write_record(kConsole, "+ done " + std::to_string(k));
  });
  o.refused_beside = refused_beside.load();
  EXPECT_EQ(console.text(), "");

  set_end_hook(&throwing_hook);
  try {
    for (TaskOutput& out : outputs) out.replay();
  } catch (const Ended& e) {
    o.status = e.status;
  } catch (const std::bad_alloc&) {
    o.no_memory = true;
  }
  set_end_hook(nullptr);
  o.console = console.text();
  return o;
}

class MemoryBesideOthers : public ::testing::TestWithParam<MemoryCase> {};

// A task refused its memory beside others runs again alone: the replay gives the bytes, the
// results and the ending of the tasks run one after another on one thread, where only a task
// that is refused its memory also alone ends the run with std::bad_alloc.
TEST_P(MemoryBesideOthers, TheOutcomeIsThatOfTheOneThreadRun) {
  const MemoryCase c = GetParam();
  const MemoryOutcome one = run_refusing_beside_others(c, 1);
  EXPECT_EQ(one.refused_beside, 0);
  const MemoryOutcome many = run_refusing_beside_others(c, 4);
  EXPECT_EQ(many.console, one.console);
  EXPECT_EQ(many.status, one.status);
  EXPECT_EQ(many.no_memory, one.no_memory);
  const int end = std::max({c.refused_alone, c.ends, c.ended_before});
  for (std::size_t k = 0; k < one.results.size(); ++k) {
    if (end < 0 || std::cmp_less(k, end)) {
      EXPECT_EQ(one.results[k], static_cast<int>(k * k)) << k;
      EXPECT_EQ(many.results[k], one.results[k]) << k;
    }
  }
#if defined(KELM_TEST_OPENMP)
  if (c.helpers_given != 0) {
    EXPECT_GT(many.refused_beside, 0);
  }
#endif
  EXPECT_EQ(one.status, c.ends >= 0 ? kExitFailed : -1);
  EXPECT_EQ(one.no_memory, c.refused_alone >= 0 || c.ended_before >= 0);
}

INSTANTIATE_TEST_SUITE_P(Platform,
                         MemoryBesideOthers,
                         ::testing::Values(MemoryCase{"RefusedOnlyBesideOthers"},
                                           MemoryCase{"RefusedAlsoAlone", 5},
                                           MemoryCase{"BeforeAnEndingOfTheRun", -1, 7},
                                           MemoryCase{"BeforeAnOutputThatHadEnded", -1, -1, 6},
                                           MemoryCase{"TwoThreadsGiven", 9, -1, -1, 1},
                                           MemoryCase{"NoThreadGiven", -1, -1, -1, 0}),
                         [](const auto& c) { return std::string(c.param.name); });

// A std::bad_alloc that counts its objects alive.
struct CountedBadAlloc : std::bad_alloc {
  static inline std::atomic<int> alive{0};
  CountedBadAlloc() { alive.fetch_add(1); }
  CountedBadAlloc(const CountedBadAlloc&) : std::bad_alloc() { alive.fetch_add(1); }
  ~CountedBadAlloc() override { alive.fetch_sub(1); }
};

// The tasks refused their memory beside others hold no exception object while they wait to run
// again: a batch may hold hundreds of them, and when the heap is full the C++ runtime makes
// those objects from a small reserve, whose end ends the process. The replay of a task refused
// its memory also alone still passes a std::bad_alloc on.
TEST(MemoryBesideOthers, TasksWaitingToRunAgainHoldNoExceptionObject) {
  const ThreadCount count(4);
  const HelperTakesATask helper_takes;
  const std::thread::id caller = std::this_thread::get_id();
  constexpr std::size_t kTasks = 200;
  constexpr std::size_t kRefusedAlone = 150;
  std::vector<TaskOutput> outputs(kTasks);
  std::vector<int> runs(kTasks, 0);  // of each task, written only by the thread running it
  int refused_beside = 0;
  int most_alive = -1;  // seen by the tasks run again, alone on the calling thread
  run_side_by_side(outputs, [&](std::size_t k) {
    if (runs[k] == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (std::this_thread::get_id() != caller) {
      ++runs[k];
      throw CountedBadAlloc();
    }
    if (runs[k]++ > 0) {
      ++refused_beside;
      most_alive = std::max(most_alive, CountedBadAlloc::alive.load());
    }
    if (k == kRefusedAlone) throw CountedBadAlloc();
  });
#if defined(KELM_TEST_OPENMP)
  EXPECT_GT(refused_beside, 1);
  EXPECT_EQ(most_alive, 0);
#endif
  EXPECT_EQ(CountedBadAlloc::alive.load(), 0);
  ConsoleCapture console;
  for (std::size_t k = 0; k < kRefusedAlone; ++k) {
    EXPECT_FALSE(outputs[k].ended()) << k;
    outputs[k].replay();
  }
  ASSERT_TRUE(outputs[kRefusedAlone].ended());
  EXPECT_THROW(outputs[kRefusedAlone].replay(), std::bad_alloc);
}

// A task run again alone runs a side-by-side run inside it on the calling thread, as any task
// of a team does.
TEST(MemoryBesideOthers, ATaskRunAgainRunsTheSideBySideRunInsideItOnTheCallingThread) {
  const ThreadCount count(4);
  const HelperTakesATask helper_takes;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<TaskOutput> outer(8);
  std::vector<std::vector<std::thread::id>> inner_on(outer.size());
  std::vector<int> inner_team(outer.size(), 0);
  run_side_by_side(outer, [&](std::size_t k) {
    if (std::this_thread::get_id() != caller) throw std::bad_alloc();
    std::vector<TaskOutput> inner(4);
    inner_on[k].assign(inner.size(), std::thread::id());
    inner_team[k] = static_cast<int>(run_side_by_side(
        inner, [&inner_on, k](std::size_t j) { inner_on[k][j] = std::this_thread::get_id(); }));
  });
  for (std::size_t k = 0; k < outer.size(); ++k) {
    EXPECT_FALSE(outer[k].ended()) << k;
    EXPECT_EQ(inner_team[k], 1) << k;
    ASSERT_EQ(inner_on[k].size(), 4u) << k;
    for (const std::thread::id id : inner_on[k]) EXPECT_EQ(id, caller) << k;
  }
}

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

// True when the tasks' records wait in the file of task records: when this process runs under a
// limit on its address space or its data segment, or when the environment asks for the file
// without one (KELM_TEST_RECORDS_IN_FILE). The test program runs a second time so
// (kelm_platform_tests.under_a_limit and .records_in_file in CMakeLists.txt), where the tests of
// side-by-side runs above find the records in the file, and the tests below check that file.
bool records_in_file() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return std::getenv("KELM_TEST_RECORDS_IN_FILE") != nullptr;
}

// Sets the hook for the whole test program when the environment asks for the file.
[[maybe_unused]] const bool g_records_in_file_set = [] {
  if (std::getenv("KELM_TEST_RECORDS_IN_FILE") != nullptr) for_tests::set_records_in_file(true);
  return true;
}();

// What task k writes to the console: `count` records of the lengths of `lengths` in turn.
std::string record_of(std::size_t k, std::size_t r, std::size_t length) {
  std::string text = (r % 3 == 0 ? "+" : " ") + std::to_string(k) + "." + std::to_string(r) + ":";
  text.resize(std::max(length, text.size()), static_cast<char>('a' + (k + r) % 26));
  return text;
}

void write_records_of(std::size_t k, std::size_t count, const std::vector<std::size_t>& lengths) {
  for (std::size_t r = 0; r < count; ++r) {
    write_record(kConsole, record_of(k, r, lengths[(k + r) % lengths.size()]));
  }
}

// The console of the tasks run one after another without outputs, and of the tasks run side by
// side on four threads and replayed.
std::pair<std::string, std::string> console_of(std::size_t tasks,
                                               std::size_t count,
                                               const std::vector<std::size_t>& lengths) {
  std::string serial;
  {
    ConsoleCapture console;
    for (std::size_t k = 0; k < tasks; ++k) write_records_of(k, count, lengths);
    serial = console.text();
  }
  const ThreadCount threads(4);
  ConsoleCapture console;
  std::vector<TaskOutput> outputs(tasks);
  run_side_by_side(outputs, [&](std::size_t k) { write_records_of(k, count, lengths); });
  for (TaskOutput& out : outputs) out.replay();
  return {serial, console.text()};
}

// The console of the tasks k in `tasks` run one after another without outputs.
std::string serial_console(const std::vector<std::size_t>& tasks,
                           std::size_t count,
                           const std::vector<std::size_t>& lengths) {
  ConsoleCapture console;
  for (const std::size_t k : tasks) write_records_of(k, count, lengths);
  return console.text();
}

std::vector<std::size_t> first_tasks(std::size_t n) {
  std::vector<std::size_t> tasks(n);
  for (std::size_t k = 0; k < n; ++k) tasks[k] = k;
  return tasks;
}

// The records wait in the file, not in memory: 64 outputs that hold a megabyte of
// records between them take next to nothing of the heap, and the replay gives every byte.
TEST(TaskRecordsInTheFile, TakeNoMemoryWhileTheyWaitForTheReplay) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the heap is measured with the C library's mallinfo2";
#else
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  const std::string expected = serial_console(first_tasks(64), 16, {1000});
  const ThreadCount threads(4);
  ConsoleCapture console;
  std::vector<TaskOutput> outputs(64);
  const std::size_t before = mallinfo2().uordblks;
  run_side_by_side(outputs, [](std::size_t k) { write_records_of(k, 16, {1000}); });
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + (64u << 10)) << "before " << before << ", after " << after;
  EXPECT_GT(for_tests::task_record_file_size(), 64u * 16u * 1000u);
  for (TaskOutput& out : outputs) out.replay();
  EXPECT_EQ(console.text(), expected);
#endif
}

// Records longer than a thread's buffer and than a read of the file come back whole among short
// and empty ones, and a copy of an output holds the records that the original holds.
TEST(TaskRecordsInTheFile, LongRecordsAndCopiesComeBackWhole) {
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  const std::vector<std::size_t> lengths{0, 4000, 4096, 5000, 70000, 12};
  const auto [serial, replayed] = console_of(12, 9, lengths);
  EXPECT_EQ(replayed, serial);
  // Task 3's records; the second is 70000 bytes long.
  const std::string expected = serial_console({3}, 9, lengths);
  ASSERT_NE(expected.find(std::string(69000, static_cast<char>('a' + 4))), std::string::npos);

  const ThreadCount threads(4);
  std::vector<TaskOutput> outputs(6);
  run_side_by_side(outputs, [&](std::size_t k) { write_records_of(k, 9, lengths); });
  TaskOutput copy = outputs[3];
  {
    ConsoleCapture console;
    outputs[3].replay();
    EXPECT_EQ(console.text(), expected);
  }
  ConsoleCapture console;
  copy.replay();
  EXPECT_EQ(console.text(), expected);
}

// The file's space is written anew by every run once the outputs before it have been replayed,
// and kept while an output still holds records in it.
TEST(TaskRecordsInTheFile, TheFileIsWrittenAnewOnceTheOutputsBeforeAreReplayed) {
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  const std::string expected = serial_console({100, 101, 102}, 5, {300});
  const ThreadCount threads(4);
  std::vector<TaskOutput> held(3);
  run_side_by_side(held, [](std::size_t k) { write_records_of(100 + k, 5, {300}); });
  const auto runs = [] {
    std::vector<std::uint64_t> sizes;
    ConsoleCapture console;
    for (int run = 0; run < 20; ++run) {
      std::vector<TaskOutput> outputs(16);
      run_side_by_side(outputs, [](std::size_t k) { write_records_of(k, 10, {100}); });
      for (TaskOutput& out : outputs) out.replay();
      sizes.push_back(for_tests::task_record_file_size());
    }
    return sizes;
  };
  // Kept while `held` holds its records: every run appends.
  const std::vector<std::uint64_t> kept = runs();
  EXPECT_GT(kept.back(), 15 * kept.front() / 2);
  {
    ConsoleCapture console;
    for (TaskOutput& out : held) out.replay();
    EXPECT_EQ(console.text(), expected);
  }
  // Nothing held: each run's records take the space of the run before.
  const std::vector<std::uint64_t> anew = runs();
  EXPECT_EQ(*std::max_element(anew.begin() + 1, anew.end()), anew[1]);
  EXPECT_LT(anew[1], 16u * 10u * 200u);
}

// The bytes that the file of task records takes for the length of a test (kAnyRoom: all), and
// whether it can be made; both as the system has them again at the end.
class RecordFileRoom {
 public:
  explicit RecordFileRoom(std::uint64_t bytes) { for_tests::set_task_record_file_room(bytes); }
  ~RecordFileRoom() { for_tests::set_task_record_file_room(for_tests::kAnyRoom); }
  RecordFileRoom(const RecordFileRoom&) = delete;
  RecordFileRoom& operator=(const RecordFileRoom&) = delete;
};

class RecordFileUnavailable {
 public:
  RecordFileUnavailable() { for_tests::set_task_record_file_unavailable(true); }
  ~RecordFileUnavailable() { for_tests::set_task_record_file_unavailable(false); }
  RecordFileUnavailable(const RecordFileUnavailable&) = delete;
  RecordFileUnavailable& operator=(const RecordFileUnavailable&) = delete;
};

// What the tasks of two side-by-side runs on four threads write after what the caller wrote
// into their outputs before (which goes to the file at the first run), replayed; with a copy of
// one output made after the runs, replayed after the others. The records of the first run have
// the lengths of `lengths` in turn.
std::string two_runs_with_records_before(std::size_t tasks,
                                         const std::vector<std::size_t>& lengths) {
  const ThreadCount threads(4);
  std::vector<TaskOutput> outputs(tasks);
  for (std::size_t k = 0; k < tasks; ++k) {
    outputs[k].run([k] { write_records_of(1000 + k, 3, {20, 5000}); });
  }
  run_side_by_side(outputs, [&lengths](std::size_t k) { write_records_of(k, 9, lengths); });
  run_side_by_side(outputs, [](std::size_t k) { write_records_of(k + 500, 4, {10, 400}); });
  TaskOutput copy = outputs[tasks / 2];
  ConsoleCapture console;
  for (TaskOutput& out : outputs) out.replay();
  copy.replay();
  return console.text();
}

// The same tasks one after another without outputs.
std::string two_runs_serial(std::size_t tasks, const std::vector<std::size_t>& lengths) {
  ConsoleCapture console;
  const auto task = [&lengths](std::size_t k) {
    write_records_of(1000 + k, 3, {20, 5000});
    write_records_of(k, 9, lengths);
    write_records_of(k + 500, 4, {10, 400});
  };
  for (std::size_t k = 0; k < tasks; ++k) task(k);
  task(tasks / 2);
  return console.text();
}

// Records of the first run that all fit a thread's buffer (they go to the file a buffer at a
// time), and ones among them longer than the buffer and than a read of the file.
const std::vector<std::size_t> kShortLengths{0, 30, 300, 1000, 7};
const std::vector<std::size_t> kMixedLengths{0, 30, 4000, 4096, 5000, 70000, 12, 300};

struct RefusalCase {
  const char* name;
  std::uint64_t room;  // the bytes the file takes
  const std::vector<std::size_t>* lengths;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TaskRecordsRefused : public ::testing::TestWithParam<RefusalCase> {};

// A file that refuses the records part-way (a full disk, after `room` bytes) loses none of them:
// the ones it refuses and every one after them wait in memory, and each output replays all of
// its records in their order, those of the file first, whichever output, thread or run met the
// refusal; and the file takes no write after it.
TEST_P(TaskRecordsRefused, EveryRecordComesBackWholeAndInOrder) {
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  constexpr std::size_t kTasks = 12;
  const RefusalCase c = GetParam();
  const std::string expected = two_runs_serial(kTasks, *c.lengths);
  const RecordFileRoom limited(c.room);
  EXPECT_EQ(two_runs_with_records_before(kTasks, *c.lengths), expected);
  EXPECT_LE(for_tests::task_record_file_size(), c.room);
}

// Refused at once, in the records the caller wrote before the first run, in the middle of the
// first run, in the second.
INSTANTIATE_TEST_SUITE_P(
    Platform,
    TaskRecordsRefused,
    ::testing::Values(RefusalCase{"AtOnce", 0, &kMixedLengths},
                      RefusalCase{"InTheFirstRecord", 100, &kMixedLengths},
                      RefusalCase{"BeforeTheRuns", 20000, &kMixedLengths},
                      RefusalCase{"InTheFirstRun", 600000, &kMixedLengths},
                      RefusalCase{"InTheSecondRun", 1192000, &kMixedLengths},
                      RefusalCase{"InTheFirstRunShortRecords", 105000, &kShortLengths},
                      RefusalCase{"InTheSecondRunShortRecords", 128000, &kShortLengths}),
    [](const auto& c) { return std::string(c.param.name); });

// A task that is refused its memory beside others and runs again alone while the file refuses
// the records gives the outcome of the run on one thread with a file that takes them all.
TEST(TaskRecordsRefused, TasksRunAgainAloneGiveTheOutcomeOfTheOneThreadRun) {
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  for (const MemoryCase& c : {MemoryCase{"RefusedOnlyBesideOthers"},
                              MemoryCase{"BeforeAnEndingOfTheRun", -1, 7},
                              MemoryCase{"RefusedAlsoAlone", 5}}) {
    const MemoryOutcome one = run_refusing_beside_others(c, 1);
    for (const std::uint64_t room : {0, 60, 200}) {
      const RecordFileRoom limited(room);
      const MemoryOutcome many = run_refusing_beside_others(c, 4);
      EXPECT_EQ(many.console, one.console) << c.name << ", room " << room;
      EXPECT_EQ(many.status, one.status) << c.name << ", room " << room;
      EXPECT_EQ(many.no_memory, one.no_memory) << c.name << ", room " << room;
      // The tasks after the one that ended the run may or may not have run.
      const int end = std::max(c.refused_alone, c.ends);
      for (std::size_t k = 0; k < one.results.size(); ++k) {
        if (end < 0 || std::cmp_less(k, end)) {
          EXPECT_EQ(many.results[k], one.results[k]) << c.name << ", room " << room << ", " << k;
        }
      }
    }
  }
}

// Where the file cannot be made the records wait in memory, and the file is not written.
TEST(TaskRecordsRefused, WhereTheFileCannotBeMadeTheRecordsWaitInMemory) {
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  constexpr std::size_t kTasks = 6;
  const std::string expected = two_runs_serial(kTasks, kMixedLengths);
  {
    ConsoleCapture console;  // the file emptied of what earlier tests left
    std::vector<TaskOutput> none(1);
    run_side_by_side(none, [](std::size_t) {});
    none[0].replay();
  }
  const std::uint64_t before = for_tests::task_record_file_size();
  const RecordFileUnavailable unavailable;
  EXPECT_EQ(two_runs_with_records_before(kTasks, kMixedLengths), expected);
  EXPECT_EQ(for_tests::task_record_file_size(), before);
}

// The same with the system's refusal: a limit on the size of the files the process writes, with
// the signal that would end the process at the first write beyond it ignored as the program
// ignores it. The child is the test program started anew, with threads of its own (a child
// forked after side-by-side runs ends through the exit handlers of OpenMP's runtime, which some
// runtimes do not survive in a forked child); it ends with 0 when every record came back.
TEST(TaskRecordsRefused, BeyondALimitOnFileSizesEveryRecordComesBack) {
  if (!records_in_file()) GTEST_SKIP() << "runs with the records in the file only";
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    const std::string expected = two_runs_serial(12, kShortLengths);
    ignore_file_size_signal();
    const rlimit small{105000, 105000};  // in the first run
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(4);
    const std::string replayed = two_runs_with_records_before(12, kShortLengths);
    const std::uint64_t size = for_tests::task_record_file_size();
    if (size == 0 || size > 105000) std::_Exit(5);  // the file took some, up to the limit
    std::_Exit(replayed == expected ? 0 : 3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// The file of task records is made in the folder that TMPDIR names when it is a folder, else in
// /tmp. It is made once in a process, so each check runs in a child of its own: the test program
// started anew, which ends with 0 when the file was made in the folder asked for and the records
// came back.
TEST(TaskRecordsInTheFile, AreMadeInTheFolderThatTmpdirNames) {
  if (!kelm::testing::open_files_shown()) GTEST_SKIP() << "the open files are not shown";
  const TempDir dir;
  kelm::testsupport::write_bytes(dir.path() / "plain", "not a folder");
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [](const std::string& tmpdir, const std::filesystem::path& expected) {
    const kelm::testing::EnvironmentSetting setting("TMPDIR", tmpdir);
    for_tests::set_records_in_file(true);
    const std::string serial = serial_console(first_tasks(8), 5, {100, 6000});
    const auto [_, replayed] = console_of(8, 5, {100, 6000});
    if (replayed != serial) std::_Exit(3);
    std::_Exit(kelm::testing::unnamed_open_files_in(expected) == 1 ? 0 : 4);
  };
  EXPECT_EXIT(child(dir.path().string(), dir.path()), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child((dir.path() / "plain").string(), "/tmp"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child("", "/tmp"), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// A side-by-side run inside a task runs on that task's thread, as many as the threads are.
TEST(SideBySide, RunInsideATaskStaysOnTheTasksThread) {
  const ThreadCount count(4);
  std::vector<TaskOutput> outer(4);
  std::vector<std::thread::id> outer_on(outer.size());
  std::vector<std::vector<std::thread::id>> inner_on(outer.size());
  run_side_by_side(outer, [&](std::size_t k) {
    outer_on[k] = std::this_thread::get_id();
    std::vector<TaskOutput> inner(8);
    inner_on[k].resize(inner.size());
    run_side_by_side(inner, [&inner_on, k](std::size_t j) {
      inner_on[k][j] = std::this_thread::get_id();
      write_record(kConsole, " inner " + std::to_string(k) + "." + std::to_string(j));
    });
    for (TaskOutput& out : inner) out.replay();
  });
  ConsoleCapture console;
  for (TaskOutput& out : outer) out.replay();
  std::string expected;
  for (std::size_t k = 0; k < outer.size(); ++k) {
    for (std::size_t j = 0; j < inner_on[k].size(); ++j) {
      EXPECT_EQ(inner_on[k][j], outer_on[k]) << k << "." << j;
      expected += "inner " + std::to_string(k) + "." + std::to_string(j) + "\n";
    }
  }
  expected.pop_back();  // the last line end is still pending
  EXPECT_EQ(console.text(), expected);
}

// Under the test hook a thread beside the calling one takes a task in every run that has one,
// even when the tasks are fewer than the threads and take no time; without it the calling
// thread may take them all before the system starts the others.
TEST(SideBySide, UnderTheHookAThreadBesideTheCallerTakesATask) {
  const ThreadCount count(2);
  if (thread_count() < 2) GTEST_SKIP() << "one thread only";
  const HelperTakesATask helper_takes;
  const std::thread::id caller = std::this_thread::get_id();
  for (int run = 0; run < 50; ++run) {
    std::vector<TaskOutput> outputs(2);
    std::atomic<int> beside{0};
    const std::size_t team = run_side_by_side(outputs, [&](std::size_t) {
      if (std::this_thread::get_id() != caller) beside.fetch_add(1);
    });
    if (team > 1) {
      EXPECT_GT(beside.load(), 0) << run;
    }
    for (TaskOutput& out : outputs) out.replay();
  }
}

// The limits on memory under which a child process runs side-by-side runs: the address space
// (`ulimit -v`), the data segment (`ulimit -d`) or both, each far above what the process takes.
struct MemoryLimits {
  const char* name;
  bool address_space;
  bool data_segment;
};

void PrintTo(const MemoryLimits& c, std::ostream* os) { *os << c.name; }

class UnderALimit : public ::testing::TestWithParam<MemoryLimits> {};

// Under a limit on memory a side-by-side run on several threads leaves the requests after it the
// room that a run on one thread leaves: its threads' stacks are given back whole, the threads
// allocate from the one heap of the process (a heap of a thread of its own reserves 64 MiB that
// stay taken), the records of the tasks wait in a file, and what the heap grew for tasks that ran
// at once goes back to the system. The check runs in a process of its own (the death test's
// child is the test program started anew, on this test alone), with threads on small stacks of
// 128 KiB, whose whole room is the point under a tight limit; after a first run on one thread,
// sixteen runs on eight threads must leave less than 32 KiB more address space than that run
// left: a page kept for each thread and run would be 448 KiB, a heap of a thread's own 64 MiB.
// Not in the sanitizer builds, whose sanitizers map memory of their own for threads.
TEST_P(UnderALimit, ARunOnSeveralThreadsLeavesTheRoomThatOneThreadLeaves) {
#if defined(KELM_SANITIZED) || !defined(KELM_TEST_OPENMP)
  GTEST_SKIP() << "sanitizer build or one thread only";
#else
  const MemoryLimits limits = GetParam();
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [limits] {
    for (const auto& [wanted, resource] : {std::pair{limits.address_space, RLIMIT_AS},
                                           std::pair{limits.data_segment, RLIMIT_DATA}}) {
      if (!wanted) continue;
      rlimit limit{};
      if (getrlimit(resource, &limit) != 0) std::_Exit(4);
      limit.rlim_cur = std::min(limit.rlim_max, rlim_t{64} << 30);
      if (setrlimit(resource, &limit) != 0) std::_Exit(4);
    }
    constexpr std::size_t kStack = std::size_t{128} << 10;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStack) != 0 ||
        pthread_setattr_default_np(&attr) != 0) {
      std::_Exit(2);
    }
    pthread_attr_destroy(&attr);
    const auto run = [] {
      std::vector<TaskOutput> outputs(32);
      const std::size_t team = run_side_by_side(outputs, [](std::size_t k) {
        std::vector<double> values(1000 + k, 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        write_record(kConsole, " task " + std::to_string(values.size()));
      });
      for (TaskOutput& out : outputs) out.replay();
      return team;
    };
    set_thread_count(1);
    if (run() != 1) std::_Exit(3);
    const long long before = testsupport::address_space_bytes();
    set_thread_count(8);
    std::size_t team = 0;
    for (int k = 0; k < 16; ++k) team = std::max(team, run());
    const long long after = testsupport::address_space_bytes();
    std::fprintf(stderr, "team %zu, before %lld, after %lld\n", team, before, after);
    if (before < 0 || after < 0 || team < 2) std::_Exit(3);
    std::_Exit(after - before < (32 << 10) ? 0 : 1);
  };
  const ConsoleCapture console;
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

INSTANTIATE_TEST_SUITE_P(SideBySide,
                         UnderALimit,
                         ::testing::Values(MemoryLimits{"AddressSpace", true, false},
                                           MemoryLimits{"DataSegment", false, true},
                                           MemoryLimits{"Both", true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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
