#pragma once

// For tests: side-by-side tasks run on a given number of threads for the life of the object,
// then on the number they ran on before.

#include "platform/parallel.h"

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

}  // namespace kelm::testsupport
