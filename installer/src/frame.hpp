// The calling frame of the module's functions: traceback entries, argument
// binding by position or keyword, and the noexcept entry shim.
#pragma once

#include "refs.hpp"

#include <array>
#include <cstddef>
#include <new>

namespace installer {

// A traceback entry for one function; the code object is made on first use
// and kept for the process.
struct TracebackSite {
  const char* qualified_name;  // "Add_strategy_Velmorin.add_code_after_line"
  int line;
  PyObject* code = nullptr;
};

// Adds `site` to the pending exception's traceback; the pending exception
// survives even when making the entry fails.
void add_traceback(TracebackSite& site, PyObject* globals) noexcept;

// Runs `body` (returning Ref) for a Python-facing function. A thrown error
// gets the function's traceback entry and becomes a null return.
template <class Body>
PyObject* guarded(TracebackSite& site, PyObject* module, Body&& body) noexcept {
  try {
    return body().release();
  } catch (const PyErrOccurred&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in Add_strategy_Velmorin");
  }
  add_traceback(site, PyModule_GetDict(module));
  return nullptr;
}

// The parameter list of a function whose parameters are all required and
// may be given by position or by keyword.
struct Signature {
  static constexpr std::size_t kMaxParams = 4;
  const char* function;
  const char* const* params;
  std::size_t count;
  PyObject* interned[kMaxParams] = {};
};

// Binds a METH_FASTCALL | METH_KEYWORDS call to the signature, with the
// runtime's TypeError texts. The pointers in `out` are borrowed.
void bind_args(Signature& sig, PyObject** out, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

}  // namespace installer

// Defines `PyObject* py_<name>(module, args, nargsf, kwnames)` for a function
// whose body is `Ref <name>_impl(PyObject* module, PyObject* const* a)`.
#define INSTALLER_ENTRY(name, line, ...)                                                              \
  PyObject* py_##name(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) { \
    static constexpr const char* params[] = {__VA_ARGS__};                                            \
    constexpr std::size_t n = std::size(params);                                                      \
    static_assert(n <= ::installer::Signature::kMaxParams);                                           \
    static ::installer::Signature sig{#name, params, n};                                              \
    static ::installer::TracebackSite site{"Add_strategy_Velmorin." #name, line};                     \
    return ::installer::guarded(site, module, [&] {                                                   \
      std::array<PyObject*, n> a{};                                                                   \
      ::installer::bind_args(sig, a.data(), args, nargsf, kwnames);                                   \
      return name##_impl(module, a.data());                                                           \
    });                                                                                               \
  }
