// The parts of a page's rewrite (textfile.hpp): the calls into the runtime's
// `os` they share, the with-block of a file being written, and the two routes.
#pragma once

#include "core/with_block.hpp"
#include "names.hpp"
#include "page_lock.hpp"
#include "textfile.hpp"

#include <new>

namespace velmorin::installer::page_rewrite {

// Thrown (no Python error set) where the rename could not keep the page as
// it is but a write in place can.
struct UseInPlace {};

// open(path, mode), with `open` resolved in the module namespace now.
Ref open_file(PyObject* module, PyObject* path, PyObject* mode);

// `with file as f: body(f)` for a write of the page or of its copy. An error
// that the file's __exit__ swallowed still fails the edit with that error: a
// copy or page whose writing failed is never reported as edited.
template <class Body>
void write_with(PyObject* file, Body&& body) {
  Ref body_error;
  const bool ran = with_block(file, [&](PyObject* f) {
    try {
      body(f);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      body_error = Ref::steal(PyErr_GetRaisedException());
    } catch (const PyErrOccurred&) {
      body_error = Ref::steal(PyErr_GetRaisedException());
    }
    if (body_error) {
      PyErr_SetRaisedException(Py_NewRef(body_error.get()));
      throw PyErrOccurred{};
    }
  });
  if (!ran) {
    PyErr_SetRaisedException(body_error.release());
    throw PyErrOccurred{};
  }
}

// Runs `step`, turning a refusal of the file system (an OSError) into the
// in-place route.
template <class Step>
void or_in_place(Step&& step) {
  try {
    step();
  } catch (const PyErrOccurred&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    throw UseInPlace{};
  }
}

// os.stat(path, follow_symlinks=False)
Ref link_status(PyObject* module, PyObject* path);

// The int attribute `name` of a stat result.
long field(PyObject* status, PyObject* name);

Ref number(long value);

bool equal(PyObject* a, PyObject* b);

// The errno of the pending OSError (the error stays set), 0 for any other.
int pending_errno();

// Whether `os` has `name` on this platform.
bool os_has(PyObject* module, PyObject* name);

// <folder>/.<name>.<12 random hex digits>.tmp beside `target`.
Ref temporary_name(PyObject* module, PyObject* target);

// Removes the copies that killed runs left beside `target` (whose stat
// result is `page`). Best effort, under the page's lock.
void remove_left_copies(PyObject* module, PyObject* target, PyObject* page) noexcept;

// The page's owner, group, extended attributes and mode given to the empty
// copy through its descriptor; throws UseInPlace where one cannot be given.
void give_page_metadata(PyObject* module, PyObject* fd, PyObject* target, PyObject* status);

// The rename route; throws UseInPlace before the page is touched.
void rewrite_by_rename(PyObject* module, PyObject* pieces, PyObject* target, PyObject* status);

// The in-place route: the new text written over the file itself.
void rewrite_in_place(PyObject* module, PyObject* path, PyObject* pieces, const PageLock& lock);

}  // namespace velmorin::installer::page_rewrite
