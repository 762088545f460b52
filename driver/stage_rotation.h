#pragma once

// The table of distinct first-rotation criterion values that the rotation stage keeps over its
// starts, the "Solution Frequencies" section written from it after several random starts, and
// the report of a rotated solution and the ending of a failed rotation that the rotation and
// delta-theorem stages share.

#include <cstddef>

#include "driver/run_state.h"
#include "rotation/modrotation.h"

namespace kelm::driver {

// The most random starts that the rotation stage draws and rotates side by side in one batch,
// each keeping its loadings and output until the batch is written, when the first rotations of
// the batch before ran on `threads` threads (1 for the first batch): four for each of them, at
// least 64, and at most 1024 however many threads there were. The report does not depend on it.
[[nodiscard]] std::size_t starts_per_batch(std::size_t threads);

// The identity as row-packed factor correlations (order kept).
void set_identity(util::PackedSym& Phi);

// A rotated solution of criterion `name` in st.FacMat and st.PhiMat: the loadings (beside the
// target for "TARGET"), the criterion value st.fval, for "TARGET" with target_fit the RMS
// deviation from the target and the number of specified elements, and the factor
// correlations (the identity after an orthogonal rotation).
void print_solution(const RunState& st, const util::CritName& name, bool target_fit);

// The message of a rotation that has no solution (rotation::rotation_failed): "* Error:
// RotGetFVal failed!" for a failed evaluation and "* Error: Oblique rotation failed!" for an
// impossible oblique step, each on the console and in the report (there followed by an empty
// line); the heading "Rotation criterion is not a number; KELM has terminated." in the report
// for a criterion value that is not finite. Returns true after writing it; false, with nothing
// written, for a status after which the rotation has a solution. The caller then ends the run
// (`return fail(st);`).
[[nodiscard]] bool report_rotation_failure(rotation::RotStatus status);

// Looks the criterion value f of a start up in st.SolutionTable, slots in order. A slot whose
// count is 0 is empty: it takes f with count 1, and f is a new solution. A slot whose value c
// satisfies |f - c| / max(c, f, 1) < tolerance counts one more start, and f is not new. With
// every slot taken and no match nothing is recorded (the start counts among "Other"), and f is
// a new solution only when it is lower than st.LowestSolution, the lowest value reported as a
// solution before, and does not match it. Returns true for a new solution, whose value then
// updates st.LowestSolution. A slot keeps the first value that entered it.
[[nodiscard]] bool record_solution(RunState& st, double f, double tolerance);

// Report: the heading "Solution Frequencies", the column line, one line per slot with a count
// above 0 (value E14.6, count I6) in the order first met, the line "         Other" with the
// starts not recorded (RNDSTARTS minus the counts) when there are any, and a blank line.
void write_solution_frequencies(const RunState& st);

}  // namespace kelm::driver
