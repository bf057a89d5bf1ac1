// The loop of a session, one test and one spin at a time, in the loop's own
// order of operations.
#include "solver/rules.hpp"

#include <limits>
#include <stdexcept>

namespace velmorin::odds {
namespace {

using model::Arith;
using model::round_money;

// Groups the numbers by what a spin on them does when `colour` is played.
std::vector<SpinClass> classes_for(model::Colour colour, bool conservative, const std::array<double, 37>& wheel,
                                   std::array<int, 37>& class_of) {
  std::vector<SpinClass> out;
  for (int n = 0; n <= 36; ++n) {
    const int gross = model::gross_return(n, colour, conservative);
    const bool on = model::colour_of(n) == colour;
    std::size_t k = 0;
    while (k < out.size() && !(out[k].gross == gross && out[k].on_colour == on)) ++k;
    if (k == out.size()) out.push_back({gross, on, 0.0});
    out[k].probability += wheel[static_cast<std::size_t>(n)];
    class_of[static_cast<std::size_t>(n)] = static_cast<int>(k);
  }
  return out;
}

// Whether the two colours' spins are alike in law: the same classes with the
// same probabilities. Then which colour is played changes nothing that
// follows, and the colour need not be part of the state.
bool alike(const std::vector<SpinClass>& a, const std::vector<SpinClass>& b) {
  if (a.size() != b.size()) return false;
  for (const SpinClass& x : a) {
    bool found = false;
    for (const SpinClass& y : b) {
      found = found || (x.gross == y.gross && x.on_colour == y.on_colour && x.probability == y.probability);
    }
    if (!found) return false;
  }
  return true;
}

std::uint8_t int_flag(Num n, std::uint8_t flag) { return n.is_int ? flag : 0; }

}  // namespace

static_assert(model::gross_return(9, model::Colour::red, false) < 32 && model::spin_stake(false) < 32);

Rules::Rules(const Settings& settings)
    : settings_(settings),
      stake_units_(model::spin_stake(settings.conservative)),
      colour_units_(model::colour_stake(settings.conservative)) {
  red_ = classes_for(model::Colour::red, settings.conservative, settings.wheel, red_class_);
  black_ = classes_for(model::Colour::black, settings.conservative, settings.wheel, black_class_);
  // The chain keeps kMaxClasses successors a state; the model has that many.
  if (red_.size() > kMaxClasses || black_.size() > kMaxClasses) throw std::logic_error("more spin classes than room");
  const bool swaps = settings.rules == RuleSet::live && settings.swap_after > 0;
  colour_kept_ = swaps && (settings.keep_colour || !alike(red_, black_));

  for (std::int32_t step = 0; step < kTabulatedSteps; ++step) {
    for (std::size_t units = 0; units < kUnitsPerStep; ++units) {
      money_table_.push_back(money(static_cast<std::int64_t>(units) * step));
    }
  }
  // The set-up before the loop: every money setting rounded; the balance is
  // the rounded starting balance rounded again.
  initial_balance_ = round_money(settings.initial_balance);
  max_loss_ = round_money(settings.max_loss);
  goal_ = round_money(settings.goal);
  // The loop's own two sums that do not change from test to test.
  Arith a;
  target_ = a.add(initial_balance_, goal_);
  floor_ = a.sub(initial_balance_, max_loss_);
  if (!a.ok) throw AmountOutOfRange{};
  const Num balance = round_money(initial_balance_);
  start_.balance = balance.as_double();
  start_.high = initial_balance_.as_double();
  start_.flags = int_flag(balance, State::kBalanceInt) | int_flag(initial_balance_, State::kHighInt);
  if (settings.rules == RuleSet::simulator) start_.flags |= State::kFirstSpin;
  // The live run's count starts at 1. It matters only through the colour
  // it swaps, so where the colour is not part of the state neither is it.
  start_.count = colour_kept_ ? 1 : 0;
  // Without the colour in the state, a state plays the starting colour as
  // far as the chain can tell; the symmetry makes that exact.
  if (settings.colour == model::Colour::black) start_.flags |= State::kBlack;
}

model::Colour Rules::colour(const State& s) const {
  return (s.flags & State::kBlack) ? model::Colour::black : model::Colour::red;
}

Num Rules::money(std::int64_t units) const {
  Arith a;
  const Num amount = a.mul(Num::of_int(units), settings_.base_unit);
  if (!a.ok) throw AmountOutOfRange{};
  return round_money(amount);
}

// As the simulator's check before its first spin: at step 1 with the balance
// at its high, no return the model can pay moves the balance.
bool Rules::stands_still(const State& s) const {
  Arith a;
  const bool still = model::stands_still(a, balance_of(s), high_of(s), bet_amount(s), table(s),
                                         [&](const SpinClass& c) { return money_at(c.gross, s.step); });
  if (!still) return false;
  if (!a.ok) throw AmountOutOfRange{};
  return true;
}

bool Rules::ends(const State& s, Outcome& outcome) const {
  Arith a;
  const Num balance = balance_of(s);
  const Num bet = bet_amount(s);
  const Num& target = target_;
  const bool below_goal = model::plays_on(a, balance, floor_, bet, target);
  bool within_table = below_goal;
  if (below_goal && settings_.rules == RuleSet::live && settings_.has_table_max) {
    within_table = model::ge(settings_.table_max, money_at(colour_units_, s.step));
  }
  if (!a.ok) throw AmountOutOfRange{};
  if (within_table) {
    if ((s.flags & State::kFirstSpin) && stands_still(s)) {
      outcome = Outcome::no;  // the simulator's answer for a loop that could never end
      return true;
    }
    return false;
  }
  if (settings_.rules == RuleSet::simulator) {
    outcome = model::ge(balance, target) ? Outcome::yes : Outcome::no;
  } else if (model::ge(balance, target)) {
    outcome = Outcome::won;
  } else if (model::lt(balance, a.add(floor_, bet)) &&
             !model::eq(balance, initial_balance_)) {
    outcome = Outcome::lost;
  } else if (model::eq(balance, initial_balance_)) {
    outcome = Outcome::tied;
  } else {
    outcome = Outcome::table_limit;
  }
  if (!a.ok) throw AmountOutOfRange{};
  return true;
}

// calculate_step on the step and the gross return per step: every amount is
// the step times a fixed number of units.
void Rules::next_step(State& s, int gross) const {
  const auto next = model::next_step<std::int64_t>({s.step, s.partial}, gross, stake_units_);
  if (next.step > std::numeric_limits<std::int32_t>::max()) throw AmountOutOfRange{};  // past the int32 step
  s.step = static_cast<std::int32_t>(next.step);
  s.partial = static_cast<decltype(s.partial)>(next.partial);
}

// A spin off the colour counts towards the swap, one on it restarts the
// count; the swap comes when the count equals the threshold. A count past
// the threshold can meet it again only after a restart, so all such counts
// are one state.
void Rules::track_colour(State& s, bool on_colour) const {
  if (!colour_kept_) return;
  if (on_colour) {
    s.count = 0;
    return;
  }
  const std::int64_t past = settings_.swap_after + 1;
  std::int64_t count = std::int64_t{s.count} + 1;
  if (count == settings_.swap_after) {
    count = 0;
    s.flags ^= State::kBlack;
  } else if (count > past) {
    count = past;
  }
  s.count = static_cast<std::uint16_t>(count);
}

State Rules::after(const State& s, int k) const { return after_booked(s, spin_class(s, k), booked(s)); }

// The stake is booked and the balance rounded. (The live run rounds the
// stake once more first, which leaves this rounded amount as it is.)
Num Rules::booked(const State& s) const {
  Arith a;
  const Num amount = round_money(a.sub(balance_of(s), bet_amount(s)));
  if (!a.ok) throw AmountOutOfRange{};
  return amount;
}

State Rules::after_booked(const State& s, const SpinClass& c, Num booked) const {
  Arith a;
  // The return is rounded, the sum is not.
  const Num balance = a.add(booked, money_at(c.gross, s.step));
  if (!a.ok) throw AmountOutOfRange{};

  State out = s;
  out.flags &= static_cast<std::uint8_t>(~(State::kFirstSpin | State::kBalanceInt));
  out.flags |= int_flag(balance, State::kBalanceInt);
  out.balance = balance.as_double();
  if (model::ge(balance, high_of(s))) {
    out.high = out.balance;
    out.flags = static_cast<std::uint8_t>((out.flags & ~State::kHighInt) | int_flag(balance, State::kHighInt));
    out.step = 1;
    out.partial = 0;
  } else {
    next_step(out, c.gross);
  }
  track_colour(out, c.on_colour);
  return out;
}

int Rules::class_of(const State& s, int n) const {
  const auto& classes = colour(s) == model::Colour::black ? black_class_ : red_class_;
  return classes[static_cast<std::size_t>(n)];
}

}  // namespace velmorin::odds
