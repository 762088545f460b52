#pragma once

// The main program's one entry: runs one analysis from the command line to the common exit.

namespace kelm::driver {

// Runs kelm with the process arguments and ends the process through the platform's end with
// the run's exit status (0 success, 1 a failed run). A request for memory that the system
// refuses, in any stage, ends the run as a failure with "* Error: Not enough memory for this
// problem!" in the report (on the console while no report is open), through the common exit.
// Returns only when a test harness has installed an end hook that returns.
int run(int argc, const char* const* argv);

}  // namespace kelm::driver
