#include "simulation/namespace_watch.hpp"

namespace velmorin {
namespace {

using State = NamespaceWatch::State;

constexpr std::size_t kWheel = index_of(Reached::Percentages);

// The names whose entries the native paths depend on: the wheel module, the
// betting functions and the estimate's simulator (reached.hpp). They
// are all present from initialisation on, so a lookup never falls through to
// the built-ins. The search's names and print are not among them: no native
// path rests on them.
constexpr bool is_watched(ReachedKind kind) {
  return kind == ReachedKind::wheel || kind == ReachedKind::session || kind == ReachedKind::estimate;
}

// Whether an event on entry `key`, an exact str, may change what a session
// finds; two exact strs compare without running any code.
bool is_reached(PyObject* key) noexcept {
  for (const ReachedEntry& entry : kReachedNames) {
    PyObject* name = *entry.name;
    if (!is_watched(entry.kind)) continue;
    if (key == name || PyUnicode_Compare(key, name) == 0) return true;
  }
  return false;
}

// Whether every key of `dict` is an exact str; looking runs no code.
bool keys_all_str(PyObject* dict) noexcept {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  while (PyDict_Next(dict, &pos, &key, nullptr)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

// Whether after `event` the dict may hold a key that is not an exact str: an
// entry of such a key, the dict cloned from one that has some, or the dict
// freed (nothing of it may be kept then either).
bool may_hold_other_keys(PyDict_WatchEvent event, PyObject* key) noexcept {
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED: return !PyUnicode_CheckExact(key);
    case PyDict_EVENT_CLEARED: return false;
    case PyDict_EVENT_CLONED: return !keys_all_str(key);  // `key` is the dict cloned from
    default: return true;
  }
}

void mark(State state) noexcept {
  if (g_watch.state != State::lost) g_watch.state = state;
}

// On the wheel module's namespace: any event that may touch `spin_wheel`
// forgets what was read of it.
void on_wheel_module_event(PyDict_WatchEvent event, PyObject* key) noexcept {
  const bool entry_event =
      event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED || event == PyDict_EVENT_DELETED;
  if (may_hold_other_keys(event, key)) g_watch.wheel_keys_all_str = false;
  if (!entry_event || !g_watch.wheel_keys_all_str || key == str::spin_wheel ||
      PyUnicode_Compare(key, str::spin_wheel) == 0) {
    g_watch.spin_wheel = nullptr;
  }
}

// On the namespace: the kept lookups are stale, and the native path learns
// whether a name a session reaches may have changed. A key that is not an
// exact str could compare equal to a name, and would make the later
// comparison run its code: lost.
void on_namespace_event(PyDict_WatchEvent event, PyObject* key) noexcept {
  ++g_kept_lookups.generation;
  const bool other_keys = may_hold_other_keys(event, key);
  if (other_keys) g_kept_lookups.keys_all_str = false;
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED:
      if (other_keys) mark(State::lost);
      else if (is_reached(key)) mark(State::changed);
      break;
    case PyDict_EVENT_CLEARED:
      mark(State::changed);  // empty: what comes back is seen entry by entry
      break;
    default:  // cloned into (keys of any kind at once), freed
      mark(State::lost);
      break;
  }
}

// Runs inside the dict operation itself, before it completes: it only notes
// the event and never fails. CPython sends no event when an entry is set to
// the object it holds.
int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) noexcept {
  if (dict == g_watch.wheel_dict) on_wheel_module_event(event, key);
  if (dict == g_watch.dict) on_namespace_event(event, key);
  return 0;
}

void forget_published() noexcept {
  g_watch.state = State::lost;
  g_kept_lookups.keys_all_str = false;
  ++g_kept_lookups.generation;
  g_watch.spin_wheel = nullptr;
  g_watch.wheel_keys_all_str = false;
  g_watch.wheel_module = nullptr;
  if (g_watch.wheel_dict && g_watch.wheel_dict != g_watch.dict) PyDict_Unwatch(g_watch.watcher, g_watch.wheel_dict);
  Py_CLEAR(g_watch.wheel_dict);
  for (PyObject*& object : g_watch.published) Py_CLEAR(object);
  if (g_watch.dict) PyDict_Unwatch(g_watch.watcher, g_watch.dict);
  g_kept_lookups.dict = nullptr;
  Py_CLEAR(g_watch.dict);
}

// Watches the namespace of the published wheel module, when it is a plain
// module, for its `spin_wheel` entry.
void watch_wheel_module() noexcept {
  PyObject* host = g_watch.published[kWheel];
  if (!PyModule_CheckExact(host)) return;
  PyObject* dict = PyModule_GetDict(host);
  if (dict == g_watch.dict) return;  // a namespace holding itself: nothing is remembered
  if (PyDict_Watch(g_watch.watcher, dict) == 0) {
    g_watch.wheel_dict = Py_NewRef(dict);
    g_watch.wheel_keys_all_str = keys_all_str(dict);
  }
}

// Records the objects the reached names hold; false if one is missing.
bool record_published(PyObject* dict) noexcept {
  for (std::size_t k = 0; k < kReachedCount; ++k) {
    if (!is_watched(kReachedNames[k].kind)) continue;
    PyObject* found = PyDict_GetItemWithError(dict, *kReachedNames[k].name);
    if (!found) return false;
    g_watch.published[k] = Py_NewRef(found);
  }
  return true;
}

}  // namespace

