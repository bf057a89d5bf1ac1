// The fast loop of the native path, the plan it plays from, and the native
// path's start (session.hpp, native_loop.hpp).
#include "frame/namespace_watch.hpp"
#include "simulation/native_loop.hpp"
#include "velmorin/model/rules.hpp"

#include <cmath>

namespace velmorin::sim {
namespace {

// The fast loop: the same session on doubles, with each step's money made once.
//
// Every amount is held as a double: a float-typed one is the runtime's
// float; an int-typed one is an int within +-2^35, which a double holds
// exactly and adds, subtracts and compares exactly as the runtime's int (no
// product is formed here: the money of a step is made with Num). The
// types themselves are fixed by the arguments' types and are given back at a
// hand-over.
//
// Rounding the booked balance without rounding. Before a stake is booked, the
// balance is B + R as doubles: B the balance booked at the last spin, R the
// return paid since (0 before the first spin), each the double nearest to a
// whole number of cents kB and kR (what round(x, 2) gives is n / 100.0), and
// the stake S likewise of kS cents. With all of them below 2^35 in magnitude
// the three roundings of the doubles and the two of the sum and difference
// err by less than 6 * 2^35 * 2^-53 < 3e-5 in all, so 100 times the double
// round() is given lies within 0.003 of the integer k = kB + kR - kS: its
// nearest integer is k, far from any halfway case, and the result is the
// double nearest to k / 100, which is k / 100.0. Only k == 0 is left to
// round2, for the sign of the zero.

// Below 2^33 the stakes, bounds and target, and so below 2^35 the balance.
constexpr double kMoneyLimit = 8589934592.0;  // 2^33

// The exact value of a money amount in cents, when it is a whole number of
// them held as the double nearest to it (and not -0.0) within the limit.
bool cents_of(model::Num x, std::int64_t& out) {
  const double d = x.as_double();
  if (!(std::fabs(d) <= kMoneyLimit)) return false;  // also nan
  const double scaled = std::nearbyint(d * 100.0);
  const auto k = static_cast<std::int64_t>(scaled);
  if (static_cast<double>(k) / 100.0 != d || (d == 0.0 && std::signbit(d))) return false;
  out = k;
  return true;
}

bool within_limit(model::Num x) { return std::fabs(x.as_double()) <= kMoneyLimit; }

// The stake of `step` and the loop test's bound with it.
VELMORIN_OUT_OF_LINE bool make_stake(SessionPlan& p, int step) {
  model::Arith a;
  const model::Num stake = stake_in_money(a, model::Num::of_int(step), p.first.base_unit);
  const model::Num needed = a.add(p.floor, stake);
  StepMoney& m = p.steps[step];
  if (!a.ok || !within_limit(needed) || !cents_of(stake, m.stake.cents)) return false;
  m.stake.money = stake.as_double();
  m.needed = needed.as_double();
  m.made |= StepMoney::kStakeBit;
  return true;
}

// round(profit_brut_on_step(n, step, "Red", "Agressive") * base_unit, 2) for
// the numbers n of return class k.
VELMORIN_OUT_OF_LINE bool make_pay(SessionPlan& p, int step, int k) {
  model::Arith a;
  const model::Num gross = a.mul(model::Num::of_int(model::kStepOneReturns[k]), model::Num::of_int(step));
  const model::Num money = round_money(a.mul(gross, p.first.base_unit));
  StepMoney& m = p.steps[step];
  if (!a.ok || !cents_of(money, m.pays[k].cents)) return false;
  m.pays[k].money = money.as_double();
  m.made |= 1u << k;
  return true;
}

bool stake_made(SessionPlan& p, int step) {
  return step < SessionPlan::kSteps && ((p.steps[step].made & StepMoney::kStakeBit) || make_stake(p, step));
}

// The state of the fast loop; small, so that it stays in registers.
//
// The new-high test on cents. The balance and the high are each a sum B + R
// as above (the high: one such balance, or the rounded starting bankroll),
// within 3 * 2^35 * 2^-53 < 2e-5 of its exact value in whole cents. When
// those values differ they differ by a cent at least, and the doubles
// compare as they do; only equal cents need the doubles themselves. So the
// step, which the test decides, does not wait for the division above.
struct FastState {
  // Before the first spin: the balance and the high are the same rounded
  // bankroll.
  explicit FastState(const SessionPlan& p)
      : balance(p.first.balance.as_double()),
        high(p.first.initial_balance.as_double()),
        cents(p.balance_cents),
        high_cents(p.balance_cents),
        high_is_int(p.first.initial_balance.is_int) {}

