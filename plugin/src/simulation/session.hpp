// simulation/ holds the simulator, the estimate and the base unit search,
// and the namespace watch that decides when a session may play natively. It
// may include frame/ and betting/, not live/.
//
// One simulated session of the strategy against the host's wheel: always
// "Red", always "Agressive", no colour switch, no table limit.
//
// Two ways to play it, with one result:
//  * the generic path, the reference: every model function reached by name in
//    the module namespace at each call, the runtime's own arithmetic and the
//    `round` fixed at initialisation;
//  * the native path, the same loop on plain ints and doubles (velmorin/model/number.hpp)
//    with the model's tables. It runs only while it cannot differ from the
//    generic one: the namespace unchanged since initialisation, that `round`
//    the runtime's own, and every argument and wheel number an exact int
//    (within +-2^53) or float. When one of these fails mid-session it hands
//    its variables over and the generic path goes on from that very point.
//
// Both ask the wheel the same way at every spin (`Percentages` by name, then
// its `spin_wheel` attribute), so the wheel sees the same calls in the same
// order either way.
#pragma once

#include "frame/reached.hpp"
#include "velmorin/model/number.hpp"
#include "velmorin/model/sim_tables.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace velmorin::sim {

struct Arguments {
  PyObject* base_unit;  // all borrowed from the call
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
};

// The session's variables as the native path holds them: plain ints and
// doubles.
struct NativeState {
  model::Num base_unit, initial_balance, initial_balance_1, balance, max_loss, goal, bet_amount;
  model::Num step = model::Num::of_int(1);
  model::Num partial_losses_step1 = model::Num::of_int(0);
  bool before_first_spin = true;
};

// The session's variables as runtime objects.
struct State {
  State() = default;
  // The native path's variables `s` after `spins` spins, `base_unit` the
  // argument it was made from.
  State(PyObject* base_unit, const NativeState& s, std::int64_t spins);

  PyObject* base_unit = nullptr;  // borrowed: the argument, used as passed
  Ref initial_balance, initial_balance_1, balance, max_loss, goal, step, partial_losses_step1, bet_amount;
  bool before_first_spin = true;
  std::int64_t spins = 0;  // 64 bits on every platform: a session has no spin limit
};

// Where the native path stopped: its variables, and the number of a spin whose
// return is still to be booked (null when it stopped at the loop test).
struct Handover {
  State state;
  Ref pending_result;
};

enum class NativeEnd { goal_reached, goal_missed, handed_over, not_eligible };

// The money of one step for the native path, made the first time a session
// needs it and kept for the rest of the session (or of the estimate): the
// stake, the loop test's bound with it, and what each class of winning
// number pays. Each is a pure function of the session's arguments, so this
// is the value the session would compute again. The amounts are doubles
// (the exact value for an int-typed amount) with their exact value in cents.
struct StepMoney {
  static constexpr unsigned kStakeBit = 1u << model::kStepOneReturns.size();
  struct Amount {
    double money;
    std::int64_t cents;
  };
  unsigned made = 0;  // bit k: pays[k]; kStakeBit: stake and needed; nothing else is read before it is made
  double needed;
  Amount stake;
  std::array<Amount, model::kStepOneReturns.size()> pays;  // each beside its cents: one line a spin
};

// What a session needs before its first spin, worked out once from its
// arguments (the same objects every time): their checks, the roundings, the
// first stake, the first loop test and whether the session can move at all,
// and the money of each step as sessions reach it. The estimate plays all its
// sessions from one plan; a single call of the simulator makes its own.
struct SessionPlan {
  enum class Kind { unprepared, not_eligible, finished, fast, plain };
  static constexpr int kSteps = 64;  // steps 1 to 63 have their money kept

  explicit SessionPlan(const Arguments& a) : args(a) {}

