#pragma once

// modprintutil: the report layout routines. Each writes only its own lines (no blank line,
// title or note before or after) to a channel: the report, the console, or any open output
// unit. Lines are never wrapped, however many columns a matrix has.
//
//   printtitle(channel, text)  three free-format lines: n + 4 "*", "* " text " *", n + 4 "*",
//                              n being the length of text without its leading and trailing
//                              blanks.
//   printhead(channel, text)   the same box drawn with "o", "=" and "|".
//
// Matrix printers: numbers in fixed-point fields of width w = decimals + (digits of the integer
// part of the largest absolute element, 0 when that part is 0) + 4, at least 12 (at least 8 in
// printtwomat, whose width follows the rotated loadings alone). Elements that are not finite
// do not enter the width. A row label is three blanks and the 8-character label, leading
// blanks moved to its end, in columns 1 to 11; a column heading is right-justified over its
// field (trailing blanks moved to the front). A negative number of decimals counts as 0.
//
//   printsymmat  a row-packed lower triangle of order n (element (i, j), i >= j, at packed
//                position i(i-1)/2 + j). With labels: a heading line (11 blanks, then the n
//                labels), then row i with its label and elements (i, 1) .. (i, i), or (i, 1) ..
//                (i, n) when full_square is not 0 (the upper triangle read from the stored
//                lower one). Without labels: the numbers alone from column 1, no heading line.
//   printgenmat  a general matrix: the heading line when column headings are given (from
//                column 12 with row labels, from column 1 without), then each row with its
//                label (numbers from column 12) or without one (numbers from column 1).
//   printtwomat  target and rotated loadings interleaved by factor: a heading line (11 blanks,
//                then per factor its heading right-justified in 2w columns and two blanks), a
//                sub-heading line ("Tar." and "Rot." each right-justified in w, two blanks),
//                then per row its label and per factor the target cell, the rotated loading and
//                two blanks. A target entry whose integer part is 9 (unspecified) shows "?" at
//                column w/2 + 1 of its field, and the row marks(j) of a column with a non-zero
//                mark shows "+" there instead. Marks outside 1..p are ignored.
//
// An absent label or heading array is an empty span; a given one must have at least as many
// entries as there are rows (columns).

#include <cstdint>
#include <span>
#include <string_view>

#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::util {

void printtitle(int channel, std::string_view text);
void printhead(int channel, std::string_view text);

void printsymmat(int channel,
                 const PackedSym& matrix,
                 int decimals,
                 int full_square,
                 std::span<const Label> labels = {});
// The same for a row-packed vector of n(n+1)/2 elements.
void printsymmat(int channel,
                 std::span<const double> packed,
                 Index n,
                 int decimals,
                 int full_square,
                 std::span<const Label> labels = {});

void printgenmat(int channel,
                 const ColMat& matrix,
                 int decimals,
                 std::span<const Label> row_labels = {},
                 std::span<const Label> col_headings = {});

void printtwomat(int channel,
                 int decimals,
                 const ColMat& target,
                 const ColMat& rotated,
                 std::span<const Label> row_labels,
                 std::span<const Label> col_headings,
                 std::span<const std::int32_t> marks = {});

}  // namespace kelm::util
