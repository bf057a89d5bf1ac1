// The generic path of a simulated session: runtime objects and operations
// throughout, every model function reached by name at the moment of its call.
#include "velmorin/model/round2.hpp"
#include "velmorin/model/sim_tables.hpp"
#include "frame/namespace_watch.hpp"
#include "simulation/session.hpp"

namespace velmorin::sim {
namespace {

// round(x, 2), through the round fixed at initialisation. When that is the
// runtime's own, an exact int comes back as it is (int.__round__) and an
// exact float is rounded by round2, which gives the runtime's double bit for
// bit; everything else is asked of it.
Ref round_money(PyObject* x) {
  if (round_is_the_runtimes()) {
    if (PyFloat_CheckExact(x)) return require(PyFloat_FromDouble(model::round2(PyFloat_AS_DOUBLE(x))));
    if (PyLong_CheckExact(x)) return Ref::newref(x);
  }
  return ops::call(builtin::round, x, num::int_(2));
}

// round(bet_amount_per_step(step, "Agressive") * base_unit, 2)
Ref stake_in_money(PyObject* module, const State& s) {
  Ref units = call_name(module, Reached::bet_amount_per_step, s.step.get(), str::Agressive);
  Ref amount = ops::mul(units.get(), s.base_unit);
  return round_money(amount.get());
}

// balance >= (initial_balance - max_loss) + bet_amount, then
// balance < initial_balance + goal.
bool may_play_on(const State& s) {
  Ref floor = ops::sub(s.initial_balance.get(), s.max_loss.get());
  Ref needed = ops::add(floor.get(), s.bet_amount.get());
  if (!ops::ge(s.balance.get(), needed.get())) return false;
  Ref target = ops::add(s.initial_balance.get(), s.goal.get());
  return ops::lt(s.balance.get(), target.get());
}

bool goal_reached(const State& s) {
  Ref target = ops::add(s.initial_balance.get(), s.goal.get());
  return ops::ge(s.balance.get(), target.get());
}

// True when no spin can ever move the session. At step 1 with the balance
// at its high (as before the first spin), if every return the model can pay
// at step 1 leaves the balance after the spin equal to the balance before it,
// the new-high test restarts step 1 and the next spin finds the session as
// the last one did: the loop would never end, and the goal is never reached.
// A base unit of 0, or one so small that the first stake and every return
// round to 0 money, is such a session; so is a balance so large that they
// vanish in it. The returns are the model's only while every betting function
// in the namespace is the published one; with any other, nothing is known
// and the session plays.
bool stands_still(PyObject* module, const State& s) {
  if (!betting_functions_as_published(module)) return false;
  if (!ops::ge(s.balance.get(), s.initial_balance_1.get())) return false;
  Ref after_stake = ops::sub(s.balance.get(), s.bet_amount.get());
  Ref booked = round_money(after_stake.get());
  for (int units : model::kStepOneReturns) {
    Ref amount = ops::mul(num::int_(units), s.base_unit);
    Ref money = round_money(amount.get());
    Ref after = ops::add(booked.get(), money.get());
    if (!ops::eq(after.get(), s.balance.get())) return false;
  }
  return true;
}

// The rest of a spin once its number is known: the return, the step, the
// next stake.
void book_return(PyObject* module, State& s, PyObject* result) {
  Ref gross = call_name(module, Reached::profit_brut_on_step, result, s.step.get(), str::Red, str::Agressive);
  Ref amount = ops::mul(gross.get(), s.base_unit);
  Ref money = round_money(amount.get());
  s.balance = ops::add(s.balance.get(), money.get());
  if (ops::ge(s.balance.get(), s.initial_balance_1.get())) {
    s.initial_balance_1 = s.balance;
    s.step = Ref::newref(num::int_(1));
    s.partial_losses_step1 = Ref::newref(num::int_(0));
  } else {
    Ref moved = call_name(module, Reached::calculate_step, s.partial_losses_step1.get(), result, s.step.get(), str::Red,
                          str::Agressive);
    auto [step, partial] = ops::unpack2(moved.get());
    s.step = std::move(step);
    s.partial_losses_step1 = std::move(partial);
  }
  s.bet_amount = stake_in_money(module, s);
}

// One spin; `result` is the loop's variable of the wheel's number: the one
// before is let go only once the next is there, as a local rebound would.
void play_spin(PyObject* module, State& s, Ref& result) {
  Ref after = ops::sub(s.balance.get(), s.bet_amount.get());
  s.balance = round_money(after.get());
  check_signals_now_and_then(s.spins++);
  result = spin_wheel(module);
  book_return(module, s, result.get());
}

// host.name. For a plain module the attribute is its namespace entry when it
// has one: the module type and its base are immutable and define no such
// name, so the full lookup would find the same entry; anything else takes
// the full lookup.
Ref host_attribute(PyObject* host, PyObject* name) {
  if (PyModule_CheckExact(host)) {
    PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(host), name);
    if (found) return Ref::newref(found);
    if (PyErr_Occurred()) throw PyErrOccurred{};
  }
  return ops::getattr(host, name);
}

}  // namespace

Ref spin_wheel_of(PyObject* host) {
  Ref spin = host_attribute(host, str::spin_wheel);
  return call_wheel(spin.get());
}

Ref spin_wheel(PyObject* module) {
  Ref host = lookup_name(module, Reached::Percentages);
  return spin_wheel_of(host.get());
}

State start_generic(PyObject* module, const Arguments& args) {
  State s;
  s.base_unit = args.base_unit;
  s.initial_balance = round_money(args.initial_balance);
  s.initial_balance_1 = s.initial_balance;
  s.balance = round_money(s.initial_balance.get());
  s.max_loss = round_money(args.max_loss);
  s.goal = round_money(args.goal);
  s.step = Ref::newref(num::int_(1));
  s.partial_losses_step1 = Ref::newref(num::int_(0));
  s.bet_amount = stake_in_money(module, s);
  return s;
}

bool play_generic(PyObject* module, State& s, Ref result) {
  if (result) book_return(module, s, result.get());
  while (may_play_on(s)) {
    if (s.before_first_spin) {
      if (stands_still(module, s)) return false;
      s.before_first_spin = false;
    }
    play_spin(module, s, result);
  }
  return goal_reached(s);
}

}  // namespace velmorin::sim
