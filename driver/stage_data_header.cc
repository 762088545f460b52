// The data-file header: sizes, data type, seed, names and the target or order matrix.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dataprep/moddprocess.h"
#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/codes.h"
#include "utilities/modcnvtype.h"
#include "utilities/sizes.h"

namespace kelm::driver {

namespace {

// The file message for the data file, the line naming what failed and an empty line.
Next header_failure(RunState& st, int status, std::string_view what) {
  printioerror(status, st.data_name);
  console_line(what);
  console_line("");
  return fail(st);
}

// One free-format read of integers from the data file.
int read_ints(std::initializer_list<std::int32_t*> values) {
  std::vector<platform::ListTarget> targets;
  for (std::int32_t* v : values) targets.push_back(platform::ListTarget::of(*v));
  return platform::read_list(platform::kInputUnit, targets).status;
}

// Reads k names of up to 8 characters, one character at a time: a name is a run of characters
// other than the blank, ended by a blank or by the end of its line; blanks, line ends and empty
// lines before a name are skipped; a longer name keeps its first 8 characters. Returns 0, or
// the status of the character read that failed (the end of the file included).
int read_names(std::vector<util::Label>& labels) {
  for (util::Label& label : labels) {
    label = "";
    std::size_t len = 0;
    char c = ' ';
    int status = platform::kStatusOk;
    do {
      status = platform::read_char(platform::kInputUnit, c);
      if (status != platform::kStatusOk && status != platform::kStatusEol) return status;
    } while (c == ' ');
    while (c != ' ') {
      if (len < util::Label::size()) label(++len) = c;
      status = platform::read_char(platform::kInputUnit, c);
      if (status != platform::kStatusOk && status != platform::kStatusEol) return status;
    }
  }
  return platform::kStatusOk;
}

// "Var" or "Fac" followed by the number, cut to 8 characters.
void default_labels(std::vector<util::Label>& labels, std::string_view stem) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    util::Text<11> number;
    (void)util::int2str(static_cast<std::int32_t>(i + 1), number);
    labels[i] = std::string(stem) + std::string(number.trimmed());
  }
}

// Whether every array of the run that the header's sizes decide can be had (see run_state.h),
// the ordinal cases and what the readers of the file hold beside them included: the data stage
// holds all of them at once.
bool sizes_fit(const RunState& st) {
  const std::int64_t p = st.Nvar > 0 ? st.Nvar : 0;
  const std::int64_t m = st.kw.NUMFACT > 0 ? st.kw.NUMFACT : 0;
  const std::int64_t pm = util::checked_product(p, m);
  const std::int64_t pp = util::checked_packed(p);
  const std::int64_t mm = util::checked_packed(m);
  // A negative number of cases counts as none here: the run refuses it after the details.
  const std::int64_t n = st.DataType == kDataOrdinal && st.Ncases > 0 ? st.Ncases : 0;
  const std::int64_t codes = util::checked_product(n, p);
  constexpr std::int64_t target_bytes = sizeof(platform::ListTarget);
  constexpr std::int64_t line_bytes = sizeof(std::string);
  return fits_budget({
      {codes, 4},                 // the ordinal cases
      {p, 8},                     // VarNames
      {m, 8},                     // FacNames
      {pm, 8},                    // TarMat
      {pm, 4},                    // MaskMat
      {pm, 10},                   // the target entries as read
      {p, 256 + 1 + line_bytes},  // the target lines as read, each in a string
      {m, target_bytes},          // a row of the target or of the loadings: m targets
      {p, target_bytes},          // a row of the matrix, a case: p targets
      {pp, 8},                    // S
      {pp, 8},                    // Shat
      {p, 8 * 4},                 // Psi, SMCs, SDevs, Seig
      {pm, 8},                    // FacMat
      {mm, 8},                    // PhiMat
      {p, 8},                     // RowWts
      {pm, 8},                    // SERMat
      {mm, 8},                    // SERPhi
  });
}

}  // namespace

