// The native path of a simulated session: the loop on doubles, with each
// step's money made once (session.hpp). It pays: beside a wheel written in C
// it plays the estimate's sessions at 9 to 10 ns a spin of its own, where
// the generic path takes 770 to 900 ns, and with a host-like wheel it keeps
// the estimate at 1.05 to 1.07 times the bare wheel calls
// (bench/bench_simulation.py, whose targets are 15 ns and 1.10). A loop on
// checked ints and doubles in its place took 25 to 30 ns and 1.14 to 1.16.
#include "betting/exact_num.hpp"
#include "betting/wheel_number.hpp"
#include "simulation/namespace_watch.hpp"
#include "simulation/session.hpp"
#include "velmorin/model/rules.hpp"

#include <cmath>

namespace velmorin::sim {
namespace {

// The number of 1 to 36 that a wheel result equals, 0 when it equals none
// (0 has no class either, so it pays what they pay), -1 when the result is not
// an exact int or float.
int wheel_number(PyObject* r) {
  const int n = exact_wheel_number(r);
  return n == -2 ? -1 : (n < 0 ? 0 : n);
}

// round(bet_amount_per_step(step, "Agressive") * base_unit, 2)
model::Num stake_in_money(model::Arith& a, model::Num step, model::Num base_unit) {
  return round_money(a.mul(a.mul(model::Num::of_int(model::kStakeUnits), step), base_unit));
}

// Steps 1 to 6 of the session. False when an argument is not an exact int
// within +-2^53 or an exact float, or an int left that range.
bool start(const Arguments& args, NativeState& s) {
  model::Num initial_balance, goal, max_loss;
  if (!to_num(args.base_unit, s.base_unit) || !to_num(args.initial_balance, initial_balance) ||
      !to_num(args.goal, goal) || !to_num(args.max_loss, max_loss)) {
    return false;
  }
  s.initial_balance = round_money(initial_balance);
  s.initial_balance_1 = s.initial_balance;
  s.balance = round_money(s.initial_balance);
  s.max_loss = round_money(max_loss);
  s.goal = round_money(goal);
  model::Arith a;
  s.bet_amount = stake_in_money(a, s.step, s.base_unit);
  return a.ok;
}

Ref to_object(model::Num n) { return require(n.is_int ? PyLong_FromLongLong(n.i) : PyFloat_FromDouble(n.d)); }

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
  StepMoney& m = (*p.steps)[step];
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
  StepMoney& m = (*p.steps)[step];
  if (!a.ok || !cents_of(money, m.pays[k].cents)) return false;
  m.pays[k].money = money.as_double();
  m.made |= 1u << k;
  return true;
}

bool stake_made(SessionPlan& p, int step) {
  return step < SessionPlan::kSteps && (((*p.steps)[step].made & StepMoney::kStakeBit) || make_stake(p, step));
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

// The fast loop's variables as plain ints and doubles, after a spin, for the
// hand-over.
NativeState to_native(const SessionPlan& p, const FastState& f) {
  NativeState s = p.first;  // the amounts the loop does not change
  s.balance = typed(f.balance, p.balance_is_int_after_a_spin);
  s.initial_balance_1 = typed(f.high, f.high_is_int);
  s.step = model::Num::of_int(f.step);
  s.partial_losses_step1 = model::Num::of_int(f.partial);
  s.bet_amount = typed((*p.steps)[f.step].stake.money, p.first.base_unit.is_int);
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
// at a spin whose number is known and whose return the generic path books: a
// number that is not an exact int or float, a namespace that changed, or a
// step or an amount past what the loop keeps.
enum class FastEnd { goal_reached, goal_missed, run_done, to_generic };

// Sessions the fast loop goes on to once one ends, without leaving it: at
// most `left` in all, for as long as the namespace is as published before
// each.
struct Run {
  long left;
  long played = 0;
  long reached = 0;
};

FastEnd play_fast(PyObject* module, SessionPlan& p, FastState& f, Ref& result, std::int64_t& spins, Run* run) {
  PyObject* host = published_wheel_module(module);
  const SessionPlan::Steps& steps = *p.steps;
  for (;;) {
    const StepMoney& m = steps[f.step];  // its stake is made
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
    const int n = wheel_number(number.get());
    if (n < 0 || namespace_changed()) {
      result = std::move(number);
      return FastEnd::to_generic;
    }
    const int k = model::kReturnClass[n];
    if (!(m.made & (1u << k)) && !make_pay(p, f.step, k)) {
      result = std::move(number);
      return FastEnd::to_generic;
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
      return FastEnd::to_generic;
    }
    f = next;
  }
}

// The fast loop's conditions: every amount before the first spin within the
// limit, in whole cents where rounding is to be skipped.
bool fits_fast_loop(SessionPlan& p) {
  if (!p.steps) p.steps = std::make_unique<SessionPlan::Steps>();
  model::Arith a;
  const NativeState& s = p.first;
  const model::Num target = a.add(s.initial_balance, s.goal);
  p.floor = a.sub(s.initial_balance, s.max_loss);
  if (!a.ok || !within_limit(target) || !within_limit(p.floor)) return false;
  p.target = target.as_double();
  p.balance_is_int_after_a_spin = s.balance.is_int && s.base_unit.is_int;
  return cents_of(s.balance, p.balance_cents) && stake_made(p, 1) && (*p.steps)[1].stake.money == s.bet_amount.as_double();
}

// Gives the generic path the fast loop's variables and the number of the
// spin whose return is still to be booked.
NativeEnd hand_over(const SessionPlan& p, const FastState& f, std::int64_t spins, Ref result,
                    std::optional<Handover>& handover) {
  const NativeState s = to_native(p, f);
  handover.emplace(Handover{State(p.args.base_unit, s, spins), std::move(result)});
  return NativeEnd::handed_over;
}

NativeEnd play_fast_session(PyObject* module, SessionPlan& p, std::optional<Handover>& handover, std::int64_t& spins) {
  FastState f = FastState(p);
  Ref result;
  switch (play_fast(module, p, f, result, spins, nullptr)) {
    case FastEnd::goal_reached: return NativeEnd::goal_reached;
    case FastEnd::goal_missed:
    case FastEnd::run_done: return NativeEnd::goal_missed;  // no run: not reached
    case FastEnd::to_generic: break;
  }
  return hand_over(p, f, spins, std::move(result), handover);
}

}  // namespace

void prepare(SessionPlan& p) {
  NativeState s;
  p.kind = SessionPlan::Kind::not_eligible;  // until shown otherwise: the generic path plays
  if (!start(p.args, s)) return;
  p.first = s;
  // The first loop test, as the first round of the loop makes it.
  model::Arith a;
  const bool play_on = model::plays_on(a, s.balance, a.sub(s.initial_balance, s.max_loss), s.bet_amount,
                                       a.add(s.initial_balance, s.goal));
  if (!a.ok) return;
  if (!play_on) {
    const bool reached = ge(s.balance, a.add(s.initial_balance, s.goal));
    if (!a.ok) return;
    p.kind = SessionPlan::Kind::finished;
    p.reached = reached;
    return;
  }
  // A session that no spin can move is left to the generic path, which
  // plays its first spin and ends it; this loop would spin for ever.
  const bool still = model::stands_still(a, s.balance, s.initial_balance_1, s.bet_amount, model::kStepOneReturns,
                                         [&](int units) { return round_money(a.mul(model::Num::of_int(units), s.base_unit)); });
  if (!a.ok || still) return;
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
    std::int64_t spins = 0;
    if (play_fast(module, p, f, result, spins, &run) == FastEnd::run_done) break;
    // A session left the fast loop: the generic path ends it, and the run
    // goes on with the next.
    std::optional<Handover> handover;
    hand_over(p, f, spins, std::move(result), handover);
    if (play_generic(module, handover->state, std::move(handover->pending_result))) ++run.reached;
    ++run.played;
  }
  reached += run.reached;
  return run.played;
}

State::State(PyObject* base_unit_arg, const NativeState& s, std::int64_t spins_played)
    : base_unit(base_unit_arg),
      initial_balance(to_object(s.initial_balance)),
      initial_balance_1(to_object(s.initial_balance_1)),
      balance(to_object(s.balance)),
      max_loss(to_object(s.max_loss)),
      goal(to_object(s.goal)),
      step(to_object(s.step)),
      partial_losses_step1(to_object(s.partial_losses_step1)),
      bet_amount(to_object(s.bet_amount)),
      spins(spins_played) {}

}  // namespace velmorin::sim