  Arguments args;
  Kind kind = Kind::unprepared;
  bool reached = false;  // finished: the answer
  // The native variables before the first spin.
  NativeState first;
  // fast: the same as doubles, and what the loop compares with.
  model::Num floor;            // initial_balance - max_loss
  double target = 0;    // initial_balance + goal
  bool balance_is_int_after_a_spin = false;
  std::int64_t balance_cents = 0;
  std::int64_t signal_clock = 0;  // spins since the plan was made: when to look at signals
  std::array<StepMoney, kSteps> steps;
};

// Works out `plan` from its arguments; nothing of the runtime is called.
void prepare(SessionPlan& plan);

// The generic path: the set-up before the loop, then the loop from the loop
// test (`result` null) or from the booking of the return of `result`, the
// wheel's number, which it keeps as the loop's variable would.
State start_generic(PyObject* module, const Arguments& args);
bool play_generic(PyObject* module, State& s, Ref result);

// The native path from the start. not_eligible: an argument is not an exact
// int or float in range, and nothing has been done. handed_over: `handover`
// holds where it stopped. `spins` counts the spins it played itself.
NativeEnd play_native(PyObject* module, SessionPlan& plan, std::optional<Handover>& handover, std::int64_t& spins);

// Sessions of a prepared plan of the fast kind, one after another for as
// long as the native path may start, at most `at_most`, each to its end
// (by the generic path when it hands over): how many were played, those that
// reached the goal added to `reached`.
long play_native_sessions(PyObject* module, SessionPlan& plan, long at_most, long& reached);

// Whether the native path may start: namespace unchanged, `round` the
// runtime's own.
bool native_allowed();
// Whether the `round` fixed at initialisation is the runtime's own built-in.
bool round_is_the_runtimes();

// Which path played a session, and how many spins the native one played.
struct PathReport {
  enum class Path { native, handed_over, generic };
  Path path = Path::generic;
  std::int64_t native_spins = 0;
};

// The whole session, by whichever path applies; true when the goal was
// reached. `report`, when given, says how it was played.
bool simulate(PyObject* module, const Arguments& args, PathReport* report = nullptr);
// The same with a plan made for these arguments, which it prepares if need be.
bool simulate(PyObject* module, SessionPlan& plan, PathReport* report = nullptr);

// The one spin of the wheel: Percentages.spin_wheel(), both looked up now.
Ref spin_wheel(PyObject* module);
// host.spin_wheel(), the attribute looked up now.
Ref spin_wheel_of(PyObject* host);
// spin_wheel(): the call a C caller of the runtime makes with no arguments,
// by vectorcall when the callable has it, else its tp_call with the empty
// tuple, with no tuple made for the call.
inline Ref call_wheel(PyObject* spin_wheel) {
  Ref held = Ref::newref(spin_wheel);  // the call may drop the last other reference
  if (PyType_HasFeature(Py_TYPE(spin_wheel), Py_TPFLAGS_HAVE_VECTORCALL)) {
    return require(PyObject_Vectorcall(spin_wheel, nullptr, 0, nullptr));
  }
  static PyObject* const no_args = PyTuple_New(0);  // the runtime's own empty tuple, kept
  if (!no_args) return require(PyObject_Vectorcall(spin_wheel, nullptr, 0, nullptr));
  return require(PyObject_Call(spin_wheel, no_args, nullptr));
}

// Lets a pending signal raise, on every 1024th spin. A session with a wheel
// written in C runs no bytecode between spins, so a pending Ctrl-C is looked
// at here.
inline void check_signals_now_and_then(std::int64_t spins) {
  if (spins % 1024 == 0) require_status(PyErr_CheckSignals());
}

}  // namespace velmorin::sim

namespace velmorin {

// Sessions as calls of Velmorin_Simulator with `plan`'s arguments play them,
// one after another for as long as the namespace holds what initialisation
// published (so the module's own simulator), at most `at_most`: how many were
// played, those that reached the goal added to `reached`; -1 when one failed,
// with the simulator's traceback entry added to the exception.
long play_simulator_sessions(PyObject* module, sim::SessionPlan& plan, long at_most, long& reached) noexcept;

}  // namespace velmorin
