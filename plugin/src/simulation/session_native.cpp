// The native path of a simulated session: the generic loop's arithmetic on
// plain ints and doubles and the model's tables, for as long as that gives
// what the generic path would give (session.hpp).
#include "simulation/namespace_watch.hpp"
#include "simulation/session.hpp"
#include "model/sim_number.hpp"
#include "model/sim_tables.hpp"
#include "model/wheel_number.hpp"


namespace velmorin::sim {
namespace {

struct NativeState {
  Num base_unit, initial_balance, initial_balance_1, balance, max_loss, goal, bet_amount;
  Num step = Num::of_int(1);
  Num partial_losses_step1 = Num::of_int(0);
  bool before_first_spin = true;
};

// An exact int within +-2^53 or an exact float.
bool to_num(PyObject* o, Num& out) {
  if (PyLong_CheckExact(o) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
    out = Num::of_int(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o)));  // one digit: in range
    return true;
  }
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || !exact_int(v)) return false;
    out = Num::of_int(v);
    return true;
  }
  if (PyFloat_CheckExact(o)) {
    out = Num::of_float(PyFloat_AS_DOUBLE(o));
    return true;
  }
  return false;
}

// The number of 1 to 36 that a wheel result equals, 0 when it equals none
// (0 has no class either, so it pays what they pay), -1 when the result is not
// an exact int or float.
int wheel_number(PyObject* r) {
  const int n = exact_wheel_number(r);
  return n == -2 ? -1 : (n < 0 ? 0 : n);
}

Ref to_object(Num n) { return require(n.is_int ? PyLong_FromLongLong(n.i) : PyFloat_FromDouble(n.d)); }

// round(bet_amount_per_step(step, "Agressive") * base_unit, 2)
Num stake_in_money(Arith& a, Num step, Num base_unit) {
  return round_money(a.mul(a.mul(Num::of_int(kStakeUnits), step), base_unit));
}

bool may_play_on(Arith& a, const NativeState& s) {
  if (!ge(s.balance, a.add(a.sub(s.initial_balance, s.max_loss), s.bet_amount))) return false;
  return lt(s.balance, a.add(s.initial_balance, s.goal));
}

// As the generic stands_still: no spin can ever move the session. This path
// runs only while the namespace is as published, so the model's returns are
// the ones a spin can pay.
VELMORIN_OUT_OF_LINE bool stands_still(Arith& a, const NativeState& s) {
  if (!ge(s.balance, s.initial_balance_1)) return false;
  const Num booked = round_money(a.sub(s.balance, s.bet_amount));
  for (int units : kStepOneReturns) {
    const Num after = a.add(booked, round_money(a.mul(Num::of_int(units), s.base_unit)));
    if (!eq(after, s.balance)) return false;
  }
  return true;
}

// calculate_step(partial_losses_step1, n, step, "Red", "Agressive"); the
// step is an int here, so are net and stake.
void move_step(Arith& a, Num& step, Num& partial, int n) {
  const Num stake = a.mul(Num::of_int(kStakeUnits), step);
  const Num net = a.sub(a.mul(Num::of_int(kGross[n]), step), stake);
  const Num total_loss = a.sub(Num::of_int(0), stake);
  const Num one = Num::of_int(1);
  if (net.i < 0) {
    if (step.i > 1) {
      step = a.add(step, one);
    } else {
      if (net.i != total_loss.i) partial = a.add(partial, one);
      if (net.i == total_loss.i || partial.i > 1) {
        step = a.add(step, one);
        partial = Num::of_int(0);
      }
    }
  } else if (net.i > 0) {
    if (step.i > 2 && net.i > step.i) step = a.sub(step, one);
  }
}

