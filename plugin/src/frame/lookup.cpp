// Name resolution at call time, with what the module namespace held kept
// until the namespace next changes. The cache pays where every call is by
// name: the estimate's generic path, beside a wheel written in C, runs 5.1
// to 5.6 times as fast as the transcription with it and 4.0 to 4.5 times
// without (bench/bench_simulation.py; its target is 4), its time a fifth
// less.
#include "frame/frame.hpp"

#include <array>
#include <cstdint>

namespace velmorin {
namespace {

// What lookups by name found in the module namespace, kept while its
// generation (frame.hpp) stays: the namespace watch hears of every change to
// the dict before it is made (an entry added, replaced or removed, the dict
// cleared or cloned into) and moves the generation on, so a kept entry is the
// object the dict holds for that key: the lookup's own answer, without the
// lookup. Entries are kept by the key object itself; an equal key of another
// object just looks up. Found among the built-ins: not kept. Nothing is kept
// while the namespace may hold a key that is not an exact str (the watch).
struct FoundNames {
  struct Slot {
    PyObject* name = nullptr;
    PyObject* value = nullptr;  // borrowed: the namespace holds it while the slot is fresh
    std::uint64_t generation = 0;
  };
  static constexpr int kSlotBits = 7;
  std::array<Slot, std::size_t{1} << kSlotBits> slots{};

  // Fibonacci hashing of the key's address: the few dozen names the
  // functions use rarely share a slot.
  Slot& slot_for(PyObject* name) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name));
    return slots[(address * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
  }
};
FoundNames g_found;

}  // namespace

Ref lookup_name(PyObject* module, PyObject* name) {
  PyObject* dict = PyModule_GetDict(module);
  FoundNames::Slot* slot = nullptr;
  if (keeps_lookups_in(dict)) {
    slot = &g_found.slot_for(name);
    if (slot->name == name && slot->generation == g_kept_lookups.generation) return Ref::newref(slot->value);
  }
  const std::uint64_t generation = g_kept_lookups.generation;
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (!found) return core::name_from_builtins(name, builtin::dict);
  // Kept only when the dict did not change meanwhile (a key's __eq__ may run
  // code during the lookup).
  if (slot && generation == g_kept_lookups.generation) *slot = {name, found, generation};
  return Ref::newref(found);
}

}  // namespace velmorin
