// The block removals: a block starts at a line holding one of the markers and
// ends at the line where the count of opening minus closing tokens since the
// marker line drops to zero or below. Errors reach the caller; nothing is
// printed.
#include "installer.hpp"
#include "names.hpp"
#include "operations.hpp"
#include "page.hpp"

namespace velmorin::installer {
namespace {

// any(marker in line for marker in markers): the markers are iterated afresh
// for every line and the test stops at the first hit.
bool has_marker(PyObject* line, PyObject* markers) {
  bool found = false;
  for_each_item(markers, [&](PyObject* marker) {
    found = require_status(PySequence_Contains(line, marker)) != 0;
    return found;  // the first hit stops the test
  });
  return found;
}

// line.count(token); the str method's own code for an exact str.
Py_ssize_t occurrences(PyObject* line, PyObject* token) {
  if (PyUnicode_CheckExact(line)) {
    const Py_ssize_t n = PyUnicode_Count(line, token, 0, PY_SSIZE_T_MAX);
    if (n < 0) throw PyErrOccurred{};
    return n;
  }
  Ref n = call_method(line, str::count, token);
  const Py_ssize_t value = PyLong_AsSsize_t(n.get());
  if (value == -1 && PyErr_Occurred()) throw PyErrOccurred{};
  return value;
}

// balance + opened - closed. The counts of a str line are bounded by its
// length; a line that is no str answers count() with whatever it likes, so
// the sums are checked rather than left to overflow.
Py_ssize_t moved_balance(Py_ssize_t balance, Py_ssize_t opened, Py_ssize_t closed) {
  const bool fits = (opened <= 0 || balance <= PY_SSIZE_T_MAX - opened) &&
                    (opened >= 0 || balance >= PY_SSIZE_T_MIN - opened);
  if (fits) {
    balance += opened;
    if ((closed >= 0 || balance <= PY_SSIZE_T_MAX + closed) && (closed <= 0 || balance >= PY_SSIZE_T_MIN + closed)) {
      return balance - closed;
    }
  }
  PyErr_SetString(PyExc_OverflowError, "block balance out of range");
  throw PyErrOccurred{};
}

void remove_blocks(PyObject* module, PyObject* path, PyObject* markers, PyObject* opening, PyObject* closing) {
  Page page(module, path);
  Ref read = page.read_lines();
  Ref lines = require(PySequence_Fast(read.get(), "readlines() must return a sequence"));
  Ref kept = new_list();
  bool in_block = false;
  Py_ssize_t balance = 0;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(lines.get()); ++i) {
    // Owned: the marker test runs arbitrary code, which may empty `lines`.
    Ref line = Ref::newref(PySequence_Fast_GET_ITEM(lines.get(), i));
    if (has_marker(line.get(), markers)) {
      in_block = true;
      balance = 0;
    }
    if (in_block) {
      const Py_ssize_t opened = occurrences(line.get(), opening);
      balance = moved_balance(balance, opened, occurrences(line.get(), closing));
      if (balance <= 0) in_block = false;
      continue;
    }
    append(kept.get(), line.get());
  }
  // The new text holds the lines now; the read itself is no longer needed.
  lines = Ref{};
  read = Ref{};
  page.rewrite(kept.get());
}

Ref delete_blocks_from_html_file_impl(PyObject* module, const std::array<PyObject*, 2>& a) {
  remove_blocks(module, a[0], a[1], str::div_open, str::div_close);
  return Ref::newref(Py_None);
}

Ref delete_blocks_from_js_file_impl(PyObject* module, const std::array<PyObject*, 2>& a) {
  remove_blocks(module, a[0], a[1], str::brace_open, str::brace_close);
  return Ref::newref(Py_None);
}

}  // namespace

INSTALLER_ENTRY(delete_blocks_from_html_file)
INSTALLER_ENTRY(delete_blocks_from_js_file)

}  // namespace velmorin::installer
