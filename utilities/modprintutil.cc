// Boxed titles and headings, and the labelled matrix printers of the report.

#include "utilities/modprintutil.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/assert.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/codes.h"

namespace kelm::util {

namespace {

// Only the blank character is stripped; an empty or all-blank text gives an empty view, so a box
// around it still has two edge characters between its corners.
std::string_view strip_blanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// Both the border and the middle line are t.size() + 4 characters long, so the sides line up with
// the corners: "Fit" with '*' gives "*******", "* Fit *", "*******". Each of the three lines goes
// out as its own list-directed record.
void write_box(int channel, std::string_view text, char corner, char edge, char side) {
  const std::string_view t = strip_blanks(text);
  std::string border(1, corner);
  border.append(t.size() + 2, edge);
  border += corner;
  std::string middle(1, side);
  middle += ' ';
  middle.append(t);
  middle += ' ';
  middle += side;
  for (const std::string* line : {&border, &middle, &border}) {
    platform::ListOut out;
    out << *line;
    platform::write_list(channel, out);
  }
}

// Digits of the integer part of the largest absolute finite element (0 when that part is 0).
int integer_digits(const double* values, std::size_t n) {
  // Starting from 0 and skipping non-finite values means an empty array, or one with only
  // infinities and NaNs, gives 0 digits.
  double largest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double a = std::fabs(values[k]);
    if (std::isfinite(a) && a > largest) largest = a;
  }
  const double whole = std::trunc(largest);
  if (whole == 0.0) return 0;
  // Fixed format with precision 0 prints the whole number without a point. The buffer covers the
  // 309 digits of the largest double. For example, 123.7 truncates to 123, which prints as "123",
  // giving 3.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
  return static_cast<int>(res.ptr - buf);
}

// For example, 3 decimals and a largest element of 45.2 give 3 + 2 + 4 = 9, which is raised to the
// least width of 12.
int field_width(const double* values, std::size_t n, int decimals, int least) {
  const int w = decimals + integer_digits(values, n) + 4;
  return w < least ? least : w;
}

std::string row_label(const Label& label) {
  // The label is adjusted on a copy, so the caller's label is unchanged. The three blanks plus the
  // label fill the 11 columns that the heading lines indent by.
  Label l = label;
  l.adjust_left();
  return "   " + l.str();
}

std::string heading(const Label& label, int w) { return platform::fmt_a(label.trimmed(), w); }

void print_packed(int channel,
                  const double* packed,
                  Index n,
                  int decimals,
                  int full_square,
                  std::span<const Label> labels) {
  if (decimals < 0) decimals = 0;
  const bool with_labels = !labels.empty();
  KELM_ASSERT(!with_labels || static_cast<Index>(labels.size()) >= n);
  // The width is taken over the whole stored triangle, including the elements a triangular print
  // does not show. n <= 0 measures nothing.
  const int w =
      field_width(packed, static_cast<std::size_t>(packed_size(n > 0 ? n : 0)), decimals, 12);
  if (with_labels) {
    std::string line(11, ' ');
    for (Index j = 1; j <= n; ++j) line += heading(labels[static_cast<std::size_t>(j - 1)], w);
    platform::write_record(channel, line);
  }
  for (Index i = 1; i <= n; ++i) {
    std::string line = with_labels ? row_label(labels[static_cast<std::size_t>(i - 1)]) : "";
    // A row stops at the diagonal unless full_square is non-zero. Then j runs past i, and
    // packed_pos(i, j) gives the stored lower element for the upper one.
    const Index last = full_square != 0 ? n : i;
    for (Index j = 1; j <= last; ++j) {
      line += platform::fmt_f(w, decimals, packed[packed_pos(i, j) - 1]);
    }
    platform::write_record(channel, line);
  }
}

}  // namespace

void printtitle(int channel, std::string_view text) { write_box(channel, text, '*', '*', '*'); }

void printhead(int channel, std::string_view text) { write_box(channel, text, 'o', '=', '|'); }

void printsymmat(int channel,
                 const PackedSym& matrix,
                 int decimals,
                 int full_square,
                 std::span<const Label> labels) {
  print_packed(channel, matrix.data(), matrix.order(), decimals, full_square, labels);
}

void printsymmat(int channel,
                 std::span<const double> packed,
                 Index n,
                 int decimals,
                 int full_square,
                 std::span<const Label> labels) {
  // The span must hold the whole triangle of order n before it is read.
  KELM_ASSERT(static_cast<Index>(packed.size()) >= packed_size(n));
  print_packed(channel, packed.data(), n, decimals, full_square, labels);
}

