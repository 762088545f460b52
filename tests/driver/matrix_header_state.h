#pragma once

// For the driver tests: a run state as the data-file header leaves it for a correlation matrix
// of nvar variables from ncases cases, before the option checks.

#include <cstdint>

#include "driver/run_state.h"

namespace kelm::driver::test {

inline RunState after_matrix_header(std::int32_t ncases, std::int32_t nvar) {
  RunState st;
  st.Ncases = ncases;
  st.Nvar = nvar;
  st.DataType = kDataMatrix;
  st.data_name = "data.dat";
  return st;
}

}  // namespace kelm::driver::test
