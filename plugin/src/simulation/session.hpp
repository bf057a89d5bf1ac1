// simulation/ holds the simulator, the estimate and the base unit search,
// and the namespace watch that decides when a session may play natively. It
// may include frame/ and model/, not live/.
//
// One simulated session of the strategy against the host's wheel: always
// "Red", always "Agressive", no colour switch, no table limit.
//
// Two ways to play it, with one result:
//  * the generic path, the reference: every model function reached by name in
//    the module namespace at each call, the runtime's own arithmetic and the
//    `round` fixed at initialisation;
//  * the native path, the same loop on plain ints and doubles (sim_number.hpp)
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

namespace velmorin::sim {

struct Arguments {
  PyObject* base_unit;  // all borrowed from the call
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
};

// The session's variables as runtime objects.
struct State {
  PyObject* base_unit = nullptr;  // borrowed: the argument, used as passed
  Ref initial_balance, initial_balance_1, balance, max_loss, goal, step, partial_losses_step1, bet_amount;
  bool before_first_spin = true;
  long spins = 0;
};

// Where the native path stopped: its variables, and the number of a spin whose
// return is still to be booked (null when it stopped at the loop test).
struct Handover {
  State state;
  Ref pending_result;
};

enum class NativeEnd { goal_reached, goal_missed, handed_over, not_eligible };

// The generic path: the set-up before the loop, then the loop from the loop
// test (pending_result null) or from the booking of a spin's return.
State start_generic(PyObject* module, const Arguments& args);
bool play_generic(PyObject* module, State& s, PyObject* pending_result);

// The native path from the start. not_eligible: an argument is not an exact
// int or float in range, and nothing has been done. `spins` counts the spins
// it played itself.
NativeEnd play_native(PyObject* module, const Arguments& args, Handover& handover, long& spins);

// Whether the native path may start: namespace unchanged, `round` the
// runtime's own.
bool native_allowed();
// Whether the `round` fixed at initialisation is the runtime's own built-in.
bool round_is_the_runtimes();

// Which path played a session, and how many spins the native one played.
struct PathReport {
  enum class Path { native, handed_over, generic };
  Path path = Path::generic;
  long native_spins = 0;
};

// The whole session, by whichever path applies; true when the goal was
// reached. `report`, when given, says how it was played.
bool simulate(PyObject* module, const Arguments& args, PathReport* report = nullptr);

// The one spin of the wheel: Percentages.spin_wheel(), both looked up now.
Ref spin_wheel(PyObject* module);
// host.spin_wheel(), the attribute looked up now.
Ref spin_wheel_of(PyObject* host);

// Lets a pending signal raise, on every 1024th spin. A session with a wheel
// written in C runs no bytecode between spins, so a pending Ctrl-C is looked
// at here.
inline void check_signals_now_and_then(long spins) {
  if (spins % 1024 == 0) require_status(PyErr_CheckSignals());
}

}  // namespace velmorin::sim
