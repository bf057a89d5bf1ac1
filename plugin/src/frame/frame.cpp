/*
 * Resolves a name at the moment of a call, sorts a call's arguments into parameter slots, and adds
 * a traceback entry to an exception on its way out. The binder works in a fixed order: names
 * interned, positional arguments placed, keywords placed, gaps reported. It relies on the slots
 * being null on entry, since a null slot is its only sign of a parameter not yet given. Failures
 * leave as PyErrOccurred with the Python exception set; the traceback helper is noexcept and
 * swallows its own errors.
 */
#include "frame/frame.hpp"

#include <frameobject.h>  // PyFrame_New

namespace velmorin {

Ref lookup_name(PyObject* module, PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), name);
  // A null result can also mean the lookup itself failed, so the built-ins are asked only when no
  // error is set.
  if (!found && !PyErr_Occurred() && builtin::dict) found = PyDict_GetItemWithError(builtin::dict, name);
  if (found) return Ref::newref(found);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  throw PyErrOccurred{};
}

void add_traceback(TracebackSite& site, PyObject* globals) noexcept {
  // Making the frame must not see, or clobber, the exception being reported.
  PyObject* pending = PyErr_GetRaisedException();
  // Made at the site's first failure and kept there, so later failures reuse the code object.
  if (!site.code) site.code = reinterpret_cast<PyObject*>(PyCode_NewEmpty("Velmorin", site.qualified_name, site.line));
  PyFrameObject* frame = nullptr;
  if (site.code && globals) {
    frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(site.code), globals, nullptr);
  }
  PyErr_Clear();  // a failure to make the entry must not replace the real error
  PyErr_SetRaisedException(pending);
  if (frame) {
    // Must follow the restoring of the exception: the entry is attached to whichever exception is
    // current.
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
  }
}

namespace {

void intern_params(Signature& sig) {
  for (std::size_t i = 0; i < sig.count; ++i) {
    // The signature keeps the reference; names made before a failure stay and are skipped next
    // time.
    if (!sig.interned[i]) sig.interned[i] = require(PyUnicode_InternFromString(sig.params[i])).release();
  }
}

// Index of the parameter called `key`, or -1: identity first (interned names
// from ordinary calls), then by value.
Py_ssize_t find_param(const Signature& sig, PyObject* key) {
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (sig.interned[i] == key) return static_cast<Py_ssize_t>(i);
  }
  for (std::size_t i = 0; i < sig.count; ++i) {
    int equal = PyUnicode_Compare(sig.interned[i], key);
    // -1 means both "sorts before" and "failed"; only the error indicator tells them apart.
    if (equal == -1 && PyErr_Occurred()) throw PyErrOccurred{};
    if (equal == 0) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

[[noreturn]] void report_missing(const Signature& sig, PyObject** out, std::size_t n) {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < n; ++i) missing += out[i] == nullptr;
  // As the runtime words it for a function of Python: every missing
  // parameter named, 'a', 'b', and 'c'.
  Ref names = require(PyUnicode_FromString(""));
  std::size_t listed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i]) continue;
    ++listed;
    // With two missing, the second gets " and " without a comma: 'a' and 'b'.
    const char* sep = listed == 1 ? "" : (listed == missing ? (missing > 2 ? ", and " : " and ") : ", ");
    names = require(PyUnicode_FromFormat("%U%s'%U'", names.get(), sep, sig.interned[i]));
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %U", sig.function, missing,
               missing == 1 ? "" : "s", names.get());
  throw PyErrOccurred{};
}

}  // namespace

void bind_args_into(Signature& sig, PyObject** out, std::size_t n, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames) {
  intern_params(sig);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nparams = static_cast<Py_ssize_t>(n);
  // Checked before the copy below, which would otherwise write past the `n` slots.
  if (nargs > nparams) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", sig.function, nparams,
                 nparams == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    throw PyErrOccurred{};
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
      throw PyErrOccurred{};
    }
    const Py_ssize_t index = find_param(sig, key);
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, key);
      throw PyErrOccurred{};
    }
    // Filled already by a positional argument or by an earlier equal keyword.
    if (out[index]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.function, key);
      throw PyErrOccurred{};
    }
    // Keyword values follow the positional ones: with two positional arguments, the first
    // keyword's value is args[2]. The slots hold borrowed references.
    out[index] = args[nargs + k];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!out[i]) report_missing(sig, out, n);
  }
}

}  // namespace velmorin
