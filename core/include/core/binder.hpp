// The keyword binder of METH_FASTCALL | METH_KEYWORDS functions whose
// parameters are all required and may each be given by position or by name.
// The runtime has no public parser for this form; the messages are the ones
// it gives for a Python function of the same signature.
#pragma once

#include "core/refs.hpp"
#include "core/strings.hpp"

#include <array>
#include <cstddef>

namespace velmorin::core {

// The parameter list of one function.
struct Signature {
  static constexpr std::size_t kMaxParams = 12;
  const char* function;        // for the messages: "switch_color"
  const char* const* params;   // the names, in order
  std::size_t count;
  PyObject* interned[kMaxParams] = {};  // the names, interned at first use
};

namespace binder_detail {

inline void intern_params(Signature& sig) {
  for (std::size_t i = 0; i < sig.count; ++i) intern_once(sig.interned[i], sig.params[i]);
}

// Index of the parameter called `key` (a str), or -1: identity first
// (interned names from ordinary calls), then by value.
inline Py_ssize_t find_param(const Signature& sig, PyObject* key) {
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (sig.interned[i] == key) return static_cast<Py_ssize_t>(i);
  }
  for (std::size_t i = 0; i < sig.count; ++i) {
    const int equal = PyUnicode_Compare(sig.interned[i], key);
    if (equal == -1 && PyErr_Occurred()) throw PyErrOccurred{};
    if (equal == 0) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

[[noreturn]] inline void report_missing(const Signature& sig, PyObject* const* out) {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < sig.count; ++i) missing += out[i] == nullptr;
  // As the runtime words it for a function of Python: every missing
  // parameter named, 'a', 'b', and 'c'.
  Ref names = require(PyUnicode_FromString(""));
  std::size_t listed = 0;
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (out[i]) continue;
    ++listed;
    const char* sep = listed == 1 ? "" : (listed == missing ? (missing > 2 ? ", and " : " and ") : ", ");
    names = require(PyUnicode_FromFormat("%U%s'%U'", names.get(), sep, sig.interned[i]));
  }
  raise_format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %U", sig.function, missing,
               missing == 1 ? "" : "s", names.get());
}

// Fills out[0 .. sig.count) with borrowed pointers from the call.
inline void bind_into(Signature& sig, PyObject** out, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nparams = static_cast<Py_ssize_t>(sig.count);
  if (nargs == nparams && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {  // every parameter by position
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    return;
  }
  intern_params(sig);
  if (nargs > nparams) {
    raise_format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", sig.function, nparams,
                 nparams == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
    const Py_ssize_t index = find_param(sig, key);
    if (index < 0) raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, key);
    if (out[index]) raise_format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.function, key);
    out[index] = args[nargs + k];
  }
  for (std::size_t i = 0; i < sig.count; ++i) {
    if (!out[i]) report_missing(sig, out);
  }
}

}  // namespace binder_detail

// Binds a call to the `N` parameters of `sig`. Throws TypeError (naming the
// function) on any mismatch. The pointers are borrowed from the call.
template <std::size_t N>
std::array<PyObject*, N> bind_args(Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  std::array<PyObject*, N> out{};
  binder_detail::bind_into(sig, out.data(), args, nargsf, kwnames);
  return out;
}

}  // namespace velmorin::core