  double balance, high;
  std::int64_t cents;       // kB + kR: the exact value of the balance before rounding, in cents
  std::int64_t high_cents;  // the same of the high
  int step = 1, partial = 0;
  bool high_is_int;
};

model::Num typed(double v, bool is_int) { return is_int ? model::Num::of_int(static_cast<std::int64_t>(v)) : model::Num::of_float(v); }

// The fast loop's variables as the Num loop holds them, after a spin.
NativeState to_native(const SessionPlan& p, const FastState& f) {
  NativeState s = p.first;  // the amounts the loop does not change
  s.balance = typed(f.balance, p.balance_is_int_after_a_spin);
  s.initial_balance_1 = typed(f.high, f.high_is_int);
  s.step = model::Num::of_int(f.step);
  s.partial_losses_step1 = model::Num::of_int(f.partial);
  s.bet_amount = typed(p.steps[f.step].stake.money, p.first.base_unit.is_int);
  s.before_first_spin = false;
  return s;
}

// calculate_step(partial_losses_step1, n, step, "Red", "Agressive") for a
// step of 1 to kSteps - 1.
void move_step(int& step, int& partial, int n) {
  const auto next = model::next_step<int>({step, partial}, model::kGross[n], model::kStakeUnits);
  step = next.step;
  partial = next.partial;
}

// The wheel of a session on the fast loop. While the namespace is unchanged
// its `Percentages` is the published module, whose `spin_wheel` entry is
// remembered until something touches it; otherwise both are looked up. The
// entry is the attribute only while the module is a plain module: its class
// may change with no dict event.
Ref spin_the_wheel(PyObject* module, PyObject* host) {
  if (host && !namespace_changed()) {
    if (!PyModule_CheckExact(host)) return spin_wheel_of(host);
    if (PyObject* spin = remembered_spin_wheel()) return call_wheel(spin);
    PyObject* spin = PyDict_GetItemWithError(PyModule_GetDict(host), str::spin_wheel);
    if (!spin) {
      if (PyErr_Occurred()) throw PyErrOccurred{};
      return spin_wheel_of(host);  // not in its namespace: the full lookup
    }
    remember_spin_wheel(host, spin);
    return call_wheel(spin);
  }
  Ref found = lookup_name(module, Reached::Percentages);
  return spin_wheel_of(found.get());
}

// Where the fast loop stopped: a session finished, a run of sessions done, or
// at a spin whose number is known and whose return the Num loop books
// (`n` >= 0) or the generic path books.
enum class FastEnd { goal_reached, goal_missed, run_done, to_native, to_generic };

// Sessions the fast loop goes on to once one ends, without leaving it: at
// most `left` in all, for as long as the namespace is as published before
// each.
struct Run {
  long left;
  long played = 0;
  long reached = 0;
};

FastEnd play_fast(PyObject* module, SessionPlan& p, FastState& f, Ref& result, int& n, std::int64_t& spins, Run* run) {
  PyObject* host = published_wheel_module(module);
  for (;;) {
    const StepMoney& m = p.steps[f.step];  // its stake is made
    if (!(f.balance >= m.needed) || !(f.balance < p.target)) {
      const bool reached = f.balance >= p.target;
      if (!run) return reached ? FastEnd::goal_reached : FastEnd::goal_missed;
      run->reached += reached ? 1 : 0;
      if (++run->played >= run->left || (namespace_changed() && !namespace_as_published())) return FastEnd::run_done;
      f = FastState(p);
      spins = 0;
      host = published_wheel_module(module);
      continue;
    }
    const std::int64_t booked_cents = f.cents - m.stake.cents;
    const double booked = booked_cents != 0 ? static_cast<double>(booked_cents) / 100.0
                                            : model::round2_out_of_line(f.balance - m.stake.money);
    f.balance = booked;
    f.cents = booked_cents;
    check_signals_now_and_then(p.signal_clock++);
    Ref number = spin_the_wheel(module, host);
    ++spins;
    // The wheel may have run any code: the namespace is checked after it.
    n = wheel_number(number.get());
    if (n < 0 || namespace_changed()) {
      result = std::move(number);
      return FastEnd::to_generic;
    }
    const int k = model::kReturnClass[n];
    if (!(m.made & (1u << k)) && !make_pay(p, f.step, k)) {
      result = std::move(number);
      return FastEnd::to_native;
    }
    const double balance = booked + m.pays[k].money;
    FastState next = f;
    next.balance = balance;
    next.cents = booked_cents + m.pays[k].cents;
    move_step(next.step, next.partial, n);
    bool new_high = next.cents > f.high_cents;  // then the progression restarts
    if (next.cents == f.high_cents) [[unlikely]] new_high = balance >= f.high;
    next.high = new_high ? balance : f.high;
    next.high_cents = new_high ? next.cents : f.high_cents;
    next.high_is_int = new_high ? p.balance_is_int_after_a_spin : f.high_is_int;
    next.step = new_high ? 1 : next.step;
    next.partial = new_high ? 0 : next.partial;
    if (!stake_made(p, next.step)) {
      result = std::move(number);
      return FastEnd::to_native;
    }
    f = next;
  }
}

// The fast loop's conditions: every amount before the first spin within the
// limit, in whole cents where rounding is to be skipped.
bool fits_fast_loop(SessionPlan& p) {
  model::Arith a;
  const NativeState& s = p.first;
  const model::Num target = a.add(s.initial_balance, s.goal);
  p.floor = a.sub(s.initial_balance, s.max_loss);
  if (!a.ok || !within_limit(target) || !within_limit(p.floor)) return false;
  p.target = target.as_double();
  p.balance_is_int_after_a_spin = s.balance.is_int && s.base_unit.is_int;
  return cents_of(s.balance, p.balance_cents) && stake_made(p, 1) && p.steps[1].stake.money == s.bet_amount.as_double();
}

// The rest of a session that left the fast loop at `end`.
NativeEnd finish_off_the_fast_loop(PyObject* module, SessionPlan& p, FastEnd end, const FastState& f, Ref result,
                                   int n, std::int64_t& spins, std::optional<Handover>& handover) {
  if (end == FastEnd::to_generic) return hand_over(p.args, to_native(p, f), spins, std::move(result), handover);
  NativeState s = to_native(p, f);
  return play_plain(module, p.args, s, std::move(result), n, spins, p.signal_clock, handover);
}

NativeEnd play_fast_session(PyObject* module, SessionPlan& p, std::optional<Handover>& handover, std::int64_t& spins) {
  FastState f = FastState(p);
  Ref result;
  int n = -1;
  const FastEnd end = play_fast(module, p, f, result, n, spins, nullptr);
  switch (end) {
    case FastEnd::goal_reached: return NativeEnd::goal_reached;
    case FastEnd::goal_missed:
    case FastEnd::run_done: return NativeEnd::goal_missed;  // no run: not reached
    case FastEnd::to_generic:
    case FastEnd::to_native: break;
  }
  return finish_off_the_fast_loop(module, p, end, f, std::move(result), n, spins, handover);
}

}  // namespace

void prepare(SessionPlan& p) {
  NativeState s;
  if (!start(p.args, s)) {
    p.kind = SessionPlan::Kind::not_eligible;
    return;
  }
  p.first = s;
  // The first loop test and the test for a session that cannot move, as the
  // first round of the loop makes them; where an int leaves the range, the
  // Num loop makes them itself and hands over.
  p.kind = SessionPlan::Kind::plain;
  model::Arith a;
  const bool play_on = may_play_on(a, s);
  if (!a.ok) return;
  if (!play_on) {
    const bool reached = ge(s.balance, a.add(s.initial_balance, s.goal));
    if (!a.ok) return;
    p.kind = SessionPlan::Kind::finished;
    p.reached = reached;
    return;
  }
  const bool still = stands_still(a, s);
  if (!a.ok) return;
  if (still) {
    p.kind = SessionPlan::Kind::finished;
    p.reached = false;
    return;
  }
  if (fits_fast_loop(p)) p.kind = SessionPlan::Kind::fast;
}

NativeEnd play_native(PyObject* module, SessionPlan& p, std::optional<Handover>& handover, std::int64_t& spins) {
  if (p.kind == SessionPlan::Kind::unprepared) prepare(p);
  switch (p.kind) {
    case SessionPlan::Kind::not_eligible:
    case SessionPlan::Kind::unprepared:
      return NativeEnd::not_eligible;
    case SessionPlan::Kind::finished:
      return p.reached ? NativeEnd::goal_reached : NativeEnd::goal_missed;
    case SessionPlan::Kind::plain: {
      NativeState s = p.first;
      return play_plain(module, p.args, s, Ref(), -1, spins, p.signal_clock, handover);
    }
    case SessionPlan::Kind::fast:
      break;
  }
  return play_fast_session(module, p, handover, spins);
}

long play_native_sessions(PyObject* module, SessionPlan& p, long at_most, long& reached) {
  // The `round` fixed at initialisation stays what it is; the namespace is
  // looked at before every session (a flag while nothing has changed).
  if (p.kind != SessionPlan::Kind::fast || !native_allowed()) return 0;
  Run run{at_most};
  while (run.played < run.left && (!namespace_changed() || namespace_as_published())) {
    FastState f = FastState(p);
    Ref result;
    int n = -1;
    std::int64_t spins = 0;
    const FastEnd end = play_fast(module, p, f, result, n, spins, &run);
    if (end == FastEnd::run_done) break;
    // A session left the fast loop: it ends here, by the Num loop or the
    // generic path; the run goes on with the next.
    std::optional<Handover> handover;
    switch (finish_off_the_fast_loop(module, p, end, f, std::move(result), n, spins, handover)) {
      case NativeEnd::goal_reached: ++run.reached; break;
      case NativeEnd::handed_over:
        if (play_generic(module, handover->state, std::move(handover->pending_result))) ++run.reached;
        break;
      case NativeEnd::goal_missed:
      case NativeEnd::not_eligible: break;
    }
    ++run.played;
  }
  reached += run.reached;
  return run.played;
}

}  // namespace velmorin::sim
