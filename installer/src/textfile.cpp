#include "textfile.hpp"

#include "names.hpp"

#include <new>
#include <utility>

namespace installer {
namespace {

// Closes `file` after the body failed, as leaving a with-block would: an
// error of close is raised in place of the body's error, with the body's
// error as its context.
[[noreturn]] void close_after_error(PyObject* file) {
  PyObject* body_error = PyErr_GetRaisedException();
  PyObject* closed = PyObject_CallMethodNoArgs(file, str::close);
  if (closed) {
    Py_DECREF(closed);
    PyErr_SetRaisedException(body_error);
  } else {
    PyObject* close_error = PyErr_GetRaisedException();
    PyException_SetContext(close_error, body_error);  // steals body_error
    PyErr_SetRaisedException(close_error);
  }
  throw PyErrOccurred{};
}

Ref open_file(PyObject* module, PyObject* path, PyObject* mode) {
  Ref open = lookup_name(module, str::open);
  return call(open.get(), path, mode);
}

// The body of `with <file> as f: return body(f)`, for a file just opened.
template <class Body>
Ref with_file(PyObject* file, Body&& body) {
  Ref result;
  try {
    result = body(file);
  } catch (const PyErrOccurred&) {
    close_after_error(file);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    close_after_error(file);
  }
  call_method(file, str::close);
  return result;
}

// with open(path, mode) as f: return body(f)
template <class Body>
Ref with_open(PyObject* module, PyObject* path, PyObject* mode, Body&& body) {
  Ref file = open_file(module, path, mode);
  return with_file(file.get(), std::forward<Body>(body));
}

// The file that a rewrite replaces: the real file behind `path`, so that a
// link keeps pointing at the edited file as it would after an in-place write.
Ref replacement_target(PyObject* module, PyObject* path) {
  Ref real = os_path_call(module, str::realpath, path);
  Ref os = lookup_name(module, str::os);
  Ref fsdecode = getattr(os.get(), str::fsdecode);
  return call(fsdecode.get(), real.get());
}

// <folder>/.<name>.<12 random hex digits>.tmp beside `target`.
Ref temporary_name(PyObject* module, PyObject* target) {
  Ref folder = os_path_call(module, str::dirname, target);
  Ref name = os_path_call(module, str::basename, target);
  Ref six = require(PyLong_FromLong(6));
  Ref random = os_call(module, str::urandom, six.get());
  Ref digits = call_method(random.get(), str::hex);
  // %S, not %U: the two parts come from `os` as the namespace holds it and
  // need not be str.
  Ref leaf = require(PyUnicode_FromFormat(".%S.%S.tmp", name.get(), digits.get()));
  return os_path_call(module, str::join, folder.get(), leaf.get());
}

Ref permission_bits(PyObject* module, PyObject* target) {
  Ref status = os_call(module, str::stat, target);
  Ref mode = getattr(status.get(), str::st_mode);
  Ref mask = require(PyLong_FromLong(07777));
  return require(PyNumber_And(mode.get(), mask.get()));
}

void write_pieces(PyObject* module, PyObject* file, PyObject* pieces) {
  const Py_ssize_t n = PyList_GET_SIZE(pieces);
  for (Py_ssize_t i = 0; i < n; ++i) call_method(file, str::write, PyList_GET_ITEM(pieces, i));
  call_method(file, str::flush);
  Ref fd = call_method(file, str::fileno);
  os_call(module, str::fsync, fd.get());
}

// Best-effort removal of a temporary file after a failed rewrite; the
// rewrite's own error stays the one reported.
void discard(PyObject* module, PyObject* temporary) noexcept {
  PendingError keep;
  try {
    os_call(module, str::remove, temporary);
  } catch (...) {
  }
  PyErr_Clear();
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path) {
  return with_open(module, path, str::mode_r, [](PyObject* file) { return call_method(file, str::readlines); });
}

Ref read_text(PyObject* module, PyObject* path) {
  return with_open(module, path, str::mode_r, [](PyObject* file) { return call_method(file, str::read); });
}

void rewrite(PyObject* module, PyObject* path, PyObject* pieces) {
  // Opening for reading and writing checks what opening for writing would,
  // with the same error text, but empties nothing.
  with_open(module, path, str::mode_r_plus, [](PyObject*) { return Ref::newref(Py_None); });
  Ref target = replacement_target(module, path);
  Ref mode = permission_bits(module, target.get());
  Ref temporary = temporary_name(module, target.get());
  // Exclusive creation: an existing file of that name is never touched.
  Ref file = open_file(module, temporary.get(), str::mode_x);
  try {
    with_file(file.get(), [&](PyObject* f) {
      write_pieces(module, f, pieces);
      return Ref::newref(Py_None);
    });
    os_call(module, str::chmod, temporary.get(), mode.get());
    os_call(module, str::replace, temporary.get(), target.get());
  } catch (...) {
    if (!PyErr_Occurred()) PyErr_NoMemory();  // std::bad_alloc, the only other throw
    discard(module, temporary.get());
    throw PyErrOccurred{};
  }
}

}  // namespace installer
