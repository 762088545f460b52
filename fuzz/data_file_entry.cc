// Fuzzing entry of the data file: the header (sizes, data type, seed, names, the target or
// order matrix), the option checks on the header's values, and the body (a covariance or
// correlation matrix, raw cases, a loading matrix, ordinal cases).
//
// Input: byte 0 gives NUMFACT (0..5); byte 1 the options that change what the header and the
// body read: bit 0 FNAME TARGET, bit 1 FNAME2 TARGET, bit 2 USEORDMAT 1, bit 3 DISPMAT 2,
// bit 4 NOROT 1, bits 5-7 NUMDP 0..7; the rest is the data file. Files announcing more than
// kMaxVariables variables or kMaxCases cases are passed over, so that one input runs in
// milliseconds.

#include <string>

#include "driver/stages.h"
#include "fuzz/harness_support.h"
#include "platform/io.h"

namespace kelm::fuzz {

void data_file_entry(Bytes input) {
  ByteReader reader(input);
  const std::uint8_t factors = reader.byte();
  const std::uint8_t options = reader.byte();
  write_file("data.dat", reader.rest());

  (void)run_guarded([&] {
    if (!sizes_within_caps("data.dat")) return;
    driver::RunState st;
    st.no_pause = true;
    st.report_name = "out.txt";
    KELM_FUZZ_CHECK(platform::open_output(platform::kReport, st.report_name) == 0);
    st.report_open = true;
    st.report_writable = true;
    st.datafile_name = "data.dat";
    st.kw.NUMFACT = factors % 6;
    if (options & 1) st.kw.FNAME = "TARGET";
    if (options & 2) st.kw.FNAME2 = "TARGET";
    if (options & 4) st.kw.USEORDMAT = 1;
    if (options & 8) st.kw.DISPMAT = 2;
    if (options & 16) st.kw.NOROT = 1;
    st.kw.NUMDP = options >> 5;

    if (driver::read_data_header(st) == driver::Next::kGoOn) {
      const util::Index p = st.Nvar > 0 ? st.Nvar : 0;
      KELM_FUZZ_CHECK(static_cast<util::Index>(st.VarNames.size()) == p);
      KELM_FUZZ_CHECK(st.m() == 0 || static_cast<util::Index>(st.FacNames.size()) == st.m());
      if (!st.TarMat.empty()) {
        KELM_FUZZ_CHECK(st.TarMat.rows() == p && st.TarMat.cols() == st.m());
        for (const std::int32_t row : st.ColSgn) KELM_FUZZ_CHECK(row >= 0 && row <= p);
      }
      if (driver::details_and_checks(st) == driver::Next::kGoOn &&
          driver::data_stage(st) == driver::Next::kGoOn) {
        // A matrix or cases that were read give correlations with a unit diagonal.
        if (st.DataType != driver::kDataLoadings) {
          for (util::Index i = 1; i <= st.p(); ++i) {
            const double d = st.S(i, i);
            KELM_FUZZ_CHECK(d >= 1.0 - 2.0e-6 && d <= 1.0 + 2.0e-6);
          }
        }
      }
    }
    (void)driver::common_exit(st);
  });
}

}  // namespace kelm::fuzz
