#pragma once

// Polychoric correlations of integer-coded ordinal data (data type 4).
//
// The data-file body holds N cases of p integer codes, one free-format read per case. Each
// variable's codes may be any 4-byte integers whose span (largest - smallest + 1) is at most
// 10; codes inside the span that no case takes are no category. For every pair of variables the
// two-way table of the categories gives the thresholds of both variables (inverse normal of the
// cumulative marginal proportions) and the correlation of a standard bivariate normal pair by
// maximum likelihood with the thresholds held fixed.

#include <cstdint>
#include <span>

#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::dataprep {

// polychor(in_unit, report_unit, ncases, nvar, VarNames, numfact, S): reads the ncases x nvar
// ordinal codes from in_unit (positioned at the first line of the body) and fills S (order
// nvar, row-packed lower triangle; sized here if it is not of that order) with the polychoric
// correlations, element (i, j) for the pair (i, j) and exactly 1.0 on the diagonal; S is not
// tested for positive definiteness. numfact is accepted and not used.
//
// Report (report_unit): the heading "Estimated Thresholds for Discrete Variables", one line of
// thresholds per variable (fixed layout A10,10F8.2: two blanks, the 8-character label, the
// thresholds), for a pair whose variable has a single category the lines
// "  Correlation between <label i> and <label j>" and "One of the variables have zero
// variance." (its correlation is 0.0), the warning "Warning: nnnn out of nnnn contingency tables
// had empty cells." when some tables were corrected, and a closing blank line.
//
// Ends the run (exit status 1) after its message when the data cannot be had: the data matrix
// does not fit in memory ("* Error: Not enough memory for this problem!" in the report), a case
// cannot be read or ends early, a variable spans more than 10 codes (three lines "*** ..." in
// the report and then on the console), or the line search of a pair fails ("nrerror: ..." on
// the console). Cost: O(N p^2) for the tables plus O(p^2) searches; memory N p 4-byte integers.
void polychor(int in_unit,
              int report_unit,
              std::int32_t ncases,
              std::int32_t nvar,
              std::span<const util::Label> var_names,
              std::int32_t numfact,
              util::PackedSym& S);

// readordvars(in_unit, report_unit, datamatrix, sizevector): reads datamatrix.rows() cases of
// datamatrix.cols() codes, case k into row k, and sets sizevector(j) to the span of column j.
// Ends the run as polychor states when a case cannot be read in full (end of file, a value
// that is not a 4-byte integer, or a case that a "/" or an empty item ends early), or when a
// span exceeds 10 (the first such variable is named).
void readordvars(int in_unit,
                 int report_unit,
                 util::IntMat& datamatrix,
                 std::span<std::int32_t> sizevector);

// The estimation of polychor once the codes are read: the thresholds report, every pair's
// correlation into S (order datamatrix.cols()), the warning and the closing blank line.
// sizevector holds the spans from readordvars (each 1..10).
void estimate_polychoric(int report_unit,
                         const util::IntMat& datamatrix,
                         std::span<const std::int32_t> sizevector,
                         std::span<const util::Label> var_names,
                         util::PackedSym& S);

}  // namespace kelm::dataprep
