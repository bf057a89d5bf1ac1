#include "namespace_watch.hpp"

namespace velmorin {
namespace {

int g_watcher = -1;

// Runs inside the dict operation itself, before it completes: it only notes
// the event and never fails.
int on_namespace_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
  watch_detail::g_namespace_changed = true;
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