// The return of winning number n, the step, the next stake. Leaves `s` as
// it was and answers false when an int left the range.
bool book_return(NativeState& s, int n) {
  Arith a;
  const Num gross = a.mul(Num::of_int(kGross[n]), s.step);
  const Num balance = a.add(s.balance, round_money(a.mul(gross, s.base_unit)));
  Num high = s.initial_balance_1;
  Num step = s.step;
  Num partial = s.partial_losses_step1;
  if (ge(balance, high)) {
    high = balance;
    step = Num::of_int(1);
    partial = Num::of_int(0);
  } else {
    move_step(a, step, partial, n);
  }
  const Num bet = stake_in_money(a, step, s.base_unit);
  if (!a.ok) return false;
  s.balance = balance;
  s.initial_balance_1 = high;
  s.step = step;
  s.partial_losses_step1 = partial;
  s.bet_amount = bet;
  return true;
}

// Steps 1 to 6 of the session. False when an argument is not for this path.
VELMORIN_OUT_OF_LINE bool start(const Arguments& args, NativeState& s) {
  Num initial_balance, goal, max_loss;
  if (!to_num(args.base_unit, s.base_unit) || !to_num(args.initial_balance, initial_balance) ||
      !to_num(args.goal, goal) || !to_num(args.max_loss, max_loss)) {
    return false;
  }
  s.initial_balance = round_money(initial_balance);
  s.initial_balance_1 = s.initial_balance;
  s.balance = round_money(s.initial_balance);
  s.max_loss = round_money(max_loss);
  s.goal = round_money(goal);
  Arith a;
  s.bet_amount = stake_in_money(a, s.step, s.base_unit);
  return a.ok;
}

VELMORIN_OUT_OF_LINE NativeEnd hand_over(const Arguments& args, const NativeState& s, long spins, Ref pending_result, Handover& out) {
  out.state.base_unit = args.base_unit;
  out.state.initial_balance = to_object(s.initial_balance);
  out.state.initial_balance_1 = to_object(s.initial_balance_1);
  out.state.balance = to_object(s.balance);
  out.state.max_loss = to_object(s.max_loss);
  out.state.goal = to_object(s.goal);
  out.state.step = to_object(s.step);
  out.state.partial_losses_step1 = to_object(s.partial_losses_step1);
  out.state.bet_amount = to_object(s.bet_amount);
  out.state.before_first_spin = s.before_first_spin;
  out.state.spins = spins;
  out.pending_result = std::move(pending_result);
  return NativeEnd::handed_over;
}

}  // namespace

NativeEnd play_native(PyObject* module, const Arguments& args, Handover& handover, long& spins) {
  NativeState s;
  if (!start(args, s)) return NativeEnd::not_eligible;
  // While the namespace is unchanged its `Percentages` is the one recorded
  // when watching began; after a change (a signal handler, say) it is
  // looked up again, after the signal check, as the generic path does.
  PyObject* host = published_wheel_module(module);
  Ref found;
  // Each stage keeps its results only when every int stayed in range;
  // otherwise the generic path redoes the stage from the variables as they
  // were before it.
  for (;;) {
    Arith a;
    const bool play_on = may_play_on(a, s);
    if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
    if (!play_on) break;
    if (s.before_first_spin) {
      const bool still = stands_still(a, s);
      if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
      if (still) return NativeEnd::goal_missed;
      s.before_first_spin = false;
    }
    const Num booked = round_money(a.sub(s.balance, s.bet_amount));
    if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
    s.balance = booked;
    check_signals_now_and_then(spins);
    if (!host || namespace_changed()) {
      found = lookup_name(module, Reached::Percentages);
      host = found.get();
    }
    Ref result = spin_wheel_of(host);
    ++spins;
    // The wheel may have run any code: the namespace is checked after it.
    const int n = wheel_number(result.get());
    if (n < 0 || namespace_changed() || !book_return(s, n)) {
      return hand_over(args, s, spins, std::move(result), handover);
    }
  }
  Arith a;
  const bool reached = ge(s.balance, a.add(s.initial_balance, s.goal));
  if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
  return reached ? NativeEnd::goal_reached : NativeEnd::goal_missed;
}

}  // namespace velmorin::sim
