// The runtime's generic operations, in owned handles and throwing on error.
//
// Every helper here may run arbitrary Python code (a value's __eq__, __mul__,
// __bool__ ...). Comparisons go through PyObject_RichCompare and a truth test,
// exactly like a Python `a == b` in an `if`; PyObject_RichCompareBool is not
// used because its identity shortcut would make `nan == nan` true.
#pragma once

#include "core/ops.hpp"

#include <array>

namespace velmorin {
// The core's vocabulary that the module's files write unqualified, named one
// by one; anything else of the core is written core::name.
using core::append;
using core::for_each_item;
using core::new_list;
using core::PendingError;
using core::PyErrOccurred;
using core::raise;
using core::raise_format;
using core::Ref;
using core::require;
using core::require_no_error;
using core::require_status;
}  // namespace velmorin

namespace velmorin::ops {

using core::call;
using core::call_method;
using core::getattr;
using core::tuple;

inline Ref add(PyObject* a, PyObject* b) { return require(PyNumber_Add(a, b)); }
inline Ref sub(PyObject* a, PyObject* b) { return require(PyNumber_Subtract(a, b)); }
inline Ref mul(PyObject* a, PyObject* b) { return require(PyNumber_Multiply(a, b)); }
inline Ref true_div(PyObject* a, PyObject* b) { return require(PyNumber_TrueDivide(a, b)); }
inline Ref neg(PyObject* a) { return require(PyNumber_Negative(a)); }
// `a += b`: what a Python augmented assignment does on a local name.
inline Ref iadd(PyObject* a, PyObject* b) { return require(PyNumber_InPlaceAdd(a, b)); }
inline Ref isub(PyObject* a, PyObject* b) { return require(PyNumber_InPlaceSubtract(a, b)); }

inline bool truth(PyObject* o) { return require_status(PyObject_IsTrue(o)) != 0; }

inline bool compare(PyObject* a, PyObject* b, int op) {
  Ref r = require(PyObject_RichCompare(a, b, op));
  return truth(r.get());
}
inline bool eq(PyObject* a, PyObject* b) { return compare(a, b, Py_EQ); }
inline bool ne(PyObject* a, PyObject* b) { return compare(a, b, Py_NE); }
inline bool lt(PyObject* a, PyObject* b) { return compare(a, b, Py_LT); }
inline bool le(PyObject* a, PyObject* b) { return compare(a, b, Py_LE); }
inline bool gt(PyObject* a, PyObject* b) { return compare(a, b, Py_GT); }
inline bool ge(PyObject* a, PyObject* b) { return compare(a, b, Py_GE); }

inline Ref getitem(PyObject* o, PyObject* key) { return require(PyObject_GetItem(o, key)); }
inline Ref getindex(PyObject* o, Py_ssize_t i) {
  Ref key = require(PyLong_FromSsize_t(i));
  return getitem(o, key.get());
}

// `a, b = value`: a Python two-name unpacking, with its ValueError texts.
std::array<Ref, 2> unpack2(PyObject* value);

}  // namespace velmorin::ops
