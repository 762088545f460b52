#pragma once

// Data preparation: from the body of the data file to the correlation matrix S with its
// standard deviations, squared multiple correlations and eigenvalues; and the reader of the
// target or order matrix block of the data file's header (moddprocess_target.cc, at the end).
//
// Storage: S is a row-packed lower triangle of order p (element (i, j), i >= j, at 1-based
// position i(i-1)/2 + j); vectors are 1-based. Variable pairs (i, j), i >= j, are numbered by
// their pair index i(i-1)/2 + j, so the P = p(p+1)/2 pairs run (1,1), (2,1), (2,2), (3,1), ...
// Positions and sizes are 64-bit.
//
// Endings: a failure detected here writes its message and ends the run through
// platform::end_process with kExitFailed; the scratch file is removed by that ending. Nothing
// here returns a status: when a routine returns, its results are complete.

#include <cstdint>
#include <span>

#include "utilities/codes.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::dataprep {

// Largest number of raw cases read when the announced number is 0 or negative.
inline constexpr std::int32_t kMaxUnannouncedCases = 9'999'999;

// Number of elements of the fourth-moment matrix for p variables: a row-packed triangle of
// order P = p(p+1)/2, that is P(P+1)/2 reals (it grows as p^4/8).
constexpr util::Index acov_order(util::Index p) { return util::packed_size(p); }
constexpr util::Index acov_size(util::Index p) { return util::packed_size(acov_order(p)); }

// dprocess: reads the body of the data file from `input_unit` and forms the correlation matrix.
//
// Inputs: decimals (NUMDP) for the printed matrix; the data file open on `input_unit`,
// positioned at the first line after the header; `report_unit` for the report sections;
// `ncases` the number of cases announced by the header (raw cases only; on return it holds the
// number read, which equals the number announced); p >= 1 variables with p labels `VarNames`;
// `OptCodes` the run's option codes (DISPMAT, the data type and DATADIST are read here).
//
// Data type 2 reads raw cases (one free-format read of p values per case) through `calcov`,
// or through `calmom` and `ascovr` when DATADIST is 2 and `AcovMat` is given (it then
// receives the asymptotic covariances of the correlations, see `ascovr`); the kurtosis section
// is written, the covariances are rescaled to the divisor N - 1. Any other type reads the lower
// triangle of a covariance or correlation matrix, row i holding i values.
//
// Then S is standardised (skipped for raw cases with DISPMAT 1 whose variances are all within
// 1.0e-6 of 1; SDevs is then not written), the "Sample Correlation Matrix" section is written,
// and one eigen-decomposition gives Seig (largest first) and the SMCs (see
// `sample_eigenvalues`); the eigenvalues are written, ten to a line. Raw cases are
// standardised from the scaled covariances of `calcov`, so their correlations do not depend on
// the scale of the data; SDevs are those of the values as read (with DISPMAT 1, where nothing
// uses them, they may be out of range for data of extreme scale).
//
// Outputs: S (p(p+1)/2), SMCs, SDevs, Seig (p each) must already have their sizes.
//
// Endings (report heading "Error processing data file."): a matrix row that cannot be read in
// full; a diagonal element or raw-case variance that is not above 0 (with the line
// "* Variable <label> has zero or negative variance."); raw cases analysed as covariances
// (DISPMAT other than 1) whose variance, divisor N - 1, is beyond the largest double (with
// "* Variable <label> has infinite variance."; the fourth-moment passes, which do not scale,
// refuse so whatever DISPMAT). Raw cases: see `calcov`.
struct DprocessArgs {
  std::int32_t decimals;                  // NUMDP of the printed matrix
  int input_unit;                         // the data file, after its header
  int report_unit;                        // the report
  std::int32_t& ncases;                   // cases announced; on return the number read
  std::int32_t p;                         // number of variables, at least 1
  std::span<const util::Label> VarNames;  // p labels
  util::OptionCodes OptCodes;             // DISPMAT, data type, DATADIST
  util::PackedSym& S;                     // p(p+1)/2: the correlations
  util::Vec& SMCs;                        // p
  util::Vec& SDevs;                       // p
  util::Vec& Seig;                        // p, largest first
  util::PackedSym* AcovMat = nullptr;     // raw cases with DATADIST 2: asymptotic covariances
};

void dprocess(const DprocessArgs& args);

// sample_eigenvalues: the eigenvalues of the correlation matrix S (order p) into Seig (p),
// largest first; when SMCs (p) is not null, also SMCs(i) = 1 - 1/(S^-1)_ii from the same
// decomposition (one Householder reduction and QL iteration of S). An eigenvalue that is zero
// to rounding, |lambda| <= p eps max |lambda| (exactly 0, or either sign at that level), is
// treated as in the generalised inverse: it adds nothing to a variable whose elements w of the
// null eigenvectors are rounding only, and gives the SMC 1 to a variable that takes part in a
// null direction (a linear combination of the others): w above p eps max |lambda| times the
// variable's diagonal element of the inverse over the other eigenvalues. Matrices without such
// an eigenvalue get 1 - 1/(S^-1)_ii exactly as the decomposition gives it.
void sample_eigenvalues(const util::PackedSym& S, util::Vec& Seig, util::Vec* SMCs = nullptr);

// write_eigenvalues: the line "  Eigenvalues of Sample Correlation Matrix:", a blank line, the
// eigenvalues ten to a line in fields E`width`.`decimals`, and a blank line.
void write_eigenvalues(int report_unit, const util::Vec& Seig, int width, int decimals);

