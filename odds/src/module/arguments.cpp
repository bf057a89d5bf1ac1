// Argument checks: every amount an int or a float, finite and in range; the
// rule set's choices spelled as the plug-in spells them.
#include "module/arguments.hpp"
#include "solver/chain.hpp"

#include <cmath>
#include <string>

namespace velmorin::odds {
namespace {

// Declared noreturn, like wrong_type, so a check such as amount can end in it without a return
// value of its own.
[[noreturn]] void fail(PyObject* type, const std::string& message) { raise(type, message.c_str()); }

[[noreturn]] void wrong_type(const char* name, const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "%s must be %s, not %.200s", name, expected, Py_TYPE(got)->tp_name);
  throw PyErrOccurred{};
}

// An int (not a bool) or a float, finite, as the runtime holds it.
Num amount(const char* name, PyObject* o) {
  if (PyBool_Check(o) || !(PyLong_Check(o) || PyFloat_Check(o))) wrong_type(name, "an int or a float", o);
  if (PyFloat_Check(o)) {
    const double d = PyFloat_AsDouble(o);
    if (!std::isfinite(d)) fail(PyExc_ValueError, std::string(name) + " must be finite");
    return Num::of_float(d);
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  if (overflow || !model::exact_int(v)) fail(PyExc_ValueError, std::string(name) + " is too large");
  return Num::of_int(v);
}

// An int (not a bool) from low to high, both ends included; a float is refused even when its value
// is whole, such as 3.0.
long long whole(const char* name, PyObject* o, long long low, long long high) {
  if (PyBool_Check(o) || !PyLong_Check(o)) wrong_type(name, "an int", o);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  if (overflow || v < low || v > high) {
    fail(PyExc_ValueError, std::string(name) + " must be from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return v;
}

// One of `choices` (null-terminated), exactly: compared as text, so that
// neither an embedded NUL nor a lone surrogate (which has no UTF-8) passes
// or fails unnamed.
int choice(const char* name, PyObject* o, const char* const* choices) {
  if (!PyUnicode_Check(o)) wrong_type(name, "a str", o);
  std::string allowed;
  // Returns the index of the match, which callers compare with 0 or 1, so the order of a choices
  // table matters. The names passed over build the error text as they go: 'Red' or 'Black'.
  for (int i = 0; choices[i]; ++i) {
    if (PyUnicode_CompareWithASCIIString(o, choices[i]) == 0) return i;
    allowed += std::string(i ? " or '" : "'") + choices[i] + "'";
  }
  PyErr_Format(PyExc_ValueError, "%s must be %s, not %R", name, allowed.c_str(), o);
  throw PyErrOccurred{};
}

// 37 probabilities, each finite and not negative, adding up to 1 (within
// 1e-9); they are scaled to add up to 1 as closely as doubles can.
std::array<double, 37> wheel_of(PyObject* o) {
  std::array<double, 37> out{};
  if (o == Py_None) {
    out.fill(1.0 / 37.0);
    return out;
  }
  // A list or tuple comes back as itself, another iterable as a new list. `items` keeps it alive
  // while the loop uses borrowed references to its elements.
  Ref items = require(PySequence_Fast(o, "wheel must be None or a sequence of 37 probabilities"));
  if (PySequence_Fast_GET_SIZE(items.get()) != 37) {
    fail(PyExc_ValueError, "wheel must hold 37 probabilities, one per number 0 to 36");
  }
  double total = 0.0;
  for (Py_ssize_t n = 0; n < 37; ++n) {
    PyObject* item = PySequence_Fast_GET_ITEM(items.get(), n);
    const Num p = amount("wheel's probability", item);
    const double d = p.as_double();
    if (d < 0.0) fail(PyExc_ValueError, "wheel's probabilities must not be negative");
    out[static_cast<std::size_t>(n)] = d;
    total += d;
  }
  // Written as a negated <= so that a total that overflowed to infinity, or a nan, fails too. Past
  // this test the total is close to 1, so the division below cannot be by zero.
  if (!(std::fabs(total - 1.0) <= 1e-9)) fail(PyExc_ValueError, "wheel's probabilities must add up to 1");
  for (double& d : out) d /= total;
  return out;
}

// A truth test, as a flag argument takes it.
bool flag(PyObject* o, bool otherwise) { return o ? require_status(PyObject_IsTrue(o)) != 0 : otherwise; }

}  // namespace

std::size_t default_budget() { return (kDefaultTableBytes - kFixedBytes) / kBytesPerState; }

PyObject* Bound::operator[](ParamName name) const {
  for (std::size_t i = 0; i < signature_.count; ++i) {
    if (std::string_view(name.text) == signature_.params[i].name) return args_[i];
  }
  return nullptr;
}

Request parse_request(const Bound& given) {
  PyObject *rules = given["rules"], *mode = given["mode"], *swap_after = given["swap_after"], *color = given["color"];
  auto or_none = [](PyObject* o) { return o ? o : Py_None; };
  PyObject *table_max = or_none(given["table_max"]), *wheel = or_none(given["wheel"]);
  PyObject *max_states = or_none(given["max_states"]), *progress = or_none(given["progress"]);
  PyObject* threads = or_none(given["threads"]);
  const bool keep_colour = flag(given["keep_colour"], false), reuse_spins = flag(given["reuse_spins"], true);

  Request r;
  Settings& s = r.settings;
  static const char* const rule_sets[] = {"simulator", "live", nullptr};
  s.rules = rules ? (choice("rules", rules, rule_sets) == 0 ? RuleSet::simulator : RuleSet::live) : RuleSet::live;
  s.base_unit = amount("base_unit", given["base_unit"]);
  s.initial_balance = amount("balance", given["balance"]);
  s.goal = amount("goal", given["goal"]);
  s.max_loss = amount("max_loss", given["max_loss"]);
  if (!(s.base_unit.as_double() > 0.0)) fail(PyExc_ValueError, "base_unit must be above 0");
  for (const auto& [name, value] : {std::pair{"balance", s.initial_balance}, {"goal", s.goal}, {"max_loss", s.max_loss}}) {
    if (value.as_double() < 0.0) fail(PyExc_ValueError, std::string(name) + " must not be negative");
  }
  static const char* const modes[] = {"Agressive", "Conservative", nullptr};
  static const char* const colours[] = {"Red", "Black", nullptr};
  s.conservative = mode && choice("mode", mode, modes) == 1;
  s.swap_after = swap_after ? whole("swap_after", swap_after, 0, 65000) : 0;
  if (table_max != Py_None) {
    s.has_table_max = true;
    s.table_max = amount("table_max", table_max);
    if (s.table_max.as_double() < 0.0) fail(PyExc_ValueError, "table_max must not be negative");
  }
  s.colour = color && choice("color", color, colours) == 1 ? model::Colour::black : model::Colour::red;
  s.wheel = wheel_of(wheel);
  s.keep_colour = keep_colour;
  if (s.rules == RuleSet::simulator) {
    // The simulator plays "Red", "Agressive", never swaps and has no table
    // limit: a setting that says otherwise would be silently ignored.
    std::string ignored;
    auto note = [&](bool differs, const char* name) {
      if (differs) ignored += std::string(ignored.empty() ? "" : ", ") + name;
    };
    note(s.conservative, "mode");
    note(s.swap_after != 0, "swap_after");
    note(s.has_table_max, "table_max");
    note(s.colour != model::Colour::red, "color");
    if (!ignored.empty()) {
      fail(PyExc_ValueError, "the simulator's rules play Red, Agressive, with no colour swap and no table limit; "
                             "they cannot take " + ignored);
    }
  }
  // A state's number must leave the chain's two kind bits free.
  r.budget = max_states == Py_None ? default_budget()
                                   : static_cast<std::size_t>(whole("max_states", max_states, 1, kExit - 1));
  r.reuse_spins = reuse_spins;
  r.threads = threads == Py_None ? default_threads() : static_cast<unsigned>(whole("threads", threads, 1, kMostThreads));
  if (progress != Py_None) {
    if (!PyCallable_Check(progress)) wrong_type("progress", "None or a callable", progress);
    r.progress = progress;
  }
  return r;
}

}  // namespace velmorin::odds
