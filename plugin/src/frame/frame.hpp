// The calling frame shared by every published function: name resolution at
// call time, traceback entries, argument parsing and the noexcept entry shim.
#pragma once

#include "frame/names.hpp"
#include "frame/ops.hpp"

#include <array>
#include <iterator>
#include <new>

namespace velmorin {

// `name` as a function body sees it: the module namespace first, then the
// built-ins, at the moment of the call. NameError when neither has it.
Ref lookup_name(PyObject* module, PyObject* name);

// name(*args), with `name` resolved as above.
template <class... Args>
Ref call_name(PyObject* module, PyObject* name, Args... args) {
  Ref fn = lookup_name(module, name);
  return ops::call(fn.get(), args...);
}

// A traceback entry for one function of the module. The code object is made
// on first use and kept for the process.
struct TracebackSite {
  const char* qualified_name;  // "Velmorin.get_color"
  int line;
  PyObject* code = nullptr;
};

// Adds the entry `site` to the pending exception's traceback; the pending
// exception survives even if making the entry fails.
void add_traceback(TracebackSite& site, PyObject* globals) noexcept;

// Runs `body` (returning Ref) for a Python-facing function. A thrown error
// gets the function's traceback entry and becomes a null return; nothing C++
// leaves this frame.
template <class Body>
PyObject* guarded(TracebackSite& site, PyObject* module, Body&& body) noexcept {
  try {
    return body().release();
  } catch (const PyErrOccurred&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in Velmorin");
  }
  add_traceback(site, PyModule_GetDict(module));
  return nullptr;
}

// The parameter list of a positional-or-keyword function.
struct Signature {
  static constexpr std::size_t kMaxParams = 12;
  const char* function;        // for the messages: "switch_color"
  const char* const* params;   // the names, in order
  std::size_t count;
  PyObject* interned[kMaxParams] = {};  // the names, interned at first use
};

// Binds a METH_FASTCALL | METH_KEYWORDS call to `N` required parameters, by
// position or by name. Throws TypeError (naming the function) on any
// mismatch. The returned pointers are borrowed from the call's arguments.
template <std::size_t N>
std::array<PyObject*, N> bind_args(Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

void bind_args_into(Signature& sig, PyObject** out, std::size_t n, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames);

template <std::size_t N>
std::array<PyObject*, N> bind_args(Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  std::array<PyObject*, N> out{};
  bind_args_into(sig, out.data(), N, args, nargsf, kwnames);
  return out;
}

}  // namespace velmorin

// Defines the C entry of a one-argument function `name`, whose body is
// `Ref name##_impl(PyObject* module, PyObject* arg)`.
#define VELMORIN_ENTRY_O(name, line)                                            \
  PyObject* py_##name(PyObject* module, PyObject* arg) {                       \
    static ::velmorin::TracebackSite site{"Velmorin." #name, line};            \
    return ::velmorin::guarded(site, module, [&] { return name##_impl(module, arg); }); \
  }

// Defines the C entry of a positional-or-keyword function `name` with the
// given parameter names; the body is
// `Ref name##_impl(PyObject* module, const std::array<PyObject*, N>& a)`.
#define VELMORIN_ENTRY_KW(name, line, ...)                                      \
  PyObject* py_##name(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) { \
    static constexpr const char* params[] = {__VA_ARGS__};                     \
    constexpr std::size_t n = std::size(params);                               \
    static_assert(n <= ::velmorin::Signature::kMaxParams);                     \
    static ::velmorin::Signature sig{#name, params, n};                        \
    static ::velmorin::TracebackSite site{"Velmorin." #name, line};            \
    return ::velmorin::guarded(site, module, [&] {                             \
      auto a = ::velmorin::bind_args<n>(sig, args, nargsf, kwnames);           \
      return name##_impl(module, a);                                           \
    });                                                                        \
  }