// calcov: covariance pass over raw cases with the univariate and multivariate kurtosis.
//
// Reads `ncases` cases of p values from `input_unit` (at most kMaxUnannouncedCases when the
// announced number is 0 or less), copying each case as read to the scratch file and noting
// the largest magnitude of every variable. A second pass over the scratch copy accumulates
// the means and cross products by Welford's updating, of the values times scale(i), the power
// of two that brings variable i's largest magnitude to [1, 2) (1 for a variable of zeros). A
// third pass, about the final means, gives the kurtosis coefficients.
//
// Outputs: `ncases` the number of cases read; scale (p) those powers of two; S (order p) the
// covariances with divisor N of the scaled values, S(i, j) = cov(x_i, x_j) scale(i) scale(j):
// finite for any data, and zero on the diagonal only for a constant variable. Since the
// scaling is exact, S is, bit for bit, the covariances of the values as read times the
// scales wherever those neither overflow nor underflow, and the correlations formed from S are
// the same at any scale of the data. kurtosis (p) b2(i) = m4(i) / m2(i)^2, moments about the
// mean with divisor N; mkurt Mardia's b2,p = (1/N) sum over cases of (d' S^-1 d)^2, S^-1 a
// generalised inverse when S is singular (directions with a zero pivot of its square-root
// factor add nothing). b2(i) is formed from deviations scaled by a power of two near
// 1 / sqrt(m2(i)); both coefficients are free of the scale and finite for data of any scale
// whose variables are not constant.
//
// A case that cannot be read in full (end of file, a value that is not a number, a "/" or ",,"
// before its p-th value) ends the first pass. When the number read differs from the number
// announced, or no case was read, the console gets "* Error reading raw data; wrong number of
// cases!" and the run ends. Memory is O(p^2) whatever the number of cases; work O(N p^2).
void calcov(int input_unit,
            std::int32_t& ncases,
            std::int32_t p,
            util::PackedSym& S,
            util::Vec& scale,
            util::Vec& kurtosis,
            double& mkurt);

// calmom: the covariances of the values as read (not scaled: S is, up to rounding, what
// `calcov` gives over its scales) and the same kurtosis coefficients as `calcov`, by two
// passes about the final means, and in addition every fourth-order central moment.
//
// AcovMat is (re)sized here to acov_size(p) and receives the row-packed lower triangle of order
// P: element (ij, kl) = m_ijkl = (1/N) sum over cases of d_i d_j d_k d_l, every element filled.
// Mardia's coefficient is formed from the moments and the (generalised) inverse of S; b2(i)
// from deviations scaled by a power of two near 1 / range, so it stays finite for data of any
// scale, while the moments themselves (and so Mardia's coefficient) can leave the range of
// the numbers when the data's fourth powers do.
// Cases to read: the announced number when positive, else kMaxUnannouncedCases; a different
// number read ends the run with the console message of `calcov`. Work O(N p^4 / 24).
void calmom(int input_unit,
            std::int32_t& ncases,
            std::int32_t p,
            util::PackedSym& S,
            util::PackedSym& AcovMat,
            util::Vec& kurtosis,
            double& mkurt);

// ascovr: from the covariances S (divisor N) and the fourth-order moments of `calmom`, the
// correlations (S overwritten; every element divided by sd_i sd_j, the diagonal 1 up to
// rounding) and the distribution-free asymptotic covariance matrix of the Q = p(p-1)/2
// off-diagonal correlations, ordered (2,1), (3,1), (3,2), (4,1), ...:
//   gamma(ij,kl) = rho_ijkl + r_ij r_kl (rho_iikk + rho_iill + rho_jjkk + rho_jjll) / 4
//                  - r_ij (rho_iikl + rho_jjkl) / 2 - r_kl (rho_ijkk + rho_ijll) / 2,
// rho the standardised moments times (N - 1)/N. The result is the row-packed triangle of order
// Q in the first Q(Q+1)/2 elements of AcovMat (of order P, acov_order(p)); the other elements
// keep intermediate values. Nothing is checked: a zero variance gives non-finite values.
void ascovr(std::int32_t p, std::int32_t ncases, util::PackedSym& S, util::PackedSym& AcovMat);

// ---------------------------------------------------------------------------------------------
// Target and order matrix (moddprocess_target.cc)
// ---------------------------------------------------------------------------------------------

// Reads the target or order matrix block from `in_unit`, right after the header's target flag.
// p and m are the extents of TarMat (p x m); ColSgn has m entries.
//
// The block is p rows of m entries, one row per line; lines are taken as 256 characters
// (longer ones cut) and lines of blanks only are skipped. Each row is one free-format read of
// m text items of 10 characters (more items are ignored). After all rows, the entries are
// converted column by column: "?" is unspecified (9.0); "+" is unspecified as well and marks
// the column: ColSgn(j) = the row of its first "+", 0 when the column has none; any other entry
// is read as a number.
//
// A second "+" in a column writes two warning lines to `report_unit` and keeps the first.
// A row that does not give m entries, the end of the file before the p-th row, and an entry
// that is neither "?", "+" nor a number end the run (exit status 1) after three lines on
// `report_unit`: "* ERROR READING TARGET MATRIX:", the offending line as read (all 256
// characters; blanks at the end of the file) and "* Errors in reading the above row.".
// On return the file is positioned after the p-th row.
void read_target(int in_unit,
                 int report_unit,
                 std::span<std::int32_t> ColSgn,
                 util::ColMat& TarMat);

// Passes over a target or order matrix block of p rows that the run does not use (no factors):
// the same lines as read_target would take, by the same rule, with the same ending when the
// file ends before the p-th row.
void skip_target(int in_unit, int report_unit, util::Index p);

}  // namespace kelm::dataprep
