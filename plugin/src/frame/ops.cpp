/*
 * Unpacks a Python value into exactly two owned references, reading exact tuples and lists
 * directly and driving the iterator protocol for the rest.
 */
#include "frame/ops.hpp"

namespace velmorin::ops {

std::array<Ref, 2> unpack2(PyObject* value) {
  // Exact types only, since a subclass may override __iter__; a wrong length falls through to the
  // errors below.
  if ((PyTuple_CheckExact(value) || PyList_CheckExact(value)) && PySequence_Fast_GET_SIZE(value) == 2) {
    PyObject** items = PySequence_Fast_ITEMS(value);
    return {Ref::newref(items[0]), Ref::newref(items[1])};
  }
  Ref it = Ref::steal(PyObject_GetIter(value));
  if (!it) {
    // A TypeError raised inside the value's own __iter__ keeps its text.
    if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(value)->tp_iter && !PySequence_Check(value)) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    throw PyErrOccurred{};
  }
  std::array<Ref, 2> out;
  for (int i = 0; i < 2; ++i) {
    out[i] = Ref::steal(PyIter_Next(it.get()));
    if (!out[i]) {
      // Null means exhausted or failed; only the pending error tells which.
      if (PyErr_Occurred()) throw PyErrOccurred{};
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
      throw PyErrOccurred{};
    }
  }
  Ref extra = Ref::steal(PyIter_Next(it.get()));
  if (extra) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (PyErr_Occurred()) throw PyErrOccurred{};
  return out;
}

}  // namespace velmorin::ops
