// The live run: the state record of one Velmorin_Strategy call and the four
// stages that work on it (start-up, spin loop, bet placement, session end).
// live/ may include frame/ and betting/; nothing below includes it.
//
// Everything the run touches outside its own record is reached by name at the
// moment of use: `Tavrinox`, `time`, `os`, `datetime`, `pyautogui`,
// `Live_Graph` and the betting functions through the module namespace, and a
// host function as an attribute of its module at every call. Nothing is
// cached between calls, so replacing a namespace entry or a host attribute
// changes what the next call reaches.
#pragma once

#include "frame/frame.hpp"

#include <array>

namespace velmorin::live {

// The state of one live run. It lives on the stack of the call and owns its
// values; nothing of it outlives the call.
struct LiveSession {
  explicit LiveSession(PyObject* velmorin) : module(velmorin) {}

  PyObject* module;  // borrowed: the Velmorin module, for name lookups

  // Passed through to the host, never interpreted.
  Ref casino, table, currency, version;
  Ref base_unit;                          // as passed, not rounded
  Ref initial_balance, goal, max_loss;    // rounded to 2 decimals at start-up
  Ref to_addr;
  Ref live_stats;                         // the caller's liveStats, tested for truth at every use

  Ref color, mode, switch_cons_losses;    // from the settings or the caller
  Ref start;                              // time.time() at start-up
  Ref screen_width, screen_height;

  Ref high;                               // highest balance so far
  Ref balance;
  Ref cons_losses, partial_losses_step1, step, spin;
  Ref spins, balances;                    // the balance history, as lists

  Ref max_bets;                           // the table's limits, as the host gives them
  Ref colour_limit;                       // max_bets[6]: the largest stake on a colour
  Ref bet_amount;                         // total stake of the current step
  bool mute_called = false;
  bool message_told = false;
  Ref live_graph;                         // only when liveStats is truthy
  Ref result;                             // last winning number, then the outcome

  Ref total_time, end, current_date, formatted_date;

  // The last chip combination of each bet group: colour, dozen, column,
  // double streets.
  Ref colour_chips, dozen_chips, column_chips, street_chips;

  Ref click_pause;                        // the float 0.01, made once per run
};

// Start-up, up to the first loop test; `number` is the settings selector.
void start_session(LiveSession& s, PyObject* number);
// Spin cycles until the loop test fails.
void play_spins(LiveSession& s);
// The five bets of one spin, laid through the host's chip and field clicks.
void place_spin_bets(LiveSession& s);
// Final point, outcome, storage, report and the graph's run.
void end_session(LiveSession& s);

// ---- helpers shared by the stages -----------------------------------------

// `module_name.attr`, both looked up now.
inline Ref module_attr(const LiveSession& s, PyObject* module_name, PyObject* attr) {
  Ref holder = lookup_name(s.module, module_name);
  return ops::getattr(holder.get(), attr);
}

// `module_name.fn(*args)`, e.g. Tavrinox.can_I_bet(casino, table).
template <class... Args>
Ref call_host(const LiveSession& s, PyObject* module_name, PyObject* fn, Args... args) {
  Ref callable = module_attr(s, module_name, fn);
  return ops::call(callable.get(), args...);
}

template <class... Args>
Ref tavrinox(const LiveSession& s, PyObject* fn, Args... args) {
  return call_host(s, str::Tavrinox, fn, args...);
}

// name(*args) for a function of the module (the betting model).
template <class... Args>
Ref call_model(const LiveSession& s, PyObject* fn, Args... args) {
  return call_name(s.module, fn, args...);
}

// round(x, 2) by the runtime: the `round` fixed at initialisation, called
// (not the simulator's native round2, which only stands in for it there).
inline Ref round_by_builtin(PyObject* x) { return ops::call(builtin::round, x, num::int_(2)); }

// round(units * base_unit, 2): a stake or return of the model in money.
inline Ref in_money(const LiveSession& s, PyObject* units) {
  Ref amount = ops::mul(units, s.base_unit.get());
  return round_by_builtin(amount.get());
}

// time.sleep(seconds)
inline void sleep(const LiveSession& s, PyObject* seconds) { call_host(s, str::time, str::sleep, seconds); }

// `if liveStats:` (the caller's argument), asked anew at every place the run
// tests it.
inline bool graph_wanted(const LiveSession& s) { return ops::truth(s.live_stats.get()); }

// The graph object for a graph call; a run whose liveStats turned truthy
// after start-up has none, which fails as an unbound name would.
PyObject* graph(const LiveSession& s);

// live_graph.update_graph("Velmorin", spins, balances, stake), then
// live_graph.keep_alive(): every point the graph is shown.
inline void show_on_graph(const LiveSession& s, PyObject* spins, PyObject* balances, PyObject* stake) {
  ops::call_method(graph(s), str::update_graph, str::Velmorin, spins, balances, stake);
  ops::call_method(graph(s), str::keep_alive);
}

// The interpreter's pending signals (Ctrl-C) are raised here, as the
// interpreter does between the bytecodes of a Python loop; the run's waits
// call only host functions, which need not check them.
inline void check_signals() { require_status(PyErr_CheckSignals()); }


}  // namespace velmorin::live
