// `with manager as entered: body(entered)` as the interpreter runs it:
// __enter__ and __exit__ are looked up on the manager's type, __exit__ gets
// the body's error (type, value, traceback) while that error is the handled
// one, and its true answer swallows the error.
#pragma once

#include "core/ops.hpp"
#include "core/strings.hpp"

#include <new>

namespace velmorin::core {

namespace with_detail {

inline PyObject* enter_name = nullptr;
inline PyObject* exit_name = nullptr;

// type(manager).<name>, or the interpreter's TypeError for a missing one.
inline Ref special_method(PyObject* manager, PyObject* name, const char* missing) {
  Ref found = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(manager)), name));
  if (found) return found;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrOccurred{};
  PyErr_Clear();
  raise_format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
               Py_TYPE(manager)->tp_name, missing);
}

// exit(manager, type, value, traceback) for the pending error. Returns true
// when exit swallowed it; otherwise the error (exit's own, chained to the
// body's, or the body's) is pending and thrown.
inline bool exit_with_error(PyObject* exit, PyObject* manager) {
  Ref error = Ref::steal(PyErr_GetRaisedException());
  Ref tb = Ref::steal(PyException_GetTraceback(error.get()));
  int verdict = -1;
  {
    HandlingScope handling(error.get());
    Ref swallow = Ref::steal(PyObject_CallFunctionObjArgs(exit, manager, reinterpret_cast<PyObject*>(Py_TYPE(error.get())),
                                                          error.get(), tb ? tb.get() : Py_None, nullptr));
    // The truth test of exit's answer still runs while the error is handled,
    // so an error of it chains to the body's too.
    if (swallow) verdict = PyObject_IsTrue(swallow.get());
  }
  if (verdict < 0) throw PyErrOccurred{};
  if (verdict) return true;
  PyErr_SetRaisedException(error.release());
  throw PyErrOccurred{};
}

}  // namespace with_detail

// Runs `body(entered)` inside the with-block of `manager`. Returns true when
// the body ran to its end (and exit was called with three Nones), false when
// exit swallowed the body's error; any other error is thrown.
template <class Body>
bool with_block(PyObject* manager, Body&& body) {
  intern_once(with_detail::enter_name, "__enter__");
  intern_once(with_detail::exit_name, "__exit__");
  Ref enter = with_detail::special_method(manager, with_detail::enter_name, "");
  Ref exit = with_detail::special_method(manager, with_detail::exit_name, " (missed __exit__ method)");
  Ref entered = call(enter.get(), manager);
  try {
    body(entered.get());
  } catch (const PyErrOccurred&) {
    return !with_detail::exit_with_error(exit.get(), manager);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return !with_detail::exit_with_error(exit.get(), manager);
  }
  call(exit.get(), manager, Py_None, Py_None, Py_None);
  return true;
}

}  // namespace velmorin::core
