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
// another object just looks up. Found among the built-ins: not kept.
struct FoundNames {
  struct Slot {
    PyObject* name = nullptr;
    PyObject* value = nullptr;  // borrowed: the namespace holds it while the slot is fresh
    std::uint64_t generation = 0;
  };
  static constexpr int kSlotBits = 7;
  PyObject* dict = nullptr;  // the namespace watched; forgotten when it is freed
  int watcher = -1;
  bool unavailable = false;  // no watcher could be had: every lookup looks up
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

int on_namespace_change(PyDict_WatchEvent event, PyObject* dict, PyObject*, PyObject*) noexcept {
  if (dict == g_found.dict) {
    ++g_found.generation;
    if (event == PyDict_EVENT_DEALLOCATED) g_found.dict = nullptr;
  }
  return 0;
}

// Whether lookups in `dict` may be kept: the first namespace looked in is
// watched from then on (the module's, the only one a function looks in).
bool keeps_lookups_in(PyObject* dict) noexcept {
  if (dict == g_found.dict) return true;
  if (g_found.dict || g_found.unavailable) return false;
  core::PendingError pending;  // none expected; kept intact
  if (g_found.watcher < 0) g_found.watcher = PyDict_AddWatcher(on_namespace_change);
  if (g_found.watcher >= 0 && PyDict_Watch(g_found.watcher, dict) == 0) {
    g_found.dict = dict;
    ++g_found.generation;
  } else {
    g_found.unavailable = true;
  }
  PyErr_Clear();
  return g_found.dict == dict;
}

}  // namespace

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
