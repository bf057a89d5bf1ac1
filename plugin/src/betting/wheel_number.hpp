// The wheel number an exact int or float equals, and the equality tests of
// a winning number against the model's tables that it answers.
#pragma once

#include "frame/names.hpp"
#include "frame/ops.hpp"
#include "velmorin/model/tables.hpp"

#include <Python.h>

#include <cmath>

namespace velmorin {

// The wheel number 0 to 36 that `v` equals, -1 for none of them, or -2 when
// `v` is not an exact int or float. For those two types `==` against the
// model's ints is exact numeric equality, so this lookup answers every
// equality test of a winning number against a table of ints at once.
inline int exact_wheel_number(PyObject* v) {
  if (PyLong_CheckExact(v)) {
    auto* n = reinterpret_cast<PyLongObject*>(v);
    if (PyUnstable_Long_IsCompact(n)) {  // one digit: the common case, no call
      const Py_ssize_t value = PyUnstable_Long_CompactValue(n);
      return (value >= 0 && value <= 36) ? static_cast<int>(value) : -1;
    }
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(v, &overflow);
    return (!overflow && value >= 0 && value <= 36) ? static_cast<int>(value) : -1;
  }
  if (PyFloat_CheckExact(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    return (d >= 0.0 && d <= 36.0 && d == std::floor(d)) ? static_cast<int>(d) : -1;
  }
  return -2;
}

// `result == n` for some n of `table`, tried in order, the first match
// stopping: at once for an exact int or float, else each test run.
template <class Table>
bool equals_one_of(PyObject* result, const Table& table) {
  const int exact = exact_wheel_number(result);
  if (exact >= -1) return exact >= 0 && model::contains(table, exact);
  for (int n : table) {
    if (ops::eq(result, num::int_(n))) return true;
  }
  return false;
}

}  // namespace velmorin
