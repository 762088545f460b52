#pragma once

// The codes of the command file and the data file as types. The keyword fields stay the
// integers read from the files; each code is decoded from its integer here, in one place, and
// compared through these names. A decoded value keeps the integer it came from (an enum class
// holds any value of its underlying type), so a value outside the listed ones compares unequal
// to all of them, as the integer did.

#include <cstdint>

namespace kelm::util {

// DISCFUN: the discrepancy function of the extraction. 1 .. 6 are the Swain family.
enum class Discrepancy : std::int32_t {
  kTgls = 1,
  kMwl = 2,
  kGeo = 3,
  kGls = 4,
  kGlse = 5,
  kDiv = 6,
  kOls = 7,
  kPace = 8,
};

[[nodiscard]] constexpr Discrepancy discrepancy(std::int32_t discfun) {
  return static_cast<Discrepancy>(discfun);
}

// TYPROT: one rotation (orthogonal or oblique) or two chained rotations.
enum class RotationType : std::int32_t {
  kOrthogonal = 1,
  kOblique = 2,
  kOrthogonalOrthogonal = 3,
  kOrthogonalOblique = 4,
  kObliqueOblique = 5,
};

[[nodiscard]] constexpr RotationType rotation_type(std::int32_t typrot) {
  return static_cast<RotationType>(typrot);
}

// True for the three chained types (3, 4, 5).
[[nodiscard]] constexpr bool chained(RotationType t) {
  return t == RotationType::kOrthogonalOrthogonal || t == RotationType::kOrthogonalOblique ||
         t == RotationType::kObliqueOblique;
}

// True when the first (or only) rotation is oblique (2, 5).
[[nodiscard]] constexpr bool first_rotation_oblique(RotationType t) {
  return t == RotationType::kOblique || t == RotationType::kObliqueOblique;
}

// True when the second of two chained rotations is oblique (4, 5).
[[nodiscard]] constexpr bool second_rotation_oblique(RotationType t) {
  return t == RotationType::kOrthogonalOblique || t == RotationType::kObliqueOblique;
}

// True when the last rotation of the type is oblique (2, 4, 5): the kind of the solution.
[[nodiscard]] constexpr bool last_rotation_oblique(RotationType t) {
  return chained(t) ? second_rotation_oblique(t) : first_rotation_oblique(t);
}

// ROWWT1, ROWWT2: the row weighting before a rotation.
enum class RowWeighting : std::int32_t {
  kNone = 1,
  kKaiser = 2,
  kCuretonMulaik = 3,
};

// The row weighting of a keyword value: below 2 acts as none, above 3 as Cureton-Mulaik.
[[nodiscard]] constexpr RowWeighting row_weighting(std::int32_t rowwt) {
  return rowwt < 2 ? RowWeighting::kNone
                   : (rowwt > 3 ? RowWeighting::kCuretonMulaik : static_cast<RowWeighting>(rowwt));
}

// TYPDER: how the criterion derivatives are formed.
enum class DerivativeMethod : std::int32_t {
  kNumerical3 = 1,  // numerical, 3-point differences
  kNumerical5 = 2,  // numerical, 5-point differences
  kAutomatic = 3,
  kAnalytic = 4,
};

[[nodiscard]] constexpr DerivativeMethod derivative_method(std::int32_t typder) {
  return static_cast<DerivativeMethod>(typder);
}

// True for the two numerical methods.
[[nodiscard]] constexpr bool numerical(DerivativeMethod d) {
  return d == DerivativeMethod::kNumerical3 || d == DerivativeMethod::kNumerical5;
}

// The data type of line 2 of the data file.
enum class DataType : std::int32_t {
  kMatrix = 1,    // covariance/correlation matrix
  kRaw = 2,       // raw cases
  kLoadings = 3,  // factor loading matrix
  kOrdinal = 4,   // raw cases for polychoric correlations
};

[[nodiscard]] constexpr DataType data_type(std::int32_t code) {
  return static_cast<DataType>(code);
}

// The option codes that data preparation and extraction take from the command file and the
// data file: the fields of one run that both of them branch on. The element numbers of the
// nine integers that carried them before are kept beside the fields: (1) DISPMAT, (2) DISCFUN,
// (3) the data type, (9) DATADIST. Elements (4) to (7) were never read, and (8), the print
// level, was always 3: the eigenvalues of S and the unrotated loadings are always written, the
// residuals whenever DISPMAT is 1.
struct OptionCodes {
  std::int32_t dispmat = 1;                 // (1) DISPMAT: 1 correlations, any other covariances
  Discrepancy discfun = Discrepancy::kMwl;  // (2) DISCFUN
  DataType datatype = DataType::kMatrix;    // (3) line 2 of the data file
  std::int32_t datadist = 0;                // (9) DATADIST
};

// The integer of a code, as the files write it.
template <typename Code>
[[nodiscard]] constexpr std::int32_t code_of(Code c) {
  return static_cast<std::int32_t>(c);
}

// The value of an element of a target or order matrix that is not specified ("?" or "+").
inline constexpr double kUnspecifiedTarget = 9.0;

// The largest magnitude of a loading of a loading matrix and of a value of a target or order
// matrix that the data file may give; larger ones are refused where they are read. The
// criteria are sums of squares and fourth powers of loadings and of differences from targets;
// at 1e30 even the eighth power (1e240) summed over any matrix that fits the memory stays far
// from overflow, while the squares of 1e154 already overflow.
inline constexpr double kLargestDataValue = 1.0e30;

}  // namespace kelm::util
