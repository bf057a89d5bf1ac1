// The Num loop of the native path: the generic loop's arithmetic on plain
// ints and doubles and the model's rules, for as long as that gives what the
// generic path would give (session.hpp).
#include "frame/namespace_watch.hpp"
#include "betting/exact_num.hpp"
#include "simulation/native_loop.hpp"
#include "velmorin/model/rules.hpp"

namespace velmorin::sim {
namespace {

Ref to_object(model::Num n) { return require(n.is_int ? PyLong_FromLongLong(n.i) : PyFloat_FromDouble(n.d)); }

// calculate_step(partial_losses_step1, n, step, "Red", "Agressive"); the
// step and the count are ints here.
void move_step(model::Num& step, model::Num& partial, int n) {
  const auto next = model::next_step<std::int64_t>({step.i, partial.i}, model::kGross[n], model::kStakeUnits);
  step = model::Num::of_int(next.step);
  partial = model::Num::of_int(next.partial);
}

// The return of winning number n, the step, the next stake. Leaves `s` as
// it was and answers false when an int left the range.
bool book_return(NativeState& s, int n) {
  model::Arith a;
  const model::Num gross = a.mul(model::Num::of_int(model::kGross[n]), s.step);
  const model::Num balance = a.add(s.balance, round_money(a.mul(gross, s.base_unit)));
  model::Num high = s.initial_balance_1;
  model::Num step = s.step;
  model::Num partial = s.partial_losses_step1;
  if (ge(balance, high)) {
    high = balance;
    step = model::Num::of_int(1);
    partial = model::Num::of_int(0);
  } else {
    move_step(step, partial, n);
  }
  const model::Num bet = stake_in_money(a, step, s.base_unit);
  if (!a.ok) return false;
  s.balance = balance;
  s.initial_balance_1 = high;
  s.step = step;
  s.partial_losses_step1 = partial;
  s.bet_amount = bet;
  return true;
}

}  // namespace

bool may_play_on(model::Arith& a, const NativeState& s) {
  return model::plays_on(a, s.balance, a.sub(s.initial_balance, s.max_loss), s.bet_amount,
                         a.add(s.initial_balance, s.goal));
}

// As the generic stands_still. This path runs only while the namespace is as
// published, so the model's returns are the ones a spin can pay.
VELMORIN_OUT_OF_LINE bool stands_still(model::Arith& a, const NativeState& s) {
  return model::stands_still(a, s.balance, s.initial_balance_1, s.bet_amount, model::kStepOneReturns,
                             [&](int units) { return round_money(a.mul(model::Num::of_int(units), s.base_unit)); });
}

VELMORIN_OUT_OF_LINE bool start(const Arguments& args, NativeState& s) {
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
      before_first_spin(s.before_first_spin),
      spins(spins_played) {}

VELMORIN_OUT_OF_LINE NativeEnd hand_over(const Arguments& args, const NativeState& s, std::int64_t spins,
                                          Ref pending_result, std::optional<Handover>& handover) {
  handover.emplace(Handover{State(args.base_unit, s, spins), std::move(pending_result)});
  return NativeEnd::handed_over;
}

NativeEnd play_plain(PyObject* module, const Arguments& args, NativeState& s, Ref result, int n, std::int64_t& spins,
                     std::int64_t& clock, std::optional<Handover>& handover) {
  if (n >= 0 && !book_return(s, n)) return hand_over(args, s, spins, std::move(result), handover);
  PyObject* host = published_wheel_module(module);
  Ref found;
  // Each stage keeps its results only when every int stayed in range;
  // otherwise the generic path redoes the stage from the variables as they
  // were before it.
  for (;;) {
    model::Arith a;
    const bool play_on = may_play_on(a, s);
    if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
    if (!play_on) break;
    if (s.before_first_spin) {
      const bool still = stands_still(a, s);
      if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
      if (still) return NativeEnd::goal_missed;
      s.before_first_spin = false;
    }
    const model::Num booked = round_money(a.sub(s.balance, s.bet_amount));
    if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
    s.balance = booked;
    check_signals_now_and_then(clock++);
    if (!host || namespace_changed()) {
      found = lookup_name(module, Reached::Percentages);
      host = found.get();
    }
    result = spin_wheel_of(host);
    ++spins;
    // The wheel may have run any code: the namespace is checked after it.
    const int number = wheel_number(result.get());
    if (number < 0 || namespace_changed() || !book_return(s, number)) {
      return hand_over(args, s, spins, std::move(result), handover);
    }
  }
  model::Arith a;
  const bool reached = ge(s.balance, a.add(s.initial_balance, s.goal));
  if (!a.ok) return hand_over(args, s, spins, Ref(), handover);
  return reached ? NativeEnd::goal_reached : NativeEnd::goal_missed;
}

}  // namespace velmorin::sim
