#pragma once

// For tests: side-by-side tasks run on a given number of threads for the life of the object,
// then on the number they ran on before.

#include "platform/parallel.h"
#include "platform/parallel_testing.h"

namespace kelm::testsupport {

class ThreadCount {
 public:
  explicit ThreadCount(int n) : before_(platform::thread_count()) { platform::set_thread_count(n); }
  ~ThreadCount() { platform::set_thread_count(before_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int before_;
};

// For the life of the object the calling thread of a side-by-side run leaves the first task to a
// thread beside it, so that a test of what tasks do beside others finds some that did, however
// the system schedules the threads.
class HelperTakesATask {
 public:
  HelperTakesATask() { platform::for_tests::set_caller_waits_for_a_helper(true); }
  ~HelperTakesATask() { platform::for_tests::set_caller_waits_for_a_helper(false); }
  HelperTakesATask(const HelperTakesATask&) = delete;
  HelperTakesATask& operator=(const HelperTakesATask&) = delete;
};

}  // namespace kelm::testsupport
