#include "frame/namespace_watch.hpp"

#include "frame/reached.hpp"

#include <array>

namespace velmorin {
namespace {

using watch_detail::g_state;
using watch_detail::Namespace;

int g_watcher = -1;
PyObject* g_dict = nullptr;                          // strong: the namespace watched
PyObject* g_wheel_dict = nullptr;                    // strong: the published wheel module's namespace, watched
bool g_wheel_keys_all_str = false;                   // while true, its `spin_wheel` entry may be remembered
std::array<PyObject*, kReachedCount> g_published{};  // strong: identity is compared with them

constexpr std::size_t kWheel = index_of(Reached::Percentages);

// The names whose entries the native paths depend on: the wheel module, the
// betting functions and the estimate's simulator (frame/reached.hpp). They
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

void mark(Namespace state) noexcept {
  if (g_state != Namespace::lost) g_state = state;
}

// On the wheel module's namespace: any event that may touch `spin_wheel`
// forgets what was read of it. A key that is not an exact str may come to
// equal the name later with no event at all: nothing is remembered any more.
void on_wheel_module_event(PyDict_WatchEvent event, PyObject* key) noexcept {
  const bool entry_event =
      event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED || event == PyDict_EVENT_DELETED;
  if (may_add_other_keys(event, key) || event == PyDict_EVENT_DEALLOCATED) g_wheel_keys_all_str = false;
  if (!entry_event || !g_wheel_keys_all_str || key == str::spin_wheel || PyUnicode_Compare(key, str::spin_wheel) == 0) {
    watch_detail::g_spin_wheel = nullptr;
  }
}

// Runs inside the dict operation itself, before it completes: it only notes
// the event and never fails. A key that is not an exact str could compare
// equal to a name, and would make the later comparison run its code: lost.
// CPython sends no event when an entry is set to the object it holds.
int on_namespace_event(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) noexcept {
  if (dict == g_wheel_dict) {
    on_wheel_module_event(event, key);
    if (dict != g_dict) return 0;
  }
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
  watch_detail::g_spin_wheel = nullptr;
  g_wheel_keys_all_str = false;
  watch_detail::g_namespace = nullptr;
  watch_detail::g_wheel_module = nullptr;
  if (g_wheel_dict && g_wheel_dict != g_dict) PyDict_Unwatch(g_watcher, g_wheel_dict);
  Py_CLEAR(g_wheel_dict);
  for (PyObject*& object : g_published) Py_CLEAR(object);
  Py_CLEAR(g_dict);
}

// Watches the namespace of the published wheel module, when it is a plain
// module, for its `spin_wheel` entry.
void watch_wheel_module() noexcept {
  PyObject* host = g_published[kWheel];
  if (!host || !PyModule_CheckExact(host)) return;
  PyObject* dict = PyModule_GetDict(host);
  if (dict == g_dict) return;  // a namespace holding itself: nothing is remembered
  if (PyDict_Watch(g_watcher, dict) == 0) {
    g_wheel_dict = Py_NewRef(dict);
    g_wheel_keys_all_str = keys_all_str(dict);
  }
}

// Records the objects the reached names hold; false if one is missing, or
// if a key that is not an exact str is there already (put there during the
// import, say): it could shadow a name without an event.
bool record_published(PyObject* dict) noexcept {
  g_dict = Py_NewRef(dict);
  if (!keys_all_str(dict)) return false;
  for (std::size_t k = 0; k < kReachedCount; ++k) {
    if (!is_watched(kReachedNames[k].kind)) continue;
    PyObject* name = *kReachedNames[k].name;
    PyObject* found = name ? PyDict_GetItemWithError(dict, name) : nullptr;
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
  if (g_watcher >= 0 && record_published(dict) && PyDict_Watch(g_watcher, dict) == 0) {
    watch_detail::g_namespace = g_dict;
    watch_detail::g_wheel_module = g_published[kWheel];
    g_state = Namespace::as_published;
    watch_wheel_module();
  }
  PyErr_Clear();
}

void remember_spin_wheel(PyObject* host, PyObject* spin_wheel) noexcept {
  // Read while the namespace is unchanged (the caller's condition).
  if (g_wheel_keys_all_str && host == g_published[kWheel]) watch_detail::g_spin_wheel = spin_wheel;
}

namespace {

// Whether the watched names of the kinds `wanted` accepts hold the published
// objects. While every key is an exact str (the state is not lost) these
// lookups run no code and find what a lookup by name would find; otherwise a
// key's __eq__ may run, and an error it raises counts as a difference (the
// session's own lookup by name raises it again).
template <class Wanted>
bool entries_as_published(Wanted wanted) noexcept {
  for (std::size_t k = 0; k < kReachedCount; ++k) {
    if (!is_watched(kReachedNames[k].kind) || !wanted(kReachedNames[k].kind)) continue;
    if (!g_published[k]) return false;  // never recorded
    PyObject* now = PyDict_GetItemWithError(g_dict, *kReachedNames[k].name);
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
  if (!entries_as_published([](ReachedKind) { return true; })) return false;
  g_state = Namespace::as_published;
  return true;
}

bool betting_functions_as_published(PyObject* module) noexcept {
  if (!g_dict || PyModule_GetDict(module) != g_dict) return false;
  if (g_state == Namespace::as_published) return true;
  return entries_as_published([](ReachedKind kind) { return kind == ReachedKind::session; });
}

}  // namespace velmorin
