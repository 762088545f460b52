#include "utilities/modprng.h"

#include <cmath>

#include "platform/assert.h"

namespace kelm::util {

namespace {

constexpr std::int32_t kMask = 123459876;
constexpr std::int32_t kMultiplier = 16807;
constexpr std::int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr std::int32_t kSchrageQ = 127773;     // kModulus div kMultiplier
constexpr std::int32_t kSchrageR = 2836;       // kModulus mod kMultiplier
constexpr double kTwoToMinus31 = 4.656612873077392578125e-10;

// Leva's constants, single-precision values widened to double.
constexpr double kLevaC = 1.71560001373291015625;        // 1.7156f
constexpr double kLevaS = 0.449871003627777099609375;    // 0.449871f
constexpr double kLevaT = 0.3865950107574462890625;      // 0.386595f
constexpr double kLevaA = 0.19599999487400054931640625;  // 0.196f
constexpr double kLevaB = 0.2547200024127960205078125;   // 0.25472f
constexpr double kLevaR1 = 0.2759700119495391845703125;  // 0.27597f
constexpr double kLevaR2 = 0.2784599959850311279296875;  // 0.27846f

}  // namespace

double rndnum(std::int32_t& state) {
  std::int32_t k = state ^ kMask;
  // Schrage: 16807 k mod (2^31 - 1) with every intermediate inside 32 bits, for any k.
  const std::int32_t q = k / kSchrageQ;
  k = kMultiplier * (k - kSchrageQ * q) - kSchrageR * q;
  if (k < 0) k += kModulus;
  state = k ^ kMask;
  return static_cast<double>(k) * kTwoToMinus31;
}

double rndnor(std::int32_t& state) {
  for (;;) {
    const double u = rndnum(state);
    // A zero uniform only comes from the stuck state; the trial would then repeat forever.
    KELM_ASSERT(u != 0.0);
    const double v = kLevaC * (rndnum(state) - 0.5);
    const double x = u - kLevaS;
    const double y = std::fabs(v) + kLevaT;
    const double q = x * x + y * (kLevaA * y - kLevaB * x);
    if (q < kLevaR1) return v / u;
    if (q > kLevaR2) continue;
    if (v * v <= -4.0 * u * u * std::log(u)) return v / u;
  }
}

bool rnd_state_is_degenerate(std::int32_t state) {
  const std::int32_t k = state ^ kMask;
  return k == 0 || k == kModulus || k == -kModulus;
}

}  // namespace kelm::util
