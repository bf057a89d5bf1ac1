// One session's rules as a chain: the loop-test states a session passes
// through, which of them end it (and how), and where each kind of spin takes
// the others. Plain C++, no Python.h.
//
// The arithmetic is the loop's own: amounts are the runtime's ints or floats
// (velmorin/model/number.hpp), rounded with round2 at exactly the points where the loop
// rounds, and compared as the loop compares them. A state holds the balance
// and the highest balance as the exact values the loop holds, so two
// balances that differ in the last bit of a double are two states.
#pragma once

#include "velmorin/model/tables.hpp"
#include "velmorin/model/number.hpp"
#include "velmorin/model/rules.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velmorin::odds {

using model::Num;

enum class RuleSet { simulator, live };

// How a session ended. The simulator's "yes"/"no", the live run's four.
enum class Outcome : std::uint8_t { yes, no, won, lost, tied, table_limit };
inline constexpr int kOutcomes = 6;

struct Settings {
  RuleSet rules = RuleSet::simulator;
  Num base_unit, initial_balance, goal, max_loss;  // as passed; the start rounds them
  bool conservative = false;
  model::Colour colour = model::Colour::red;       // colour played at the start
  std::int64_t swap_after = 0;                     // 0: never swaps
  bool has_table_max = false;
  Num table_max;
  std::array<double, 37> wheel{};                  // probability of each number
  // Keep the colour played in the state even where the wheel's symmetry makes
  // it redundant (for the check that it is redundant).
  bool keep_colour = false;
};

// A loop-test state. Packed: the chain holds millions of them.
struct State {
  double balance = 0.0;
  double high = 0.0;        // initial_balance_1
  std::int32_t step = 1;
  std::uint16_t count = 0;  // cons_losses, capped at swap_after + 1
  std::uint8_t partial = 0; // partial_losses_step1
  std::uint8_t flags = 0;   // kBalanceInt | kHighInt | kBlack | kFirstSpin

  static constexpr std::uint8_t kBalanceInt = 1, kHighInt = 2, kBlack = 4, kFirstSpin = 8;

  bool operator==(const State&) const = default;
};
static_assert(sizeof(State) == 24);

// Numbers that a spin treats alike: the same gross return per step and the
// same answer to "on the colour played".
struct SpinClass {
  int gross = 0;          // units per step, stakes of winning bets included
  bool on_colour = false;
  double probability = 0.0;
};
inline constexpr int kMaxClasses = 8;

// Thrown when an amount leaves the range in which the loop's ints and the
// doubles used here agree.
struct AmountOutOfRange : std::runtime_error {
  AmountOutOfRange() : std::runtime_error("amounts too large to follow exactly") {}
};
// Thrown when a spin would leave the balance exactly where it was forever.
struct EndlessSession : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Rules {
 public:
  explicit Rules(const Settings& settings);

  State start() const { return start_; }
  // Whether the loop test fails at `s`, and then the outcome.
  bool ends(const State& s, Outcome& outcome) const;
  // The state after a spin of class `k` played at `s` (which plays on).
  State after(const State& s, int k) const;
  // The same in two parts, so that the stake is booked once for all the
  // classes: the balance once the stake is booked, then the state after a
  // spin of class `c` from there.
  Num booked(const State& s) const;
  State after_booked(const State& s, const SpinClass& c, Num booked) const;
  // The class of winning number `n` for a spin played at `s`.
  int class_of(const State& s, int n) const;

  int classes(const State& s) const { return static_cast<int>(table(s).size()); }
  // Every class of a spin played at `s`, in class order.
  const std::vector<SpinClass>& spin_classes(const State& s) const { return table(s); }
  const SpinClass& spin_class(const State& s, int k) const { return table(s)[static_cast<std::size_t>(k)]; }
  bool colour_kept() const { return colour_kept_; }
  Num initial_balance() const { return initial_balance_; }
  // Where a state comes in a sweep: its balance plus every stake below its
  // step (see solve.cpp).
  double sweep_key(const State& s) const {
    const double steps = static_cast<double>(s.step);
    return s.balance + static_cast<double>(stake_units_) * settings_.base_unit.as_double() * steps * (steps - 1.0) / 2.0;
  }
  // The colour a state plays.
  model::Colour colour(const State& s) const;

  static Num balance_of(const State& s) { return to_num(s.balance, s.flags & State::kBalanceInt); }
  static Num high_of(const State& s) { return to_num(s.high, s.flags & State::kHighInt); }

 private:
  static Num to_num(double v, bool is_int) {
    return is_int ? Num::of_int(static_cast<std::int64_t>(v)) : Num::of_float(v);
  }
  const std::vector<SpinClass>& table(const State& s) const {
    return colour(s) == model::Colour::black ? black_ : red_;
  }
  Num money(std::int64_t units) const;  // round(units * base_unit, 2)
  // round(units * step * base_unit, 2) for the model's units per step, from
  // the table below for the steps it covers.
  Num money_at(int units, std::int32_t step) const {
    if (step < kTabulatedSteps) return money_table_[static_cast<std::size_t>(step) * kUnitsPerStep + static_cast<std::size_t>(units)];
    return money(std::int64_t{units} * step);
  }
  Num bet_amount(const State& s) const { return money_at(stake_units_, s.step); }
  static constexpr std::int32_t kTabulatedSteps = 256;
  static constexpr std::size_t kUnitsPerStep = 32;  // every gross return and stake per step is below
  bool stands_still(const State& s) const;
  void next_step(State& s, int gross) const;
  void track_colour(State& s, bool on_colour) const;

  Settings settings_;
  Num initial_balance_, max_loss_, goal_;
  Num target_, floor_;  // initial_balance + goal, initial_balance - max_loss
  int stake_units_, colour_units_;
  std::vector<SpinClass> red_, black_;
  std::array<int, 37> red_class_{}, black_class_{};
  std::vector<Num> money_table_;
  bool colour_kept_ = false;
  State start_;
};

}  // namespace velmorin::odds