void printgenmat(int channel,
                 const ColMat& matrix,
                 int decimals,
                 std::span<const Label> row_labels,
                 std::span<const Label> col_headings) {
  if (decimals < 0) decimals = 0;
  const Index rows = matrix.rows();
  const Index cols = matrix.cols();
  KELM_ASSERT(row_labels.empty() || static_cast<Index>(row_labels.size()) >= rows);
  KELM_ASSERT(col_headings.empty() || static_cast<Index>(col_headings.size()) >= cols);
  const int w = field_width(matrix.data(), static_cast<std::size_t>(matrix.size()), decimals, 12);
  // The heading line is indented only when row labels take columns 1 to 11, so that headings sit
  // over their numbers.
  const std::string indent = row_labels.empty() ? "" : std::string(11, ' ');
  if (!col_headings.empty()) {
    std::string line = indent;
    for (Index j = 1; j <= cols; ++j)
      line += heading(col_headings[static_cast<std::size_t>(j - 1)], w);
    platform::write_record(channel, line);
  }
  for (Index i = 1; i <= rows; ++i) {
    std::string line =
        row_labels.empty() ? "" : row_label(row_labels[static_cast<std::size_t>(i - 1)]);
    for (Index j = 1; j <= cols; ++j) line += platform::fmt_f(w, decimals, matrix(i, j));
    platform::write_record(channel, line);
  }
}

void printtwomat(int channel,
                 int decimals,
                 const ColMat& target,
                 const ColMat& rotated,
                 std::span<const Label> row_labels,
                 std::span<const Label> col_headings,
                 std::span<const std::int32_t> marks) {
  if (decimals < 0) decimals = 0;
  const Index p = rotated.rows();
  const Index m = rotated.cols();
  KELM_ASSERT(target.rows() == p && target.cols() == m);
  KELM_ASSERT(static_cast<Index>(row_labels.size()) >= p);
  KELM_ASSERT(static_cast<Index>(col_headings.size()) >= m);
  KELM_ASSERT(marks.empty() || static_cast<Index>(marks.size()) >= m);
  // The target cells use this width as well, although their values do not enter it.
  const int w = field_width(rotated.data(), static_cast<std::size_t>(rotated.size()), decimals, 8);
  // half is a 0-based index, so the mark lands in column w/2 + 1 of the field: w = 8 puts it at
  // index 4, column 5.
  const auto half = static_cast<std::size_t>(w / 2);
  auto marked_cell = [&](char mark) {
    std::string cell(static_cast<std::size_t>(w), ' ');
    cell[half] = mark;
    return cell;
  };
  // The target cells, made before anything is written.
  std::vector<std::string> cells(static_cast<std::size_t>(p * m));
  auto cell = [&](Index i, Index j) -> std::string& {
    return cells[static_cast<std::size_t>((j - 1) * p + (i - 1))];
  };
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const double t = target(i, j);
      // Truncation drops the fraction toward zero, so any target whose integer part equals
      // kUnspecifiedTarget shows "?", whatever its fraction.
      cell(i, j) =
          std::trunc(t) == kUnspecifiedTarget ? marked_cell('?') : platform::fmt_f(w, decimals, t);
    }
  }
  // The bound on marks.size() makes an empty span mark nothing. This runs after the targets, so
  // "+" replaces a "?" or a number in that cell.
  for (Index j = 1; j <= m && static_cast<std::size_t>(j) <= marks.size(); ++j) {
    const std::int32_t row = marks[static_cast<std::size_t>(j - 1)];
    if (row >= 1 && row <= p) cell(row, j) = marked_cell('+');
  }
  std::string head(11, ' ');
  std::string sub(11, ' ');
  for (Index j = 1; j <= m; ++j) {
    // The heading spans both fields of its factor (2w), and the two blanks match those written
    // after each pair in the sub-heading and data lines.
    head += heading(col_headings[static_cast<std::size_t>(j - 1)], 2 * w) + "  ";
    sub += platform::fmt_a("Tar.", w) + platform::fmt_a("Rot.", w) + "  ";
  }
  platform::write_record(channel, head);
  platform::write_record(channel, sub);
  for (Index i = 1; i <= p; ++i) {
    std::string line = row_label(row_labels[static_cast<std::size_t>(i - 1)]);
    for (Index j = 1; j <= m; ++j) {
      line += cell(i, j);
      line += platform::fmt_f(w, decimals, rotated(i, j));
      line += "  ";
    }
    platform::write_record(channel, line);
  }
}

}  // namespace kelm::util
