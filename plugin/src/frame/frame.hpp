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

namespace velmorin {

// `name` as a function body sees it: the module namespace first, then the
// built-ins, at the moment of the call. NameError when neither has it.
// (lookup.cpp: what the namespace held is kept until it next changes, as the
// namespace watch tells.)
Ref lookup_name(PyObject* module, PyObject* name);

// name(*args), with `name` resolved as above.
template <class... Args>
Ref call_name(PyObject* module, PyObject* name, Args... args) {
  Ref fn = lookup_name(module, name);
  return ops::call(fn.get(), args...);
}

}  // namespace velmorin
