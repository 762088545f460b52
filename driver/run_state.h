#pragma once

// The state of one run of kelm: every option, header value, flag and array that passes from one
// stage of the run to the next. The driver owns it; the stages (stages.h) read and fill it in
// the order of the run, and the common exit releases it.
//
// Arrays are empty until the stage that knows their sizes creates them (make_* below); an
// optional array that a routine may be given (the target and its mask) is passed as a null
// pointer while it is empty. Matrices are 1-based (utilities/matrix.h).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "utilities/codes.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::driver {

// The command-file keywords, named as the user writes them. The member initialisers are the
// defaults that the run starts from; a keyword given on several lines keeps its last value.
struct Keywords {
  util::Text<80> TITLE{"KELM Untitled Analysis"};
  util::Text<255> DATAFILE;    // blank: the opening of the data file asks for the name
  std::int32_t DISCFUN = 2;    // discrepancy function code, 1..8
  std::int32_t DISPMAT = 1;    // 1 correlations, any other value covariances
  std::int32_t NUMFACT = 0;    // number of factors m
  std::int32_t MAXITER = 100;  // iteration limit of the extraction
  std::int32_t DATADIST = 0;   // data distribution code (OptionCodes element 9)
  std::int32_t TYPROT = 0;     // rotation type, 1..5; 0 (not given) becomes 1
  util::CritName FNAME;        // first rotation criterion
  util::CritName FNAME2;       // second, chained criterion; blank for none
  double FPAR1 = -1.0;         // criterion parameters; -1.0 when not given
  double FPAR2 = -1.0;
  double ROTEPS = 1.0e-6;      // convergence threshold of the rotation
  std::int32_t RNDSTARTS = 0;  // random starts; 0 is one start from the unrotated loadings
  std::int32_t ROWWT1 = 0;     // row-weight codes, 1..3; 0 (not given) becomes 1
  std::int32_t ROWWT2 = 0;
  std::int32_t USEORDMAT = 0;  // 1 orders the rotated columns by the order matrix
  std::int32_t NOMIN = 0;      // 1: no global minimisation of the first rotation
  std::int32_t NOROT = 0;      // rotation off
  std::int32_t NOSER = 0;      // standard errors off
  std::int32_t ITERINFO = 0;   // 1: iteration tables in the report
  std::int32_t SERMETH = 1;    // 1 bordered information matrix, 2 delta theorem
  std::int32_t TYPDER = 1;     // derivative method, 1..4
  double DEREPS = 1.0e-3;      // step of the numerical derivatives
  std::int32_t NUMDP = 3;      // decimals of printed matrices
};

// A numeric keyword whose value, on the last line that gave it, was empty or did not convert
// completely.
struct UnreadValue {
  std::string keyword;  // as written: "NUMFACT", "FPAR1", ...
  std::string text;     // the value as written, without the blanks and tabs around it
};

// The unread values by the keyword's place in the keyword table, so that the first entry is
// the first such keyword of the table.
using UnreadValues = std::map<int, UnreadValue>;

// One slot of the table of distinct first-rotation criterion values met by the starts.
struct SolutionSlot {
  double value = -1.0;  // negative: the slot is empty
  std::int32_t count = 0;
};

// Codes of the data type in the data-file header (util::DataType), as DataType holds them.
inline constexpr std::int32_t kDataMatrix = util::code_of(util::DataType::kMatrix);
inline constexpr std::int32_t kDataRaw = util::code_of(util::DataType::kRaw);
inline constexpr std::int32_t kDataLoadings = util::code_of(util::DataType::kLoadings);
inline constexpr std::int32_t kDataOrdinal = util::code_of(util::DataType::kOrdinal);

// Every array of a run, kept together so that releasing them is one step
// (RunState::release_arrays). Each holds one thing for the whole run.
struct RunArrays {
  // --- Data-file header -------------------------------------------------------------------
  std::vector<util::Label> VarNames;  // p labels
  std::vector<util::Label> FacNames;  // m labels, when m > 0
  util::ColMat TarMat;   // p x m target or order matrix; unspecified: util::kUnspecifiedTarget
  util::IntMat MaskMat;  // p x m, 1 where TarMat is specified
  std::vector<std::int32_t> ColSgn;  // m: row of the first "+" of each column, 0 if none

  // --- Arrays of the analysis (created by the option checks) --------------------------------
  util::PackedSym S;       // p(p+1)/2 correlations
  util::PackedSym Shat;    // p(p+1)/2 reproduced correlations
  util::Vec Psi;           // p unique variances
  util::Vec SMCs;          // p squared multiple correlations
  util::Vec SDevs;         // p standard deviations
  util::Vec Seig;          // p eigenvalues of S, largest first
  util::ColMat FacMat;     // p x m loadings (unrotated, then rotated)
  util::PackedSym PhiMat;  // m(m+1)/2 factor correlations

  // --- Rotation ----------------------------------------------------------------------------
  util::ColMat UnrotMat;    // p x m unrotated loadings, restored at every start
  util::Vec KaiserWts;      // p Kaiser divisors of the unrotated loadings (row lengths)
  util::Vec RowWts;         // p divisors of the first rotation's row weighting
  util::ColMat RowWtTable;  // p x 3 Kaiser, Cureton-Mulaik and final Cureton-Mulaik weights

