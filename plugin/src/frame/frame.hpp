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

// Whether this thread's C stack has room for another level of calls back
// into the module (stack.cpp); true where its bounds cannot be told.
bool stack_has_room() noexcept;

// Counts a call that may run Python code calling back into the module (a
// wheel, a host function, a replaced namespace entry) as one level of the
// interpreter's C recursion, and refuses it when the C stack runs low:
// unbounded re-entry ends in RecursionError, as it would in Python, before
// the stack runs out.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) {
    if (!stack_has_room()) raise_format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    if (Py_EnterRecursiveCall(where)) throw PyErrOccurred{};
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// name(*args), with `name` resolved as above.
template <class... Args>
Ref call_name(PyObject* module, PyObject* name, Args... args) {
  Ref fn = lookup_name(module, name);
  return ops::call(fn.get(), args...);
}

}  // namespace velmorin
