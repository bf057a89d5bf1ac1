// The anchored insertions: the fragment goes after the first line that
// contains the anchor (and after the lines that the operation copies).
#include "installer.hpp"
#include "names.hpp"
#include "operations.hpp"
#include "page.hpp"

#include <new>

namespace velmorin::installer {
namespace {

// print(text), with `print` resolved now.
void print_line(PyObject* module, PyObject* text) {
  Ref print = lookup_name(module, str::print);
  call(print.get(), text);
}

// except Exception as error: print(f"An error occurred: {error}")
// Anything outside the Exception family (KeyboardInterrupt, SystemExit)
// goes on to the caller.
template <class Body>
void reporting_errors(PyObject* module, Body&& body) {
  try {
    body();
    return;
  } catch (const PyErrOccurred&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrOccurred{};
  Ref error = Ref::steal(PyErr_GetRaisedException());
  HandlingScope handling(error.get());
  Ref text = require(PyObject_Format(error.get(), str::empty));
  Ref line = require(PyUnicode_FromFormat("An error occurred: %U", text.get()));
  print_line(module, line.get());
}

bool contains(PyObject* line, PyObject* target) { return require_status(PySequence_Contains(line, target)) != 0; }

// The matching line, as `add_code_after_line` keeps it: without its line feed.
void drop_line_feed_of_last(PyObject* output) {
  const Py_ssize_t last = PyList_GET_SIZE(output) - 1;
  PyObject* line = PyList_GET_ITEM(output, last);
  Ref ends = call_method(line, str::endswith, str::lf);
  if (require_status(PyObject_IsTrue(ends.get())) == 0) return;
  Ref stripped = call_method(line, str::rstrip, str::lf);
  require_status(PyList_SetItem(output, last, stripped.release()));
}

// The operation's own step at the matching line i of `lines` (n lines).
void copy_following(PyObject* output, PyObject* lines, Py_ssize_t i, Py_ssize_t n, Copied copied) {
  PyObject* const* items = PySequence_Fast_ITEMS(lines);
  switch (copied) {
    case Copied::none:
      drop_line_feed_of_last(output);
      break;
    case Copied::one:
      if (i + 1 < n) append(output, items[i + 1]);
      break;
    case Copied::three:
      if (i + 3 < n) {
        for (Py_ssize_t k = 1; k <= 3; ++k) append(output, items[i + k]);
      }
      break;
  }
}

// Whether `fragment` already stands in the lines as read.
bool already_present(PyObject* lines, PyObject* fragment) {
  Ref empty = Ref::newref(str::empty);
  Ref text = call_method(empty.get(), str::join, lines);
  return require_status(PySequence_Contains(text.get(), fragment)) != 0;
}

void insert(PyObject* module, PyObject* path, PyObject* code, PyObject* target, Copied copied, Repeat repeat) {
  Page page(module, path);
  Ref read = page.read_lines();
  if (repeat == Repeat::skip_if_present && already_present(read.get(), code)) return;
  Ref lines = require(PySequence_Fast(read.get(), "readlines() must return a sequence"));
  Ref output = new_list();
  bool found = false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(lines.get()); ++i) {
    PyObject* line = PySequence_Fast_GET_ITEM(lines.get(), i);
    append(output.get(), line);
    if (!found && contains(line, target)) {
      copy_following(output.get(), lines.get(), i, PySequence_Fast_GET_SIZE(lines.get()), copied);
      append(output.get(), code);
      found = true;
    }
  }
  if (!found) {
    Ref shown = require(PyObject_Format(target, str::empty));
    Ref message = require(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
    print_line(module, message.get());
    return;
  }
  // The new text holds the lines now; the read itself is no longer needed.
  lines = Ref{};
  read = Ref{};
  page.rewrite(output.get());
}

Ref insertion_entry(PyObject* module, const std::array<PyObject*, 3>& a, Copied copied) {
  insert_after_anchor(module, a[0], a[1], a[2], copied);
  return Ref::newref(Py_None);
}

Ref add_code_after_line_impl(PyObject* module, const std::array<PyObject*, 3>& a) {
  return insertion_entry(module, a, Copied::none);
}
Ref add_code_after_two_lines_impl(PyObject* module, const std::array<PyObject*, 3>& a) {
  return insertion_entry(module, a, Copied::one);
}
Ref add_code_after_three_lines_impl(PyObject* module, const std::array<PyObject*, 3>& a) {
  return insertion_entry(module, a, Copied::three);
}

}  // namespace

void insert_after_anchor(PyObject* module, PyObject* path, PyObject* code, PyObject* target, Copied copied,
                         Repeat repeat) {
  reporting_errors(module, [&] { insert(module, path, code, target, copied, repeat); });
}

INSTALLER_ENTRY(add_code_after_line)
INSTALLER_ENTRY(add_code_after_two_lines)
INSTALLER_ENTRY(add_code_after_three_lines)

}  // namespace velmorin::installer
