#include "utilities/modprng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/numeric.h"

namespace kelm::util {
namespace {

using testsupport::fmt17;

constexpr std::int64_t kModulus = 2147483647;
constexpr std::int32_t kMask = 123459876;

// 16807 k mod (2^31 - 1) in 64-bit arithmetic, without Schrage's decomposition.
std::int64_t park_miller_step(std::int32_t k) {
  std::int64_t r = (16807 * static_cast<std::int64_t>(k)) % kModulus;
  return r < 0 ? r + kModulus : r;
}

struct UniformCase {
  const char* name;
  std::int32_t seed;
  // Generator states after the first three steps, from the modular arithmetic by hand.
  std::int64_t states[3];
};

void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name << " seed " << c.seed; }

class RndnumKnown : public ::testing::TestWithParam<UniformCase> {};

TEST_P(RndnumKnown, FirstThreeDeviatesAndStoredStates) {
  const UniformCase& c = GetParam();
  std::int32_t stored = c.seed;
  for (int step = 0; step < 3; ++step) {
    const std::int32_t before = stored;
    const double u = rndnum(stored);
    const std::int64_t k = c.states[step];
    EXPECT_EQ(k, park_miller_step(before ^ kMask)) << "step " << step;
    // The deviate is the state times 2^-31, exactly.
    EXPECT_EQ(u, std::ldexp(static_cast<double>(k), -31)) << fmt17(u) << " at step " << step;
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(stored, static_cast<std::int32_t>(k) ^ kMask) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds,
    RndnumKnown,
    ::testing::Values(UniformCase{"Zero", 0, {520932930, 28925691, 822784415}},
                      UniformCase{"MinusOne", -1, {1626533910, 1836082707, 1849532806}},
                      UniformCase{"Negative", -123456789, {2060608264, 174317879, 592897845}},
                      UniformCase{"Largest", 2147483647, {1626550717, 2118557956, 1324699232}},
                      UniformCase{"Smallest", -2147483647 - 1, {520916123, 1893934089, 1347617989}},
                      UniformCase{"Date", 20240101, {1702054707, 1951282509, 982355426}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Rndnum, StoredZeroStartsFromTheMaskItself) {
  std::int32_t stored = 0;
  const double u = rndnum(stored);
  EXPECT_EQ(u, std::ldexp(static_cast<double>(park_miller_step(kMask)), -31));
  EXPECT_EQ(stored, static_cast<std::int32_t>(park_miller_step(kMask)) ^ kMask);
}

TEST(Rndnum, GeneratorStateMinusOneStepsBelowTheModulus) {
  std::int32_t stored = -1 ^ kMask;  // generator state -1
  const double u = rndnum(stored);
  EXPECT_EQ(stored ^ kMask, 2147483647 - 16807);
  EXPECT_EQ(u, std::ldexp(2147483647.0 - 16807.0, -31));
}

TEST(Rndnum, SchrageAgreesWithWideArithmeticOverTheWholeRange) {
  // States spread over all of the 32-bit range, negative ones included.
  for (std::int64_t k = -2147483648LL; k <= 2147483647LL; k += 9999991) {
    std::int32_t stored = static_cast<std::int32_t>(k) ^ kMask;
    const double u = rndnum(stored);
    const std::int64_t expected = park_miller_step(static_cast<std::int32_t>(k));
    ASSERT_EQ(stored ^ kMask, expected) << "generator state " << k;
    ASSERT_EQ(u, std::ldexp(static_cast<double>(expected), -31));
  }
}

TEST(Rndnum, DegenerateStoredValuesStickAtZero) {
  const std::int32_t degenerate[] = {kMask,
                                     static_cast<std::int32_t>(2147483647 ^ kMask),
                                     static_cast<std::int32_t>(-2147483647 ^ kMask)};
  for (std::int32_t seed : degenerate) {
    EXPECT_TRUE(rnd_state_is_degenerate(seed)) << seed;
    std::int32_t stored = seed;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rndnum(stored), 0.0) << "seed " << seed;
      EXPECT_EQ(stored, kMask);
    }
  }
  EXPECT_EQ(static_cast<std::int32_t>(2147483647 ^ kMask), 2024023771);
  EXPECT_EQ(static_cast<std::int32_t>(-2147483647 ^ kMask), -2024023771);
  for (std::int32_t seed : {0, 1, -1, kMask + 1, kMask - 1, 2147483647, -2147483647 - 1}) {
    EXPECT_FALSE(rnd_state_is_degenerate(seed)) << seed;
  }
}

TEST(Rndnor, FromStoredZeroTheSecondTrialIsAcceptedAfterFourAdvances) {
  std::int32_t uniform_state = 0;
  double u[4];
  for (double& x : u) x = rndnum(uniform_state);
  // Trial 1 (u[0], u[1]) is rejected by the outer bound; trial 2 (u[2], u[3]) is accepted by
  // the inner one.
  const double c = 1.71560001373291015625;
  const double v = c * (u[3] - 0.5);

  std::int32_t stored = 0;
  const double z = rndnor(stored);
  EXPECT_EQ(stored, uniform_state);
  EXPECT_EQ(z, v / u[2]) << fmt17(z);
  EXPECT_EQ(z, -0.38216392245129555) << fmt17(z);
}

struct NormalCase {
  const char* name;
  std::int32_t seed;
  int advances;  // twice the number of trials
  double value;
};

void PrintTo(const NormalCase& c, std::ostream* os) { *os << c.name << " seed " << c.seed; }

class RndnorKnown : public ::testing::TestWithParam<NormalCase> {};

TEST_P(RndnorKnown, FirstDeviate) {
  const NormalCase& c = GetParam();
  std::int32_t stored = c.seed;
  const double z = rndnor(stored);
  EXPECT_EQ(z, c.value) << fmt17(z);
  std::int32_t expected_state = c.seed;
  for (int i = 0; i < c.advances; ++i) (void)rndnum(expected_state);
  EXPECT_EQ(stored, expected_state);
}

// Known answers from the ratio-of-uniforms steps worked by hand in double arithmetic with the
// single-precision constants widened: accepted by the inner bound at once (MinusOne), after a
// rejection by the outer bound (Zero, Negative), after rejections by the logarithmic test
// (Seed31, Seed423), and accepted by the logarithmic test (Seed8236).
INSTANTIATE_TEST_SUITE_P(
    Seeds,
    RndnorKnown,
    ::testing::Values(NormalCase{"Zero", 0, 4, -0.38216392245129555},
                      NormalCase{"MinusOne", -1, 2, 0.8040853137479064},
                      NormalCase{"Negative", -123456789, 4, -1.6313537177231283},
                      NormalCase{"Largest", 2147483647, 4, 0.23736596961550482},
                      NormalCase{"Seed31", 31, 8, -0.36586071186063773},
                      NormalCase{"Seed423", 423, 4, 0.1690083805878202},
                      NormalCase{"Seed8236", 8236, 2, 2.1718233219701975}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Rndnor, MomentsOfALongSequence) {
  std::int32_t stored = 4711;
  constexpr int kDraws = 200000;
  double sum = 0.0;
  double sum2 = 0.0;
  double sum4 = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double z = rndnor(stored);
    sum += z;
    sum2 += z * z;
    sum4 += z * z * z * z;
  }
  const double mean = sum / kDraws;
  const double var = sum2 / kDraws - mean * mean;
  // Standard errors: mean 1/sqrt(N) ~ 0.0022, variance sqrt(2/N) ~ 0.0032, fourth moment
  // sqrt(96/N) ~ 0.022; the bounds are about five of them.
  EXPECT_NEAR(mean, 0.0, 0.012);
  EXPECT_NEAR(var, 1.0, 0.016);
  EXPECT_NEAR(sum4 / kDraws, 3.0, 0.11);
}

TEST(Rndnor, SameSeedSameSequence) {
  std::int32_t a = -98765;
  std::int32_t b = -98765;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rndnor(a), rndnor(b));
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kelm::util
