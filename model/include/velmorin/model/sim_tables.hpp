// The model's numbers for the simulator's fixed choices, colour "Red" and
// mode "Agressive", in base units per step (no Python.h).
#pragma once

#include "tables.hpp"

#include <array>

namespace velmorin::model {

inline constexpr model::Colour kColour = model::Colour::red;
inline constexpr bool kConservative = false;  // "Agressive"

// bet_amount_per_step(step, "Agressive") == kStakeUnits * step.
inline constexpr int kStakeUnits = model::spin_stake(kConservative);

// profit_brut_on_step(n, step, "Red", "Agressive") == kGross[n] * step for a
// winning number n; every value that equals none of 1 to 36 pays 0.
inline constexpr std::array<int, 37> kGross = [] {
  std::array<int, 37> out{};
  for (int n = 0; n <= 36; ++n) out[n] = model::gross_return(n, kColour, kConservative);
  return out;
}();

// The distinct values of kGross: every return a spin at step 1 can pay.
inline constexpr std::array<int, 8> kStepOneReturns = [] {
  std::array<int, 8> out{};
  std::size_t count = 0;
  for (int units : kGross) {
    bool seen = false;
    for (std::size_t k = 0; k < count; ++k) seen = seen || out[k] == units;
    if (!seen) out[count++] = units;  // a ninth value would not compile
  }
  return out;
}();

// The index in kStepOneReturns of what winning number n pays: numbers that
// pay alike share their money amounts at every step.
inline constexpr std::array<int, 37> kReturnClass = [] {
  std::array<int, 37> out{};
  for (int n = 0; n <= 36; ++n) {
    for (std::size_t k = 0; k < kStepOneReturns.size(); ++k) {
      if (kStepOneReturns[k] == kGross[n]) out[n] = static_cast<int>(k);
    }
  }
  return out;
}();

static_assert(kStakeUnits == 15 && kGross[9] == 31 && kGross[0] == 0 && kGross[15] == 15);
// The generic path takes these as the runtime's small ints (num::int_, 0 to 36).
static_assert([] {
  for (int units : kStepOneReturns) {
    if (units < 0 || units > 36) return false;
  }
  return true;
}());

}  // namespace velmorin::model
