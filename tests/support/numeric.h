#pragma once

// Shared numeric helpers for the tests: reproducible random matrices, packing, reference
// products, and comparisons in units of epsilon that print values to 17 significant digits.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "utilities/matrix.h"

namespace kelm::testsupport {

using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

inline constexpr double kEps = std::numeric_limits<double>::epsilon();

// The value with 17 significant digits (round-trips every double).
std::string fmt17(double v);

// Reproducible pseudo-random matrices (std::mt19937_64 from seed), entries uniform in
// [lo, hi).
ColMat random_matrix(Index rows, Index cols, std::uint64_t seed, double lo = -1.0, double hi = 1.0);
Vec random_vec(Index n, std::uint64_t seed, double lo = -1.0, double hi = 1.0);

// A symmetric positive definite n x n matrix B B'/n + shift I, B uniform in [-1, 1).
ColMat random_spd(Index n, std::uint64_t seed, double shift = 0.5);

// A symmetric matrix with the given eigenvalues: Q diag(values) Q', Q a random orthogonal
// matrix (Gram-Schmidt of a random matrix, reorthogonalised).
ColMat symmetric_with_eigenvalues(const Vec& values, std::uint64_t seed);

// A random symmetric n x n matrix with entries uniform in [-1, 1).
ColMat random_symmetric(Index n, std::uint64_t seed);

// Literal arrays: a rows x cols matrix from its entries row by row, a vector, and a packed
// matrix from its entries in storage order (its order the smallest that holds them all). A
// list of the wrong length fails the test and leaves the rest zero.
ColMat mat(Index rows, Index cols, std::initializer_list<double> by_rows);
Vec vec(std::initializer_list<double> values);
PackedSym packed(std::initializer_list<double> positions);

ColMat identity(Index n);
ColMat transpose(const ColMat& a);
// Plain triple-loop product a b.
ColMat matmul(const ColMat& a, const ColMat& b);
// a' b.
ColMat matmul_tn(const ColMat& a, const ColMat& b);

// The lower triangle of a (square) as a row-packed matrix, and back to a full symmetric matrix.
PackedSym pack_lower(const ColMat& a);
ColMat unpack(const PackedSym& s);

// Largest absolute entry, and largest absolute difference of two arrays of the same shape.
double max_abs(const ColMat& a);
double max_abs_diff(const ColMat& a, const ColMat& b);
double max_abs_diff(const Vec& a, const Vec& b);
double max_abs_diff(const PackedSym& a, const PackedSym& b);

// Success when |a - b| <= tol at every element; the failure message names the worst element
// and prints both values to 17 digits.
::testing::AssertionResult all_near(const ColMat& actual, const ColMat& expected, double tol);
::testing::AssertionResult all_near(const Vec& actual, const Vec& expected, double tol);
::testing::AssertionResult all_near(const PackedSym& actual, const PackedSym& expected, double tol);

// Success when the two arrays are identical bit for bit (NaNs of any payload count equal).
::testing::AssertionResult bitwise_equal(const ColMat& actual, const ColMat& expected);
::testing::AssertionResult bitwise_equal(const Vec& actual, const Vec& expected);
::testing::AssertionResult bitwise_equal(const PackedSym& actual, const PackedSym& expected);

// Q'Q - I, largest absolute entry.
double orthogonality_error(const ColMat& q);

}  // namespace kelm::testsupport
