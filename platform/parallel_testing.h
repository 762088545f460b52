#pragma once

// For tests only: threads that the system refuses, and the team a side-by-side run had. The
// product never sets the limit: a side-by-side run makes as many threads as it needs and the
// system gives.

namespace kelm::platform::for_tests {

// Every later side-by-side run makes at most `helpers` threads beside the calling thread: the
// next one it asks for is refused as the system refuses a thread it cannot give. Negative: no
// limit (the default).
void set_helper_limit(int helpers);

// The number of threads, the calling one among them, that the last side-by-side run ran its
// tasks on.
[[nodiscard]] int last_team_size();

}  // namespace kelm::platform::for_tests
