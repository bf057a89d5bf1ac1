// The plug-in frame: what every function of the module stands on. The shared
// C-API core (owning references, errors, the keyword binder, the entry shim),
// the module's interned names and fixed built-ins, and name resolution at the
// moment of each call: the module namespace first, then the built-ins.
//
// Files here may include the core and the Python-free model headers only.
#pragma once

#include "core/entry.hpp"
#include "frame/names.hpp"
#include "frame/ops.hpp"

#include <cstdint>

namespace velmorin {

// What lookups by name may keep of the module namespace (lookup.cpp): its
// entries, while every key it holds is an exact str, for as long as its
// generation stays. The namespace watch moves the generation on at every
// event of that dict, before the change is made.
struct KeptLookups {
  PyObject* dict = nullptr;  // the namespace watched (the watch holds it), null while none is
  bool keys_all_str = false;
  std::uint64_t generation = 1;
};

inline KeptLookups g_kept_lookups;

// Whether lookups by name in `dict` may be kept while the generation stays.
inline bool keeps_lookups_in(PyObject* dict) noexcept {
  return dict == g_kept_lookups.dict && g_kept_lookups.keys_all_str;
}

// `name` as a function body sees it: the module namespace first, then the
// built-ins, at the moment of the call. NameError when neither has it.
// (What the namespace held is kept until it next changes, as above.)
Ref lookup_name(PyObject* module, PyObject* name);

// name(*args), with `name` resolved as above.
template <class... Args>
Ref call_name(PyObject* module, PyObject* name, Args... args) {
  Ref fn = lookup_name(module, name);
  return ops::call(fn.get(), args...);
}

}  // namespace velmorin
