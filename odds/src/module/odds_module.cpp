// The _velmorin_odds module: solve(...) and trace(...), and the exception
// for a solve past its state budget.
#include "module/arguments.hpp"
#include "solver/solve.hpp"
#include "core/binder.hpp"
#include "core/entry.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace velmorin::odds {
namespace {

// Gives Python two functions over the solver, one that solves a whole session and one that replays
// a given run of winning numbers, and turns C++ exceptions into Python ones. Both take their
// arguments through parse_request and build Rules from the settings. A solve then runs with the
// GIL released, checks the proven error bound, and only then builds its result dict. The exception
// for an exceeded budget lives in per-module state, so it must be created when the module is
// executed, before a solve can raise it.
struct ModuleState {
  PyObject* budget_exceeded;  // StateBudgetExceeded
};

ModuleState& state_of(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

const char* outcome_name(Outcome o) {
  // Indexed by the enum's value, so the order here must match Outcome's declaration.
  static const char* const names[kOutcomes] = {"yes", "no", "Won", "Lost", "Tied", "Table Limit"};
  return names[static_cast<int>(o)];
}

// PyDict_SetItemString takes its own reference, so the one held by `value` is dropped on return,
// also when the insertion fails and this throws.
void set_item(PyObject* dict, const char* key, Ref value) {
  require_status(PyDict_SetItemString(dict, key, value.get()));
}
Ref as_float(double d) { return require(PyFloat_FromDouble(d)); }
Ref as_int(std::size_t n) { return require(PyLong_FromSize_t(n)); }

// Ctrl-C and the caller's progress callback, at most ten times a second.
class Progress {
 public:
  explicit Progress(PyObject* callback) : callback_(callback) {}
  // Must run with the GIL held. Signals are checked on each tick, even without a callback, and a
  // pending KeyboardInterrupt leaves here as a C++ exception, which is what stops the solve.
  void tick(std::size_t states) {
    require_status(PyErr_CheckSignals());
    const auto now = std::chrono::steady_clock::now();
    if (callback_ && now - last_ >= std::chrono::milliseconds(100)) {
      last_ = now;
      report(states, false);
    }
  }
  // Not throttled, so the closing call with done=True goes out however recent the last tick was.
  // The callback's return value is dropped, but an exception it raises ends the solve.
  void report(std::size_t states, bool done) {
    if (!callback_) return;
    Ref n = as_int(states);
    Ref result = require(PyObject_CallFunctionObjArgs(callback_, n.get(), done ? Py_True : Py_False, nullptr));
  }

 private:
  // Borrowed: the caller's arguments keep it alive for the length of the call.
  PyObject* callback_;
  // Starts at construction, not at zero, so a solve shorter than 100 ms makes no progress call
  // except the final one.
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The GIL let go while the solver's threads work (they touch no Python),
// and taken back only for what needs it: signals and progress.
class WithoutGil {
 public:
  WithoutGil() noexcept : saved_(PyEval_SaveThread()) {}
  ~WithoutGil() { PyEval_RestoreThread(saved_); }
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

  // Runs `body` with the GIL held; an error it sets stays set.
  template <class Body>
  void with_gil(Body&& body) {
    // saved_ is the thread state of the thread that built this object, so with_gil must be called
    // from that same thread.
    PyEval_RestoreThread(saved_);
    try {
      body();
    } catch (...) {
      // The GIL is let go again even when the body throws, because the destructor will restore it
      // while the exception unwinds. The Python error lives in the thread state and so survives
      // the release.
      saved_ = PyEval_SaveThread();
      throw;
    }
    saved_ = PyEval_SaveThread();
  }

 private:
  PyThreadState* saved_;
};

Ref outcomes_of(const Settings& settings, const SessionOdds& odds) {
  Ref out = require(PyDict_New());
  const bool live = settings.rules == RuleSet::live;
  const Outcome first = live ? Outcome::won : Outcome::yes;
  const Outcome last = live ? Outcome::table_limit : Outcome::no;
  // Relies on the enum keeping each rule set's outcomes next to each other: the simulator's dict
  // gets "yes" and "no", the live one "Won", "Lost", "Tied" and "Table Limit". An outcome with
  // probability 0 still gets its key.
  for (int o = static_cast<int>(first); o <= static_cast<int>(last); ++o) {
    set_item(out.get(), outcome_name(static_cast<Outcome>(o)), as_float(odds.outcome[static_cast<std::size_t>(o)]));
  }
  return out;
}

Ref result_of(const Request& request, const Rules& rules, const SessionOdds& odds) {
  Ref out = require(PyDict_New());
  const bool live = request.settings.rules == RuleSet::live;
  set_item(out.get(), "rules", require(PyUnicode_FromString(live ? "live" : "simulator")));
  set_item(out.get(), "outcomes", outcomes_of(request.settings, odds));
  Ref items = require(PyList_New(static_cast<Py_ssize_t>(odds.distribution.size())));
  for (std::size_t i = 0; i < odds.distribution.size(); ++i) {
    const auto [balance, p] = odds.distribution[i];
    Ref pair = require(Py_BuildValue("(dd)", balance, p));
    // PyList_SET_ITEM takes over the reference, hence release(). Slots not yet filled are null,
    // which the list's own clean-up tolerates if building a later pair throws.
    PyList_SET_ITEM(items.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  const double profit = odds.expected_profit;
  set_item(out.get(), "expected_spins", as_float(odds.expected_spins));
  set_item(out.get(), "expected_final_balance", as_float(odds.expected_final_balance));
  set_item(out.get(), "expected_profit", as_float(profit));
  // A session that is over before its first spin has 0 expected spins; it reports 0.0 here instead
  // of dividing by zero.
  set_item(out.get(), "expected_profit_per_spin", as_float(odds.expected_spins > 0.0 ? profit / odds.expected_spins : 0.0));
  set_item(out.get(), "distribution", std::move(items));
  set_item(out.get(), "states", as_int(odds.states));
  set_item(out.get(), "error_bound", as_float(odds.error_bound()));
  // Details of the computation, for the benchmark and the curious.
  set_item(out.get(), "playing_states", as_int(odds.playing_states));
  set_item(out.get(), "stretches", as_int(odds.stretches));
  set_item(out.get(), "largest_stretch", as_int(odds.largest_stretch));
  set_item(out.get(), "sweeps", as_int(odds.sweeps));
  set_item(out.get(), "colour_in_state", require(PyBool_FromLong(rules.colour_kept())));
  return out;
}

// The most mass the sweeps may drop from a stretch, per unit of mass that
// entered it: with a session passing through some tens of stretches on
// average, and rounding, the bound stays near 1e-11, far below 1e-9.
constexpr double kTolerance = 1e-12;
// What the result promises of each probability.
constexpr double kPromisedBound = 1e-9;

// The runtime's own formatting knows no %g: the numbers are written first.
std::string short_float(double d) {
  // Three significant digits: 1e-9 comes out as "1e-09". The text is allocated by the runtime and
  // must go back through PyMem_Free, so it is copied first.
  char* text = PyOS_double_to_string(d, 'g', 3, 0, nullptr);
  if (!text) throw PyErrOccurred{};
  std::string out(text);
  PyMem_Free(text);
  return out;
}

[[noreturn]] void refuse_bound(double bound) {
  const std::string message = "the solve could prove its probabilities only to within " + short_float(bound) +
                              ", not " + short_float(kPromisedBound);
  raise(PyExc_ArithmeticError, message.c_str());
}

constexpr char kSolveDoc[] =
    "One session solved exactly; see velmorin_odds.solve, which is this without the reference switches "
    "keep_colour and reuse_spins (the tests' checks of the solver's shortcuts).";
constexpr char kTraceDoc[] = "The solver's states along one sequence of winning numbers; see velmorin_odds.trace.";

Ref solve_impl(PyObject* module, const std::array<PyObject*, kSolve.count>& a) {
  const Request request = parse_request(Bound(kSolve, a.data()));
  Progress progress(request.progress);
  try {
    const Rules rules(request.settings);
    SessionOdds odds;
    {
      // The inner scope ends before anything below touches Python. If solve_session throws,
      // unwinding takes the GIL back before a handler runs, so the handlers can set Python errors.
      WithoutGil released;
      const Tick tick = [&](std::size_t states) { released.with_gil([&] { progress.tick(states); }); };
      odds = solve_session(rules, request.budget, kTolerance, request.threads, tick, request.reuse_spins);
    }
    // Written as a negated <= so that a NaN bound is refused too; a plain > would let it through.
    if (!(odds.error_bound() <= kPromisedBound)) refuse_bound(odds.error_bound());
    progress.report(odds.states, true);
    return result_of(request, rules, odds);
  } catch (const BudgetExceeded& e) {
    // A non-zero `held` means that memory ran out, not the count of states, and the message then
    // gives both. The shift by 20 turns bytes into MB: 1073741824 becomes 1024.
    if (e.held) {
      PyErr_Format(state_of(module).budget_exceeded,
                   "the solve's tables reached %zu MB at %zu states, more than its budget of %zu states allows "
                   "(max_states; %zu MB and %zu bytes a state); a larger base unit, smaller limits or fewer threads "
                   "need less",
                   e.held >> 20, e.reached, e.budget, kFixedBytes >> 20, kBytesPerState);
    } else {
      PyErr_Format(state_of(module).budget_exceeded,
                   "the solve reached %zu states, more than its budget of %zu states (max_states); "
                   "a larger base unit or smaller limits need fewer",
                   e.reached, e.budget);
    }
  } catch (const AmountOutOfRange&) {
    PyErr_SetString(PyExc_ValueError, "the amounts are too large for the session to be followed exactly");
  } catch (const NoThread& e) {
    PyErr_Format(PyExc_RuntimeError, "the solve could not start a thread to work on: %s", e.what());
  } catch (const EndlessSession&) {
    PyErr_SetString(PyExc_ValueError, "with these settings some sessions never end: no spin can move their balance");
  }
  // Reached only from a handler above, each of which has set a Python error; the success path has
  // already returned.
  throw PyErrOccurred{};
}

Ref state_dict(const Rules& rules, const State& s, const Settings& settings) {
  Ref d = require(PyDict_New());
  const Num balance = Rules::balance_of(s), high = Rules::high_of(s);
  // Keeps the amount's type: an int amount becomes a Python int and a float one a float, so 100
  // and 100.0 stay distinct in the trace.
  auto number = [](Num n) { return require(n.is_int ? PyLong_FromLongLong(n.i) : PyFloat_FromDouble(n.d)); };
  set_item(d.get(), "balance", number(balance));
  // The value under this key is the state's highest balance, not the balance the session began
  // with.
  set_item(d.get(), "initial_balance_1", number(high));
  set_item(d.get(), "step", require(PyLong_FromLong(s.step)));
  set_item(d.get(), "partial_losses_step1", require(PyLong_FromLong(s.partial)));
  if (settings.rules == RuleSet::live) {
    set_item(d.get(), "color", require(PyUnicode_FromString(rules.colour(s) == model::Colour::black ? "Black" : "Red")));
    set_item(d.get(), "cons_losses", require(PyLong_FromLong(s.count)));
  }
  return d;
}

// The solver's own states along one sequence of winning numbers.
Ref trace_impl(PyObject*, const std::array<PyObject*, kTrace.count>& a) {
  Request request = parse_request(Bound(kTrace, a.data()));
  // parse_request does not read `numbers`, so it is taken straight from the bound arguments.
  PyObject* numbers = a[core::param_index(kTrace, "numbers")];
  request.settings.keep_colour = true;  // follow the colour actually played
  try {
    const Rules rules(request.settings);
    Ref seq = require(PySequence_Fast(numbers, "numbers must be a sequence of winning numbers"));
    Ref states = require(PyList_New(0));
    State s = rules.start();
    Outcome outcome;
    // The opening state may already be an ending; the loop is then skipped and the trace holds one
    // state and 0 spins. `outcome` is read only once ends() has returned true.
    bool ended = rules.ends(s, outcome);
    require_status(PyList_Append(states.get(), state_dict(rules, s, request.settings).get()));
    Py_ssize_t used = 0;
    // Numbers after the one that ends the session are neither followed nor checked.
    for (; !ended && used < PySequence_Fast_GET_SIZE(seq.get()); ++used) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), used);
      // A bool or a non-int becomes -1 and fails the range test below. An int too big for a long
      // also gives -1, but with an OverflowError set, which is passed on instead of the
      // ValueError.
      const long n = PyBool_Check(item) || !PyLong_Check(item) ? -1 : PyLong_AsLong(item);
      if (n < 0 || n > 36) {
        if (PyErr_Occurred()) throw PyErrOccurred{};
        raise(PyExc_ValueError, "numbers must be ints from 0 to 36");
      }
      s = rules.after(s, rules.class_of(s, static_cast<int>(n)));
      ended = rules.ends(s, outcome);
      // The list is always one longer than the spins followed: three numbers without an ending
      // give four states and "spins" 3.
      require_status(PyList_Append(states.get(), state_dict(rules, s, request.settings).get()));
    }
    Ref out = require(PyDict_New());
    set_item(out.get(), "states", std::move(states));
    set_item(out.get(), "spins", require(PyLong_FromSsize_t(used)));
    // None tells the caller that the numbers ran out while the session was still going.
    set_item(out.get(), "outcome", ended ? require(PyUnicode_FromString(outcome_name(outcome))) : Ref::newref(Py_None));
    return out;
  } catch (const AmountOutOfRange&) {
    PyErr_SetString(PyExc_ValueError, "the amounts are too large for the session to be followed exactly");
  }
  throw PyErrOccurred{};
}

Ref default_budget_impl(PyObject*) { return as_int(default_budget()); }
Ref default_threads_impl(PyObject*) { return as_int(default_threads()); }

VELMORIN_CORE_ENTRY_KW("_velmorin_odds", solve, kSolve)
VELMORIN_CORE_ENTRY_KW("_velmorin_odds", trace, kTrace)
VELMORIN_CORE_ENTRY_NOARGS("_velmorin_odds", default_budget)
VELMORIN_CORE_ENTRY_NOARGS("_velmorin_odds", default_threads)

PyMethodDef g_functions[] = {
    {"solve", core::as_cfunction(py_solve), METH_FASTCALL | METH_KEYWORDS, core::signature_doc<kSolve, kSolveDoc>.data()},
    {"trace", core::as_cfunction(py_trace), METH_FASTCALL | METH_KEYWORDS, core::signature_doc<kTrace, kTraceDoc>.data()},
    {"default_budget", py_default_budget, METH_NOARGS, "The default state budget."},
    {"default_threads", py_default_threads, METH_NOARGS, "The threads a solve uses unless told."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  const bool ok = core::ran_without_throwing("_velmorin_odds", [&] {
    ModuleState& st = state_of(module);
    // Derived from MemoryError, so a caller's `except MemoryError` catches it as well. The module
    // state owns this reference; PyModule_AddObjectRef below adds one of its own for the module's
    // attribute.
    st.budget_exceeded = require(PyErr_NewExceptionWithDoc("velmorin_odds.StateBudgetExceeded",
                                                           "A solve found more states, or held more memory, than "
                                                           "its budget allows.",
                                                           PyExc_MemoryError, nullptr))
                             .release();
    require_status(PyModule_AddObjectRef(module, "StateBudgetExceeded", st.budget_exceeded));
  });
  return ok ? 0 : -1;
}

// Shows the collector the reference held in module state, which it could not find otherwise.
// Py_VISIT skips null, so this also holds if the exception was never created.
int traverse_module(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module).budget_exceeded);
  return 0;
}
// Py_CLEAR nulls the pointer, so the second call, from free_module, does nothing.
int clear_module(PyObject* module) {
  Py_CLEAR(state_of(module).budget_exceeded);
  return 0;
}
void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

// A GIL per interpreter can be declared because the exception object sits in each module's own
// state and not in a static shared between interpreters.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_velmorin_odds", "Exact odds of one Velmorin session (see velmorin_odds).",
    sizeof(ModuleState), g_functions, g_slots, traverse_module, clear_module, free_module,
};

}  // namespace
}  // namespace velmorin::odds

// Multi-phase initialisation: only the definition is returned, and the import system then creates
// the module and runs exec_module on it.
PyMODINIT_FUNC PyInit__velmorin_odds() { return PyModuleDef_Init(&velmorin::odds::g_module); }
