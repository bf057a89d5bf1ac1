// The model's number (velmorin/model/number.hpp) of a runtime value, where
// the value is one on which the runtime's arithmetic and comparisons are the
// model's: an exact int within the exact range, or an exact float.
#pragma once

#include "velmorin/model/number.hpp"

#include <Python.h>

namespace velmorin::sim {

// An exact int within +-2^53 or an exact float; false for anything else.
inline bool to_num(PyObject* o, model::Num& out) {
  if (PyLong_CheckExact(o) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
    out = model::Num::of_int(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o)));  // one digit: in range
    return true;
  }
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || !model::exact_int(v)) return false;
    out = model::Num::of_int(v);
    return true;
  }
  if (PyFloat_CheckExact(o)) {
    out = model::Num::of_float(PyFloat_AS_DOUBLE(o));
    return true;
  }
  return false;
}

}  // namespace velmorin::sim
