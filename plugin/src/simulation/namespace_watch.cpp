#include "simulation/namespace_watch.hpp"

#include "frame/names.hpp"

#include <array>

namespace velmorin {
namespace {

using watch_detail::g_state;
using watch_detail::Namespace;

constexpr std::size_t kReached = 18;
constexpr std::size_t kFirstBettingFunction = 2;  // after the wheel module and the simulator

int g_watcher = -1;
PyObject* g_dict = nullptr;                   // strong: the namespace watched
std::array<PyObject*, kReached> g_published{};  // strong: identity is compared with them

// Every namespace entry a simulated session reaches by name: the host's
// wheel module, the simulator itself (the estimate calls it) and the betting
// functions, which reach only one another. They are all present from
// initialisation on, so the lookup never falls through to the built-ins.
std::array<PyObject*, kReached> reached_names() noexcept {
  return {str::Percentages, str::Velmorin_Simulator, str::get_color, str::switch_color, str::get_dozen,
          str::get_column, str::bet_amount_on_color, str::bet_amount_on_dozen, str::bet_amount_on_column,
          str::bet_amount_on_double_street, str::bet_amount_per_step, str::profit_on_color,
          str::profit_on_dozen, str::profit_on_column, str::profit_on_double_street,
          str::profit_brut_on_step, str::profit_net_on_step, str::calculate_step};
}

// Whether an event on entry `key`, an exact str, may change what a session
// finds; two exact strs compare without running any code.
bool is_reached(PyObject* key) noexcept {
  for (PyObject* name : reached_names()) {
    if (!name || key == name || PyUnicode_Compare(key, name) == 0) return true;
  }
  return false;
}

void mark(Namespace state) noexcept {
  if (g_state != Namespace::lost) g_state = state;
}

// Runs inside the dict operation itself, before it completes: it only notes
// the event and never fails. A key that is not an exact str could compare
// equal to a name, and would make the later comparison run its code: lost.
// CPython sends no event when an entry is set to the object it holds.
int on_namespace_event(PyDict_WatchEvent event, PyObject*, PyObject* key, PyObject*) noexcept {
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED:
      if (!key || !PyUnicode_CheckExact(key)) mark(Namespace::lost);
      else if (is_reached(key)) mark(Namespace::changed);
      break;
    case PyDict_EVENT_CLEARED:
      mark(Namespace::changed);  // empty: what comes back is seen entry by entry
      break;
    default:  // cloned into (keys of any kind at once), freed
      mark(Namespace::lost);
      break;
  }
  return 0;
}

void forget_published() noexcept {
  for (PyObject*& object : g_published) Py_CLEAR(object);
  Py_CLEAR(g_dict);
}

// Records the objects the reached names hold; false if one is missing.
bool record_published(PyObject* dict) noexcept {
  g_dict = Py_NewRef(dict);
  const auto names = reached_names();
  for (std::size_t k = 0; k < kReached; ++k) {
    PyObject* found = names[k] ? PyDict_GetItemWithError(dict, names[k]) : nullptr;
    if (!found) return false;
    g_published[k] = Py_NewRef(found);
  }
  return true;
}

}  // namespace

void watch_namespace(PyObject* module) noexcept {
  PendingError pending;  // none expected; kept intact
  forget_published();
  g_state = Namespace::lost;
  PyObject* dict = PyModule_GetDict(module);
  if (g_watcher < 0) g_watcher = PyDict_AddWatcher(on_namespace_event);
  if (g_watcher >= 0 && record_published(dict) && PyDict_Watch(g_watcher, dict) == 0) g_state = Namespace::as_published;
  PyErr_Clear();
}

PyObject* published_wheel_module(PyObject* module) noexcept {
  static_assert(kReached > 0);  // reached_names() starts with Percentages
  if (namespace_changed() || !g_dict || PyModule_GetDict(module) != g_dict) return nullptr;
  return g_published[0];
}

namespace {

// Whether the reached names from `first` on hold the published objects.
// While every key is an exact str (the state is not lost) these lookups run
// no code and find what a lookup by name would find; otherwise a key's __eq__
// may run, and an error it raises counts as a difference (the session's own
// lookup by name raises it again).
bool entries_as_published(std::size_t first) noexcept {
  const auto names = reached_names();
  for (std::size_t k = first; k < kReached; ++k) {
    if (!g_published[k]) return false;  // never recorded
    PyObject* now = PyDict_GetItemWithError(g_dict, names[k]);
    if (now != g_published[k]) {
      if (!now) PyErr_Clear();
      return false;
    }
  }
  return true;
}

}  // namespace

bool namespace_as_published() noexcept {
  if (g_state != Namespace::changed) return g_state == Namespace::as_published;
  if (!entries_as_published(0)) return false;
  g_state = Namespace::as_published;
  return true;
}

bool betting_functions_as_published(PyObject* module) noexcept {
  if (!g_dict || PyModule_GetDict(module) != g_dict) return false;
  if (g_state == Namespace::as_published) return true;
  return entries_as_published(kFirstBettingFunction);
}

}  // namespace velmorin
