// Calls into the runtime's `os` and `open` as the module namespace holds
// them at the moment of the call, as a Python body of the module would make
// them, and the answers the edit reads from them.
#pragma once

#include "installer.hpp"
#include "names.hpp"

namespace velmorin::installer {

// os.<name>(args...)
template <class... Args>
Ref os_call(PyObject* module, PyObject* name, Args... args) {
  Ref os = lookup_name(module, str::os);
  Ref fn = getattr(os.get(), name);
  return call(fn.get(), args...);
}

// os.path.<name>(args...)
template <class... Args>
Ref os_path_call(PyObject* module, PyObject* name, Args... args) {
  Ref os = lookup_name(module, str::os);
  Ref path = getattr(os.get(), str::path);
  Ref fn = getattr(path.get(), name);
  return call(fn.get(), args...);
}

// open(file, mode)
inline Ref open_file(PyObject* module, PyObject* file, PyObject* mode) {
  Ref open = lookup_name(module, str::open);
  return call(open.get(), file, mode);
}

inline Ref number(long long value) { return require(PyLong_FromLongLong(value)); }

// The int attribute `name` of a stat result.
inline long long field(PyObject* status, PyObject* name) {
  Ref value = getattr(status, name);
  const long long n = PyLong_AsLongLong(value.get());
  if (n == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return n;
}

inline bool equal(PyObject* a, PyObject* b) { return require_status(PyObject_RichCompareBool(a, b, Py_EQ)) != 0; }

// (st_dev, st_ino) of two stat results agree.
inline bool same_identity(PyObject* a, PyObject* b) {
  for (PyObject* name : {str::st_dev, str::st_ino}) {
    if (!equal(getattr(a, name).get(), getattr(b, name).get())) return false;
  }
  return true;
}

// The errno of the pending OSError (the error stays set), 0 for any other.
inline int pending_errno() {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) return 0;
  PyObject* error = PyErr_GetRaisedException();
  PyObject* code = PyObject_GetAttr(error, str::errno_);
  int value = 0;
  if (code && PyLong_Check(code)) value = static_cast<int>(PyLong_AsLong(code));
  Py_XDECREF(code);
  PyErr_Clear();
  PyErr_SetRaisedException(error);
  return value;
}

// os.close(fd), keeping a pending error and reporting none of its own.
inline void close_quietly(PyObject* module, PyObject* fd) noexcept {
  PendingError keep;
  try {
    os_call(module, str::close, fd);
  } catch (...) {
  }
  PyErr_Clear();
}

}  // namespace velmorin::installer
