// The calling frame of a published function: name lookup at call time,
// traceback entries and the noexcept entry shim.
#pragma once

#include "core/binder.hpp"
#include "core/refs.hpp"

#include <frameobject.h>  // PyFrame_New

#include <array>
#include <new>

namespace velmorin::core {

// A C entry of any calling convention as the PyCFunction of a method table.
template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// What a lookup of `name` gives once the module namespace had no entry for
// it: `builtins` (a dict, may be null), then NameError. For a lookup that
// failed with an error, that error.
inline Ref name_from_builtins(PyObject* name, PyObject* builtins) {
  PyObject* found = nullptr;
  if (!PyErr_Occurred() && builtins) found = PyDict_GetItemWithError(builtins, name);
  if (found) return Ref::newref(found);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  throw PyErrOccurred{};
}

// `name` as a function body of `module` sees it now: the module namespace,
// then `builtins` (a dict). NameError when neither has it.
inline Ref lookup_name(PyObject* module, PyObject* name, PyObject* builtins) {
  PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), name);
  if (found) return Ref::newref(found);
  return name_from_builtins(name, builtins);
}

// A traceback entry for one function, all at the same line. Its code object
// is made for each error and kept by the frame alone: an object kept for the
// process would belong to the interpreter that made it, and a module may be
// loaded into several (each with its own allocator and GIL).
struct TracebackSite {
  const char* file;            // "Velmorin"
  const char* qualified_name;  // "Velmorin.get_color"
};

inline constexpr int kTracebackLine = 1;

// Adds `site` to the pending exception's traceback; the pending exception
// survives even when making the entry fails.
inline void add_traceback(const TracebackSite& site, PyObject* globals) noexcept {
  PyFrameObject* frame = nullptr;
  {
    // Making the frame must neither see nor clobber the error being reported.
    PendingError pending;
    PyCodeObject* code = globals ? PyCode_NewEmpty(site.file, site.qualified_name, kTracebackLine) : nullptr;
    if (code) {
      frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
      Py_DECREF(code);
    }
    PyErr_Clear();  // a failure to make the entry must not replace the real error
  }
  if (frame) {
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
  }
}

// Turns whatever `body` threw into a set Python error: a Python error stays,
// a lack of memory is MemoryError, anything else a SystemError.
template <class Body>
bool ran_without_throwing(const char* module_name, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const PyErrOccurred&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_Format(PyExc_SystemError, "unexpected C++ exception in %s", module_name);
  }
  return false;
}

// Runs `body` (returning Ref) for a Python-facing function. A thrown error
// gets the function's traceback entry and becomes a null return; nothing C++
// leaves this frame.
template <class Body>
PyObject* guarded(const TracebackSite& site, PyObject* module, Body&& body) noexcept {
  PyObject* result = nullptr;
  if (ran_without_throwing(site.file, [&] { result = body().release(); })) return result;
  add_traceback(site, PyModule_GetDict(module));
  return nullptr;
}

}  // namespace velmorin::core

// A module lists its functions once, as a table of X-macro entries:
//   NOARGS(name)            no parameters (METH_NOARGS)
//   O(name)                 one positional argument (METH_O)
//   KW(name, "a", "b", ...) required parameters, each by position or by name
//                           (METH_FASTCALL | METH_KEYWORDS)
// The VELMORIN_CORE_DECLARE_* macros expand a table into the declarations of
// each C entry `py_<name>` (and, for KW, its signature `params::<name>`), the
// VELMORIN_CORE_METHOD_* macros into rows of a method table. Beside each
// body `<name>_impl`, VELMORIN_CORE_ENTRY_* defines its entry.
#define VELMORIN_CORE_DECLARE_NOARGS(name) PyObject* py_##name(PyObject* module, PyObject* unused);
#define VELMORIN_CORE_DECLARE_O(name) PyObject* py_##name(PyObject* module, PyObject* arg);
#define VELMORIN_CORE_DECLARE_KW(name, ...)                                                                   \
  namespace params {                                                                                          \
  inline constexpr ::velmorin::core::Param name##_names[] = {__VA_ARGS__};                                    \
  inline constexpr ::velmorin::core::Signature name = ::velmorin::core::positional_or_keyword(#name, name##_names); \
  }                                                                                                           \
  PyObject* py_##name(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

#define VELMORIN_CORE_METHOD_NOARGS(name) {#name, py_##name, METH_NOARGS, nullptr},
#define VELMORIN_CORE_METHOD_O(name) {#name, py_##name, METH_O, nullptr},
#define VELMORIN_CORE_METHOD_KW(name, ...) \
  {#name, ::velmorin::core::as_cfunction(py_##name), METH_FASTCALL | METH_KEYWORDS, nullptr},

// The C entry `py_<name>` of module `file` for a function without parameters,
// whose body is `Ref <name>_impl(PyObject* module)`.
#define VELMORIN_CORE_ENTRY_NOARGS(file, name)                                          \
  PyObject* py_##name(PyObject* module, PyObject*) {                                    \
    static constexpr ::velmorin::core::TracebackSite site{file, file "." #name};        \
    return ::velmorin::core::guarded(site, module, [&] { return name##_impl(module); }); \
  }

// The C entry `py_<name>` of a one-argument function of module `file`, whose
// body is `Ref <name>_impl(PyObject* module, PyObject* arg)`.
#define VELMORIN_CORE_ENTRY_O(file, name)                                                       \
  PyObject* py_##name(PyObject* module, PyObject* arg) {                                       \
    static constexpr ::velmorin::core::TracebackSite site{file, file "." #name};               \
    return ::velmorin::core::guarded(site, module, [&] { return name##_impl(module, arg); }); \
  }

// The C entry `py_<name>` of a function taking keywords, bound by the core
// binder to `signature` (a constant Signature); the body is
// `Ref <name>_impl(PyObject* module, const std::array<PyObject*, signature.count>& a)`.
#define VELMORIN_CORE_ENTRY_KW(file, name, signature)                                                   \
  PyObject* py_##name(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) { \
    static constexpr ::velmorin::core::TracebackSite site{file, file "." #name};                       \
    return ::velmorin::core::guarded(site, module, [&] {                                               \
      const auto a = ::velmorin::core::bind_args<(signature).count>(signature, args, nargsf, kwnames); \
      return name##_impl(module, a);                                                                   \
    });                                                                                                \
  }
