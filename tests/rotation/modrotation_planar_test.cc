/*
 * Checks the single planar steps behind the rotation drivers, each on small seeded
 * simple-structure loadings. rot2orth turns a pair of columns orthogonally, and rot2oblq moves one
 * factor towards another while updating phi, and it can refuse the step. rotgetfval evaluates a
 * criterion after a trial step and leaves its inputs alone. rnddelta applies a seeded random
 * orthogonal start and advances the seed. The tests compare reproduced matrices, A A' or A Phi A',
 * because both kinds of step must leave them unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rotation/modrotation.h"
#include "rotation/modrotcrit.h"
#include "tests/rotation/rotation_test_util.h"
#include "utilities/modprng.h"

namespace kelm::rotation {
namespace {

using test::max_abs_diff;
using test::reproduced;
using util::ColMat;
using util::Index;
using util::PackedSym;

TEST(Rot2orth, ZeroStepChangesNothingAndUnitStepTurnsNinetyDegrees) {
  const ColMat a = test::simple_structure(6, 3, 1);
  ColMat b = a;
  rot2orth(b, 1, 3, 0.0);
  EXPECT_EQ(max_abs_diff(a, b), 0.0);
  // A unit step is a quarter turn: column 1 takes the old column 3, column 3 takes minus the old
  // column 1, and column 2 is untouched.
  rot2orth(b, 1, 3, 1.0);
  for (Index i = 1; i <= 6; ++i) {
    EXPECT_NEAR(b(i, 1), a(i, 3), 1e-16);
    EXPECT_NEAR(b(i, 3), -a(i, 1), 1e-16);
    EXPECT_EQ(b(i, 2), a(i, 2));
  }
}

TEST(Rot2orth, KeepsTheReproducedMatrix) {
  const ColMat a = test::simple_structure(8, 4, 2);
  ColMat b = a;
  for (double t : {-0.4663, 0.1, 0.3, -0.05}) {
    rot2orth(b, 2, 4, t);
    rot2orth(b, 1, 2, -t);
  }
  EXPECT_LT(max_abs_diff(reproduced(a), reproduced(b)), 1e-14);
}

TEST(Rot2oblq, StepsKeepLPhiLtAndTheUnitDiagonal) {
  const ColMat a = test::simple_structure(8, 3, 3);
  ColMat b = a;
  PackedSym phi = test::identity_phi(3);
  const ColMat r0 = reproduced(a, &phi);
  // Each row is {i, j, d}, cast to Index below; pairs appear in both orders so that both triangles
  // of phi are exercised.
  const double steps[][3] = {{1, 2, -1.1}, {2, 1, 0.4}, {3, 1, 0.25}, {1, 3, -0.6}, {2, 3, 0.9}};
  for (const auto& s : steps) {
    ASSERT_EQ(rot2oblq(b, phi, static_cast<Index>(s[0]), static_cast<Index>(s[1]), s[2]), 0);
  }
  EXPECT_LT(max_abs_diff(r0, reproduced(b, &phi)), 1e-14);
  for (Index i = 1; i <= 3; ++i) EXPECT_EQ(phi(i, i), 1.0);
}

TEST(Rot2oblq, ValidityOfTheStep) {
  const ColMat a = test::simple_structure(5, 2, 4);
  // From identity correlations d = -1.1 gives q = 2.21.
  {
    ColMat b = a;
    PackedSym phi = test::identity_phi(2);
    ASSERT_EQ(rot2oblq(b, phi, 1, 2, -1.1), 0);
    for (Index i = 1; i <= 5; ++i) {
      EXPECT_NEAR(b(i, 1), std::sqrt(2.21) * a(i, 1), 1e-15);
      EXPECT_NEAR(b(i, 2), a(i, 2) + 1.1 * a(i, 1), 1e-15);
    }
    // With phi 0 the new correlation is d / sqrt(q), so -1.1 / sqrt(2.21).
    EXPECT_NEAR(phi(2, 1), -1.1 / std::sqrt(2.21), 1e-15);
  }
  // d = 0 changes nothing.
  {
    ColMat b = a;
    PackedSym phi = test::identity_phi(2);
    phi(2, 1) = 0.3;
    ASSERT_EQ(rot2oblq(b, phi, 2, 1, 0.0), 0);
    EXPECT_EQ(max_abs_diff(a, b), 0.0);
    EXPECT_EQ(phi(2, 1), 0.3);
  }
  // phi = 0.5, d = -0.5: the smallest q, 0.75.
  {
    ColMat b = a;
    PackedSym phi = test::identity_phi(2);
    phi(2, 1) = 0.5;
    // q = 1 + 2(-0.5)(0.5) + 0.25 = 0.75, and column 1 is scaled by its square root.
    ASSERT_EQ(rot2oblq(b, phi, 1, 2, -0.5), 0);
    EXPECT_NEAR(b(1, 1), std::sqrt(0.75) * a(1, 1), 1e-15);
  }
  // |phi| = 1 and d = -phi: q = 0, refused, nothing changed.
  {
    ColMat b = a;
    PackedSym phi = test::identity_phi(2);
    phi(2, 1) = 1.0;
    // q = 1 + 2(-1)(1) + 1 = 0, so the step has no valid scaling and returns 1 before touching b
    // or phi.
    EXPECT_EQ(rot2oblq(b, phi, 1, 2, -1.0), 1);
    EXPECT_EQ(max_abs_diff(a, b), 0.0);
    EXPECT_EQ(phi(2, 1), 1.0);
  }
}

TEST(Rotgetfval, EqualsTheCriterionAfterTheStepAndChangesNothing) {
  const ColMat a = test::turned(test::simple_structure(9, 3, 5), 6);
  const ColMat a0 = a;
  PackedSym phi = test::identity_phi(3);
  phi(3, 1) = 0.2;
  const PackedSym phi0 = phi;
  for (const char* name : {"CF-VARIMAX", "GEOMIN", "INFOMAX"}) {
    int status = -1;
    const double v = rotgetfval(0.2, name, a, 1, 3, status, 0.01, nullptr, nullptr, nullptr);
    EXPECT_EQ(status, 0);
    ColMat b = a;
    rot2orth(b, 1, 3, 0.2);
    // Exact equality: the trial value must match evaluating the stepped copy with getfval bit for
    // bit.
    EXPECT_EQ(v, *getfval(name, b, 0.01));

    // Reversed pair (3, 1) with phi 0.2: q = 1 + 2(-0.7)(0.2) + 0.49 = 1.21.
    const double vo = rotgetfval(-0.7, name, a, 3, 1, status, 0.01, &phi, nullptr, nullptr);
    EXPECT_EQ(status, 0);
    ColMat c = a;
    // A copy of phi is stepped so that the original can still be compared with phi0 after the
    // loop.
    PackedSym pc = phi;
    ASSERT_EQ(rot2oblq(c, pc, 3, 1, -0.7), 0);
    EXPECT_EQ(vo, *getfval(name, c, 0.01));
  }
  EXPECT_EQ(max_abs_diff(a, a0), 0.0);
  for (Index k = 1; k <= phi.size(); ++k) EXPECT_EQ(phi.at(k), phi0.at(k));
}

TEST(Rotgetfval, StatusForUnknownNamesAndInvalidSteps) {
  const ColMat a = test::simple_structure(4, 2, 8);
  int status = 0;
  // An unknown criterion name gives status 1.
  static_cast<void>(rotgetfval(0.1, "VARIMAX", a, 1, 2, status, -1.0, nullptr, nullptr, nullptr));
  EXPECT_EQ(status, 1);
  PackedSym phi = test::identity_phi(2);
  phi(2, 1) = -1.0;
  // phi -1 with d = 1 gives q = 1 - 2 + 1 = 0, an impossible step, and status 2.
  static_cast<void>(rotgetfval(1.0, "GEOMIN", a, 1, 2, status, 0.01, &phi, nullptr, nullptr));
  EXPECT_EQ(status, 2);
}

TEST(Rnddelta, SeededStartsAreReproducibleAndKeepAAt) {
  const ColMat a = test::simple_structure(10, 4, 9);
  std::int32_t s1 = 20091;
  std::int32_t s2 = 20091;
  ColMat b1 = a;
  ColMat b2 = a;
  rnddelta(b1, s1);
  rnddelta(b2, s2);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(max_abs_diff(b1, b2), 0.0);
  // Equal seeds give equal starts, and the seed itself is advanced.
  EXPECT_NE(s1, 20091);
  EXPECT_LT(max_abs_diff(reproduced(a), reproduced(b1)), 1e-14);
  // The turn is orthogonal: b1 = a Q with Q'Q = I.
  EXPECT_LT(test::orthogonality_error(test::solve_transform(a, b1)), 1e-12);
  // The next start continues the sequence and differs.
  ColMat b3 = a;
  rnddelta(b3, s1);
  EXPECT_GT(max_abs_diff(b1, b3), 1e-3);
  // Each start takes m^2 normal draws.
  std::int32_t s3 = 20091;
  // With m = 4 the 16 draws from the same seed must leave exactly the state rnddelta left.
  for (int k = 0; k < 16; ++k) static_cast<void>(util::rndnor(s3));
  EXPECT_EQ(s3, s2);
}

TEST(Rnddelta, OneFactorIsUnchangedButTheStateAdvances) {
  const ColMat a = test::simple_structure(5, 1, 10);
  ColMat b = a;
  std::int32_t seed = 12345;
  rnddelta(b, seed);
  EXPECT_NE(seed, 12345);
  // One column cannot be turned, so only the seed state moves.
  EXPECT_EQ(max_abs_diff(a, b), 0.0);
}

}  // namespace
}  // namespace kelm::rotation
