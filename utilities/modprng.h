#pragma once

// Uniform and normal random numbers on a caller-owned 4-byte state.
//
// The stored state is held masked: the generator's own state is the stored value XOR
// 123459876 (on the 32-bit two's-complement pattern), and every call writes the new generator
// state back XOR 123459876. Any stored value may serve as a seed, 0 included; the same stored
// value always gives the same sequence. Nothing is kept between calls.
//
// Degenerate seeds: a generator state that is a multiple of 2147483647 (0, 2147483647 or
// -2147483647) steps to 0 and stays there. The three stored values that unmask to these
// states are 123459876, 2147483647 ^ 123459876 and -2147483647 ^ 123459876; from them rndnum
// returns 0.0 at every call (the stored value stays 123459876) and rndnor would never return.
// A caller that takes a seed from its input refuses them (rnd_state_is_degenerate).

#include <cstdint>

namespace kelm::util {

// The minimal standard generator of Park and Miller, state' = 16807 state mod (2^31 - 1), by
// Schrage's decomposition (127773 = (2^31 - 1) div 16807, 2836 = (2^31 - 1) mod 16807) so that
// no intermediate leaves the 32-bit range. Advances the stored state once and returns the new
// generator state times 2^-31: exact, strictly between 0 and 1 for every non-degenerate state.
// Reference: Park & Miller, Comm. ACM 31 (1988) 1192-1201; Schrage, ACM TOMS 5 (1979) 132-138.
[[nodiscard]] double rndnum(std::int32_t& state);

// One standard normal deviate by Leva's ratio-of-uniforms method (ACM TOMS 18 (1992)
// 449-453), drawing two fresh uniforms from rndnum per trial (so the state advances twice per
// trial, one or more trials per call). Its constants are single-precision values used at their
// exact widened double values. Never called with a degenerate state (it would not return).
[[nodiscard]] double rndnor(std::int32_t& state);

// True for the three stored values from which the generator is stuck at state 0.
[[nodiscard]] bool rnd_state_is_degenerate(std::int32_t state);

}  // namespace kelm::util