Next read_data_header(RunState& st) {
  report_line("");

  // A data file that the command file does not name was asked for at the report head (and is
  // asked for here when no head asked for it).
  if (st.datafile_name.find_first_not_of(' ') != std::string::npos) {
    st.data_name = st.datafile_name;
  } else if (st.data_name.find_first_not_of(' ') == std::string::npos) {
    st.data_name = platform::ask_file_name(platform::kInputUnit);
  }
  if (st.data_name.size() > kMaxNameLength) {
    printioerror(platform::kStatusOpenFailed, st.data_name);
    return fail(st);
  }
  // A name typed at the request may name the report: it is not read as data.
  if (platform::names_open_file(platform::kReport, st.data_name)) {
    print_data_file_is_report(st.data_name);
    return fail(st);
  }
  int status = platform::open_input(platform::kInputUnit, st.data_name);
  if (status != platform::kStatusOk) {
    printioerror(status, st.data_name);
    return fail(st);
  }

  if ((status = read_ints({&st.Ncases, &st.Nvar})) != 0) {
    return header_failure(st, status, "Error reading Ncases and Nvar from line 1 of data file.");
  }
  if ((status = read_ints({&st.DataType})) != 0) {
    return header_failure(st, status, "Error reading DataType from line 2 of data file.");
  }
  if ((status = read_ints({&st.PRNGSeed})) != 0) {
    return header_failure(st, status, "Error reading PRNGSeed from line 3 of data file.");
  }

  // The sizes come from the file: make sure the run's arrays can be had before making any.
  if (!sizes_fit(st)) {
    report_no_memory(st);
    return Next::kEndRun;
  }
  const util::Index p = st.p();
  const util::Index m = st.m();

  std::int32_t flag = 0;
  st.VarNames.assign(p > 0 ? static_cast<std::size_t>(p) : 0, {});
  if ((status = read_ints({&flag})) != 0) {
    return header_failure(
        st, status, "Error reading Variable Names flag from line 4 of data file.");
  }
  if (flag != 0) {
    if ((status = read_names(st.VarNames)) != 0) {
      return header_failure(st, status, "Error reading variable names from data file.");
    }
  } else {
    default_labels(st.VarNames, "Var");
  }

  if (m > 0) st.FacNames.assign(static_cast<std::size_t>(m), {});
  flag = 0;
  if ((status = read_ints({&flag})) != 0) {
    return header_failure(st, status, "Error reading Factor Names flag from data file.");
  }
  if (m > 0) {
    if (flag != 0) {
      if ((status = read_names(st.FacNames)) != 0) {
        return header_failure(st, status, "Error reading factor names from data file.");
      }
    } else {
      default_labels(st.FacNames, "Fac");
    }
  }

  flag = 0;
  if ((status = read_ints({&flag})) != 0) {
    return header_failure(st, status, "Error reading target/order matrix flag from data file.");
  }
  if (flag != 0 && m > 0) {
    st.TarMat.assign(p > 0 ? p : 0, m);
    st.ColSgn.assign(static_cast<std::size_t>(m), 0);
    st.MaskMat.assign(p > 0 ? p : 0, m);
    dataprep::read_target(platform::kInputUnit, platform::kReport, st.ColSgn, st.TarMat);
    for (util::Index j = 1; j <= m; ++j) {
      for (util::Index i = 1; i <= st.TarMat.rows(); ++i) {
        st.MaskMat(i, j) = st.TarMat(i, j) != util::kUnspecifiedTarget ? 1 : 0;
      }
    }
  } else {
    // Without factors a matrix block in the file is passed over, so that the body is read
    // from where it begins.
    if (flag != 0 && p > 0) dataprep::skip_target(platform::kInputUnit, platform::kReport, p);
    const char* missing = nullptr;
    if (st.kw.FNAME == "TARGET" || st.kw.FNAME2 == "TARGET") {
      missing = "* Error: A target matrix is required";
    } else if (st.kw.USEORDMAT == 1) {
      missing = "* Error: An order matrix is required";
    }
    if (missing != nullptr) {
      report_line(missing);
      report_line("");
      platform::close_unit(platform::kInputUnit);
      return fail(st);
    }
  }
  return Next::kGoOn;
}

}  // namespace kelm::driver