void watch_namespace(PyObject* module) noexcept {
  PendingError pending;  // none expected; kept intact
  forget_published();
  PyObject* dict = PyModule_GetDict(module);
  if (g_watch.watcher < 0) g_watch.watcher = PyDict_AddWatcher(on_dict_event);
  if (g_watch.watcher >= 0 && PyDict_Watch(g_watch.watcher, dict) == 0) {
    g_watch.dict = Py_NewRef(dict);
    g_kept_lookups.dict = dict;
    // A key that is not an exact str, already there (put there during the
    // import, say), could shadow a name without an event.
    g_kept_lookups.keys_all_str = keys_all_str(dict);
    if (g_kept_lookups.keys_all_str && record_published(dict)) {
      g_watch.wheel_module = g_watch.published[kWheel];
      g_watch.state = State::as_published;
      watch_wheel_module();
    }
  }
  PyErr_Clear();
}

void remember_spin_wheel(PyObject* host, PyObject* spin_wheel) noexcept {
  // Read while the namespace is unchanged (the caller's condition).
  if (g_watch.wheel_keys_all_str && host == g_watch.wheel_module) g_watch.spin_wheel = spin_wheel;
}

namespace {

// Whether the watched names of the kinds `wanted` accepts hold the published
// objects. While every key is an exact str (the state is not lost) these
// lookups run no code and find what a lookup by name would find; otherwise a
// key's __eq__ may run, and an error it raises counts as a difference (the
// session's own lookup by name raises it again).
template <class Wanted>
bool entries_as_published(PyObject* dict, Wanted wanted) noexcept {
  for (std::size_t k = 0; k < kReachedCount; ++k) {
    if (!is_watched(kReachedNames[k].kind) || !wanted(kReachedNames[k].kind)) continue;
    if (!g_watch.published[k]) return false;  // never recorded
    PyObject* now = PyDict_GetItemWithError(dict, *kReachedNames[k].name);
    if (now != g_watch.published[k]) {
      if (!now) PyErr_Clear();
      return false;
    }
  }
  return true;
}

}  // namespace

bool namespace_as_published() noexcept {
  if (g_watch.state != State::changed) return g_watch.state == State::as_published;
  if (!entries_as_published(g_watch.dict, [](ReachedKind) { return true; })) return false;
  g_watch.state = State::as_published;
  return true;
}

bool betting_functions_as_published(PyObject* module) noexcept {
  PyObject* dict = PyModule_GetDict(module);
  if (!g_watch.dict || dict != g_watch.dict) return false;
  if (g_watch.state == State::as_published) return true;
  return entries_as_published(dict, [](ReachedKind kind) { return kind == ReachedKind::session; });
}

}  // namespace velmorin
