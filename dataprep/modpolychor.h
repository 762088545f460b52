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
// Ends the run (exit status 1) after its message when the data cannot be had: the announced
// cases could never be held in memory (more than the address space: "* Error: Not enough
// memory for this problem!" in the report), a case cannot be read or ends early, a variable
// spans more than 10 codes (three lines "*** ..." in the report and then on the console), or
// the line search of a pair fails ("nrerror: ..." on the console). Memory that the system
// refuses on the way throws std::bad_alloc to the caller. Cost: O(N p^2) for the tables plus
// O(p^2) searches; memory N p 4-byte integers for the cases (up to half as much again while
// they are read), so a file that announces more cases than it holds fails at its end having
// taken memory only for the cases it holds.
void polychor(int in_unit,
              int report_unit,
              std::int32_t ncases,
              std::int32_t nvar,
              std::span<const util::Label> var_names,
              std::int32_t numfact,
              util::PackedSym& S);

// readordvars(in_unit, report_unit, ncases, datamatrix, sizevector): reads ncases cases of
// p = sizevector.size() codes, case k into row k of datamatrix, and sets sizevector(j) to the
// span of column j. datamatrix is made here and grows as the cases are read (its rows double
// from a first block of about 64 KiB of codes, never beyond ncases); on return it is ncases x p.
// Ends the run as polychor states when a case cannot be read in full (end of file, a value
// that is not a 4-byte integer, or a case that a "/" or an empty item ends early), or when a
// span exceeds 10 (the first such variable is named).
void readordvars(int in_unit,
                 int report_unit,
                 std::int32_t ncases,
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
