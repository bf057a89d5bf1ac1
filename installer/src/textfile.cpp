#include "textfile.hpp"

#include "names.hpp"

#include <new>
#include <utility>

namespace velmorin::installer {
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

Ref permission_bits(PyObject* status, long mask) {
  Ref mode = getattr(status, str::st_mode);
  Ref bits = require(PyLong_FromLong(mask));
  return require(PyNumber_And(mode.get(), bits.get()));
}

// opener(path, flags) for open(): os.open(path, flags, mode) with the mode
// bound in `self`, a pair (os.open, mode), so that the file is created with
// those permission bits rather than the umask's.
PyObject* open_with_mode(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "opener takes a path and flags");
    return nullptr;
  }
  PyObject* call_args[] = {args[0], args[1], PyTuple_GET_ITEM(self, 1)};
  return PyObject_Vectorcall(PyTuple_GET_ITEM(self, 0), call_args, 3, nullptr);
}

PyMethodDef g_opener = {"opener", as_cfunction(open_with_mode), METH_FASTCALL, nullptr};

// open(temporary, "x", opener=...): created exclusively (an existing file of
// that name is never touched) and, from the start, closed to everyone the
// original's permission bits close it to.
Ref create_exclusively(PyObject* module, PyObject* temporary, PyObject* status) {
  Ref os = lookup_name(module, str::os);
  Ref os_open = getattr(os.get(), str::open);
  Ref mode = permission_bits(status, 0777);
  Ref bound = require(PyTuple_Pack(2, os_open.get(), mode.get()));
  Ref opener = require(PyCFunction_New(&g_opener, bound.get()));
  Ref open = lookup_name(module, str::open);
  PyObject* call_args[] = {temporary, str::mode_x, opener.get()};
  Ref names = require(PyTuple_Pack(1, str::opener));
  return require(PyObject_Vectorcall(open.get(), call_args, 2, names.get()));
}

// The file's owner and group as the original's, where the process may give
// them (root may; another user may at most keep the group of a folder it
// belongs to). Where it may not, the file stays the process's own.
void keep_owner(PyObject* module, PyObject* file, PyObject* status) {
  Ref os = lookup_name(module, str::os);
  Ref chown = Ref::steal(PyObject_GetAttr(os.get(), str::chown));
  if (!chown) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrOccurred{};
    PyErr_Clear();
    return;  // no owners to keep on this platform
  }
  Ref fd = call_method(file, str::fileno);
  Ref now = os_call(module, str::fstat, fd.get());
  Ref uid = getattr(status, str::st_uid);
  Ref gid = getattr(status, str::st_gid);
  Ref uid_now = getattr(now.get(), str::st_uid);
  Ref gid_now = getattr(now.get(), str::st_gid);
  const bool same_uid = require_status(PyObject_RichCompareBool(uid.get(), uid_now.get(), Py_EQ)) != 0;
  const bool same_gid = require_status(PyObject_RichCompareBool(gid.get(), gid_now.get(), Py_EQ)) != 0;
  if (same_uid && same_gid) return;
  Ref keep = require(PyLong_FromLong(-1));
  for (PyObject* owner : {uid.get(), keep.get()}) {
    try {
      call(chown.get(), fd.get(), owner, gid.get());
      return;
    } catch (const PyErrOccurred&) {
      if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
      PyErr_Clear();
    }
  }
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

namespace {

// The whole new text written over the file itself: every name of a
// hard-linked file sees it, and a folder closed to new files does not stop
// it. Not atomic: the text is joined and checked against the file's encoding
// first, so that nothing is truncated for an error known in advance, and then
// written in one go, flushed and synced.
void rewrite_in_place(PyObject* module, PyObject* path, PyObject* pieces) {
  Ref text = require(PyUnicode_Join(str::empty, pieces));
  with_open(module, path, str::mode_r_plus, [&](PyObject* file) {
    Ref encoding = getattr(file, str::encoding);
    Ref errors = getattr(file, str::errors);
    call_method(text.get(), str::encode, encoding.get(), errors.get());
    Ref zero = require(PyLong_FromLong(0));
    call_method(file, str::truncate, zero.get());
    call_method(file, str::write, text.get());
    call_method(file, str::flush);
    Ref fd = call_method(file, str::fileno);
    os_call(module, str::fsync, fd.get());
    return Ref::newref(Py_None);
  });
}

bool has_other_names(PyObject* status) {
  Ref links = getattr(status, str::st_nlink);
  Ref one = require(PyLong_FromLong(1));
  return require_status(PyObject_RichCompareBool(links.get(), one.get(), Py_GT)) != 0;
}

}  // namespace

void rewrite(PyObject* module, PyObject* path, PyObject* pieces) {
  // Opening for reading and writing checks what opening for writing would,
  // with the same error text, but empties nothing.
  with_open(module, path, str::mode_r_plus, [](PyObject*) { return Ref::newref(Py_None); });
  Ref target = replacement_target(module, path);
  Ref status = os_call(module, str::stat, target.get());
  if (has_other_names(status.get())) return rewrite_in_place(module, path, pieces);
  Ref temporary = temporary_name(module, target.get());
  Ref file;
  try {
    file = create_exclusively(module, temporary.get(), status.get());
  } catch (const PyErrOccurred&) {
    // A folder closed to new files whose files may still be written.
    if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
    PyErr_Clear();
    return rewrite_in_place(module, path, pieces);
  }
  try {
    with_file(file.get(), [&](PyObject* f) {
      write_pieces(module, f, pieces);
      keep_owner(module, f, status.get());
      return Ref::newref(Py_None);
    });
    Ref mode = permission_bits(status.get(), 07777);  // after the owner: chown clears set-id bits
    os_call(module, str::chmod, temporary.get(), mode.get());
    os_call(module, str::replace, temporary.get(), target.get());
  } catch (...) {
    if (!PyErr_Occurred()) PyErr_NoMemory();  // std::bad_alloc, the only other throw
    discard(module, temporary.get());
    throw PyErrOccurred{};
  }
}

}  // namespace velmorin::installer
