// The runtime's `os` calls and answers that the rewrite's parts share.
#include "page_rewrite.hpp"

namespace velmorin::installer::page_rewrite {
namespace {

// -1 is both a possible value and PyLong_AsLong's error mark, so only a pending exception tells
// the two apart.
long as_long(PyObject* number) {
  const long value = PyLong_AsLong(number);
  if (value == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return value;
}

}  // namespace

Ref open_file(PyObject* module, PyObject* path, PyObject* mode) {
  Ref open = lookup_name(module, str::open);
  return call(open.get(), path, mode);
}

// Describes a symbolic link itself, not its target, so a link with a temporary copy's name fails
// is_left_copy's regular-file test.
Ref link_status(PyObject* module, PyObject* path) {
  Ref os = lookup_name(module, str::os);
  Ref stat = getattr(os.get(), str::stat);
  return call_with_keyword(stat.get(), str::follow_symlinks, Py_False, path);
}

long field(PyObject* status, PyObject* name) { return as_long(getattr(status, name).get()); }

Ref number(long value) { return require(PyLong_FromLong(value)); }

bool equal(PyObject* a, PyObject* b) { return require_status(PyObject_RichCompareBool(a, b, Py_EQ)) != 0; }

// The exception is set aside while its errno is read, since an attribute lookup must not run with
// one pending. A failed lookup is cleared and the exception put back. The answer is 0 unless errno
// is an int.
int pending_errno() {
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

bool os_has(PyObject* module, PyObject* name) {
  Ref os = lookup_name(module, str::os);
  return PyObject_HasAttr(os.get(), name) != 0;
}

}  // namespace velmorin::installer::page_rewrite
