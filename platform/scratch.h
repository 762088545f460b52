#pragma once

// The scratch file: one anonymous binary file (no name anyone can guess or pre-create) in
// TMPDIR or /tmp (temporary.h) that holds the raw cases for a second pass. It is removed when
// closed and at any end of the run. Every write and read is checked; a failure ends the run with
// a diagnostic and a non-zero status (a failure KELM does not check itself).

#include <cstddef>

namespace kelm::platform {

void scratch_open();  // creates it empty (replacing an open one)
void scratch_write(const double* values, std::size_t n);  // appends n reals
void scratch_rewind();                                    // next read starts at the beginning
void scratch_read(double* values, std::size_t n);         // reads the next n reals
void scratch_close();                                     // closes and removes it

}  // namespace kelm::platform
