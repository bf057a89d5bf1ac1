// Name resolution at call time, with what the module namespace held kept
// until the namespace next changes.
#include "frame/frame.hpp"

#include <array>
#include <cstdint>

namespace velmorin {
namespace {

// What lookups by name found in the module namespace, kept until the
// namespace next changes. A dict watcher hears of every change to the dict
// before it is made (an entry added, replaced or removed, the dict cleared,
// cloned into or freed) and makes every kept entry stale, so a kept entry is
// the object the dict holds for that key: the lookup's own answer, without
// the lookup. Entries are kept by the key object itself; an equal key of
// another object just looks up. Found among the built-ins: not kept. A key
// that is not an exact str may come to equal a name with no event (its
// __eq__ changes): once the namespace may hold one, nothing is kept.
struct FoundNames {
  struct Slot {
    PyObject* name = nullptr;
    PyObject* value = nullptr;  // borrowed: the namespace holds it while the slot is fresh
    std::uint64_t generation = 0;
  };
  static constexpr int kSlotBits = 7;
  PyObject* dict = nullptr;  // the namespace watched; forgotten when it is freed
  int watcher = -1;
  bool unavailable = false;  // no watcher could be had, or a key that is not a str: every lookup looks up
  std::uint64_t generation = 1;
  std::array<Slot, std::size_t{1} << kSlotBits> slots{};

  // Fibonacci hashing of the key's address: the few dozen names the
  // functions use rarely share a slot.
  Slot& slot_for(PyObject* name) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name));
    return slots[(address * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
  }
};
FoundNames g_found;

int on_namespace_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) noexcept {
  if (dict == g_found.dict) {
    ++g_found.generation;
    if (event == PyDict_EVENT_DEALLOCATED) g_found.dict = nullptr;
    if (may_add_other_keys(event, key)) g_found.unavailable = true;
  }
  return 0;
}

// Whether lookups in `dict` may be kept: the first namespace looked in is
// watched from then on (the module's, the only one a function looks in).
bool keeps_lookups_in(PyObject* dict) noexcept {
  if (dict == g_found.dict) return !g_found.unavailable;
  if (g_found.dict || g_found.unavailable) return false;
  core::PendingError pending;  // none expected; kept intact
  if (g_found.watcher < 0) g_found.watcher = PyDict_AddWatcher(on_namespace_change);
  if (g_found.watcher >= 0 && PyDict_Watch(g_found.watcher, dict) == 0) {
    g_found.dict = dict;
    ++g_found.generation;
  }
  g_found.unavailable = !g_found.dict || !keys_all_str(dict);
  PyErr_Clear();
  return !g_found.unavailable;
}

}  // namespace

bool keys_all_str(PyObject* dict) noexcept {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  while (PyDict_Next(dict, &pos, &key, nullptr)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

bool may_add_other_keys(PyDict_WatchEvent event, PyObject* key) noexcept {
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED: return !PyUnicode_CheckExact(key);
    case PyDict_EVENT_CLONED: return !keys_all_str(key);  // `key` is the dict cloned from
    default: return false;
  }
}

Ref lookup_name(PyObject* module, PyObject* name) {
  PyObject* dict = PyModule_GetDict(module);
  FoundNames::Slot* slot = nullptr;
  if (keeps_lookups_in(dict)) {
    slot = &g_found.slot_for(name);
    if (slot->name == name && slot->generation == g_found.generation) return Ref::newref(slot->value);
  }
  const std::uint64_t generation = g_found.generation;
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (found) {
    // Kept only when the dict did not change meanwhile (a key's __eq__ may
    // run code during the lookup).
    if (slot && generation == g_found.generation) *slot = {name, found, generation};
    return Ref::newref(found);
  }
  if (!PyErr_Occurred() && builtin::dict) found = PyDict_GetItemWithError(builtin::dict, name);
  if (found) return Ref::newref(found);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  throw PyErrOccurred{};
}

}  // namespace velmorin