  // --- Standard errors ---------------------------------------------------------------------
  util::ColMat SERMat;       // p x m standard errors of the rotated loadings
  util::PackedSym SERPhi;    // m(m+1)/2 standard errors of the factor correlations
  util::PackedSym CovCanon;  // pm(pm+1)/2, vec order
  util::ColMat CovPsi;       // p x p
  util::ColMat Jac;          // (pm or pm + m(m+1)/2) x pm
  util::PackedSym CovRot;    // row-packed, order = rows of Jac
  util::ColMat Confid;       // 2 x m interval limits of one line
};

// The run's scalars and texts, and its arrays (RunArrays).
struct RunState : RunArrays {
  // --- Start-up ---------------------------------------------------------------------------
  platform::LocalDateTime start;  // local date and time at the very start of the run
  std::string command_line;       // as rebuilt from the arguments; at least 255 characters
  std::string command_name;       // the command file's name (no trailing blanks)
  std::string report_name;        // the report's name
  std::string data_name;          // the data file's name as opened (blank DATAFILE asked for)
  bool no_pause = false;          // the command line began with the switch
  bool report_open = false;       // the report (channel 9) is open
  // The report may be written: this run created its file, or emptied it for the report head.
  // An existing file is left as it was by a run that ends before the head.
  bool report_writable = false;
  // True exactly when the run ends through a failure path, or (set by the common exit) its
  // measures of fit hold an ERROR (FitError).
  bool ErrorFlag = false;

  // --- Command file -----------------------------------------------------------------------
  Keywords kw;                 // as given, with the option checks' adjustments
  std::string datafile_name;   // the DATAFILE value in full, never cut (see kw.DATAFILE)
  UnreadValues unread_values;  // numeric values that were not read; the option checks refuse them

  // --- Data-file header (its arrays are in RunArrays) ---------------------------------------
  std::int32_t Ncases = 0;
  std::int32_t Nvar = 0;  // p
  std::int32_t DataType = 0;
  std::int32_t PRNGSeed = 0;  // generator state; 0 until the rotation takes the clock

  // --- Fit ---------------------------------------------------------------------------------
  // The discrepancy value; the rotation stage keeps its criterion value in the same variable.
  double fval = 0.0;
  // The measures of fit hold an ERROR heading or line: the run goes on to its later stages as
  // it would without it, and the common exit then sets ErrorFlag.
  bool FitError = false;

  // --- Rotation ----------------------------------------------------------------------------
  std::int32_t IterChannel = 0;  // channel of the rotation's iteration tables; 0 for none
  // The nomin argument of each start's first rotation: NOMIN's value, and 1 once a chained
  // second rotation (always without global minimisation) has run.
  std::int32_t NoMin = 0;
  std::int32_t StartsLeft = 0;
  std::int32_t StartSeed = 0;
  std::array<SolutionSlot, 10> SolutionTable{};
  // The lowest first-rotation criterion value reported as a solution so far (recorded in the
  // table or, with the table full, reported as a new lowest value); none before the first.
  std::optional<double> LowestSolution;
  std::int32_t cycles = 0;     // cycles of the last rotation
  std::int32_t RotStatus = 0;  // status of the last rotation

  // p and m as sizes.
  util::Index p() const { return Nvar; }
  util::Index m() const { return kw.NUMFACT; }

  // The option codes handed to data preparation and extraction, formed from the keywords and
  // the data type as they stand (so after the option checks: ordinal data gives OLS).
  util::OptionCodes option_codes() const {
    return {.dispmat = kw.DISPMAT,
            .discfun = util::discrepancy(kw.DISCFUN),
            .datatype = util::data_type(DataType),
            .datadist = kw.DATADIST};
  }

  // The target and its mask as optional arguments: null when the data file gave none.
  const util::ColMat* target() const { return TarMat.empty() ? nullptr : &TarMat; }
  const util::IntMat* mask() const { return MaskMat.empty() ? nullptr : &MaskMat; }

  // Releases every array of the run.
  void release_arrays() { static_cast<RunArrays&>(*this) = RunArrays{}; }
};

// Memory for the run's arrays. The sizes come from the user's files, so every request is
// checked before it is made: element counts are formed in 64 bits, and a request whose total
// does not fit the array budget is "not enough memory". The standard-error stages check the
// whole memory of their method in the same way. A request that passes the check and that the
// system still refuses (less memory than the budget, an address-space limit) throws
// std::bad_alloc, which the driver catches once for the whole run (run.cc) and turns into the
// same message.
inline constexpr std::int64_t kArrayBudgetBytes = std::int64_t{1} << 34;  // 16 GiB

// The budget in force: kArrayBudgetBytes (tests may lower it, run_state_testing.h).
[[nodiscard]] std::int64_t array_budget_bytes();

// One planned array: a count of elements of a given size in bytes. A negative count (a product
// of utilities/sizes.h that saturated) never fits.
struct ArrayRequest {
  std::int64_t elements;
  std::int64_t bytes_each;
};

// True when all the requests together fit the budget (no 64-bit overflow on the way).
[[nodiscard]] bool fits_budget(std::initializer_list<ArrayRequest> requests);

// Writes "* Error: Not enough memory for this problem!" to the report and sets ErrorFlag. It
// asks for no memory itself, so it can be written after the memory ran out.
void report_no_memory(RunState& st);

}  // namespace kelm::driver
