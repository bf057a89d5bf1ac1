#include "namespace_watch.hpp"

#include "names.hpp"

#include <array>

namespace velmorin {
namespace {

int g_watcher = -1;

// Every namespace entry a simulated session reaches by name: the host's
// wheel module, the simulator itself (the estimate calls it) and the betting
// functions, which reach only one another. They are all present from
// initialisation on, so the lookup never falls through to the built-ins.
std::array<PyObject*, 18> reached_names() noexcept {
  return {str::Percentages, str::Velmorin_Simulator, str::get_color, str::switch_color, str::get_dozen,
          str::get_column, str::bet_amount_on_color, str::bet_amount_on_dozen, str::bet_amount_on_column,
          str::bet_amount_on_double_street, str::bet_amount_per_step, str::profit_on_color,
          str::profit_on_dozen, str::profit_on_column, str::profit_on_double_street,
          str::profit_brut_on_step, str::profit_net_on_step, str::calculate_step};
}

// Whether an event on entry `key` may change what a session finds. A key
// that is not an exact str could compare equal to one of the names, so it
// counts as one; two exact strs compare without running any code.
bool may_be_reached(PyObject* key) noexcept {
  if (!key || !PyUnicode_CheckExact(key)) return true;
  for (PyObject* name : reached_names()) {
    if (!name || key == name || PyUnicode_Compare(key, name) == 0) return true;
  }
  return false;
}

// Runs inside the dict operation itself, before it completes: it only notes
// the event and never fails. An entry added, replaced (even by itself) or
// removed counts when a session may reach it; clearing, cloning into, or
// freeing the dict always counts.
int on_namespace_event(PyDict_WatchEvent event, PyObject*, PyObject* key, PyObject*) noexcept {
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED:
      if (may_be_reached(key)) watch_detail::g_namespace_changed = true;
      break;
    default:
      watch_detail::g_namespace_changed = true;
      break;
  }
  return 0;
}

}  // namespace

void watch_namespace(PyObject* module) noexcept {
  PyObject* pending = PyErr_GetRaisedException();  // none expected; kept intact
  if (g_watcher < 0) g_watcher = PyDict_AddWatcher(on_namespace_event);
  const bool watching = g_watcher >= 0 && PyDict_Watch(g_watcher, PyModule_GetDict(module)) == 0;
  if (!watching) PyErr_Clear();
  watch_detail::g_namespace_changed = !watching;
  PyErr_SetRaisedException(pending);
}

}  // namespace velmorin
