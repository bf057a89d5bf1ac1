// Reading the page, and its rewrite by one of two routes.
#include "textfile.hpp"

#include "page_rewrite.hpp"

namespace velmorin::installer {
namespace {

using page_rewrite::field;
using page_rewrite::open_file;
using page_rewrite::UseInPlace;

// `with open(path, "r") as f: <name> = f.<method>()`, then <name> used: a
// file whose __exit__ swallowed the read's error leaves <name> unbound.
Ref read_with(PyObject* module, PyObject* path, PyObject* method, const char* name) {
  Ref file = open_file(module, path, str::mode_r);
  Ref result;
  const bool ran = with_block(file.get(), [&](PyObject* f) { result = call_method(f, method); });
  if (!ran) {
    raise_format(PyExc_UnboundLocalError, "cannot access local variable '%s' where it is not associated with a value",
                 name);
  }
  return result;
}

// A pending OSError whose file is a descriptor number ("Invalid argument: 3")
// is raised again naming `path`, the file the user gave.
void name_the_file(PyObject* path) noexcept {
  if (!PyErr_ExceptionMatches(PyExc_OSError)) return;
  PyObject* error = PyErr_GetRaisedException();
  PyObject* file = PyObject_GetAttr(error, str::filename);
  const bool descriptor = file && PyLong_Check(file);
  Py_XDECREF(file);
  PyErr_Clear();
  if (!descriptor) {
    PyErr_SetRaisedException(error);
    return;
  }
  PyObject* code = PyObject_GetAttr(error, str::errno_);
  PyObject* text = code ? PyObject_GetAttr(error, str::strerror) : nullptr;
  PyObject* named = text ? PyObject_CallFunctionObjArgs(PyExc_OSError, code, text, path, nullptr) : nullptr;
  Py_XDECREF(code);
  Py_XDECREF(text);
  if (!named) {
    PyErr_Clear();
    PyErr_SetRaisedException(error);
    return;
  }
  PyException_SetContext(named, error);  // steals error
  PyErr_SetRaisedException(named);
}

// The file that a rewrite replaces: the real file behind `path`, so that a
// link keeps pointing at the edited file as it would after an in-place write.
Ref replacement_target(PyObject* module, PyObject* path) {
  Ref real = os_path_call(module, str::realpath, path);
  Ref os = lookup_name(module, str::os);
  Ref fsdecode = getattr(os.get(), str::fsdecode);
  return call(fsdecode.get(), real.get());
}

bool has_other_names(PyObject* status) { return field(status, str::st_nlink) > 1; }

void rewrite_page(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock) {
  // Opening for reading and writing checks what opening for writing would,
  // with the same error text, but empties nothing.
  Ref probe = open_file(module, path, str::mode_r_plus);
  with_block(probe.get(), [](PyObject*) {});
  Ref target = replacement_target(module, path);
  Ref status = os_call(module, str::stat, target.get());
  if (lock.held()) page_rewrite::remove_left_copies(module, target.get(), status.get());
  if (has_other_names(status.get())) return page_rewrite::rewrite_in_place(module, path, pieces, lock);
  try {
    page_rewrite::rewrite_by_rename(module, pieces, target.get(), status.get());
  } catch (const UseInPlace&) {
    page_rewrite::rewrite_in_place(module, path, pieces, lock);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw PyErrOccurred{};
  }
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path) {
  return read_with(module, path, str::readlines, "lines");
}

Ref read_text(PyObject* module, PyObject* path) {
  return read_with(module, path, str::read, "text");
}

void rewrite(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock) {
  try {
    rewrite_page(module, path, pieces, lock);
  } catch (const PyErrOccurred&) {
    name_the_file(path);
    throw;
  }
}

}  // namespace velmorin::installer
