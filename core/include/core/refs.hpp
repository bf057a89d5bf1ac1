// Owning references and error propagation, shared by the three extension
// modules (each compiles its own copy: nothing is shared at run time).
//
// core/ is the C-API layer under Velmorin, Add_strategy_Velmorin and
// _velmorin_odds: references and errors (this file), calls, iteration and
// lists (ops.hpp), the keyword binder (binder.hpp), interned-name tables
// (strings.hpp), the entry shim (entry.hpp), the init guard (init.hpp), a
// module body's imports and publication (module.hpp) and the with-block
// (with_block.hpp). It includes Python.h and the standard library only.
//
// Ownership rules, stated once:
//  * `Ref` owns exactly one strong reference or nothing. It is created with
//    `Ref::steal(p)` from a new reference (the usual C API return) or with
//    `Ref::newref(p)` from a borrowed pointer, which it increfs. It releases
//    its reference on every path; `release()` hands it back to the caller,
//    which is how a successful result is returned to Python.
//  * A raw `PyObject*` is always borrowed. Nothing takes ownership of a raw
//    pointer implicitly.
//  * A C API failure (null or negative result) is turned into a thrown
//    `PyErrOccurred` by `require`, with the Python exception left set. Only the
//    entry shims (entry.hpp) and the init guard (init.hpp) catch it; no C++
//    exception reaches CPython.
//
// A module names the part of the core it writes unqualified one by one, with
// using-declarations in its own namespace in its frame header (the plug-in's
// frame/ops.hpp, the installer's installer.hpp, the odds module's
// module/arguments.hpp); the rest is written core::name. No header says
// `using namespace`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace velmorin::core {

// Thrown after a C API call failed; the Python error indicator is set.
struct PyErrOccurred {};

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : p_(Py_XNewRef(other.p_)) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~Ref() { Py_XDECREF(p_); }

  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Takes over a new reference (may be null).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed pointer (may be null).
  static Ref newref(PyObject* p) noexcept { return Ref(Py_XNewRef(p)); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// A new reference from the C API, or a throw when it failed.
inline Ref require(PyObject* p) {
  if (!p) throw PyErrOccurred{};
  return Ref::steal(p);
}

// A status from the C API (negative on failure), or a throw when it failed.
inline int require_status(int status) {
  if (status < 0) throw PyErrOccurred{};
  return status;
}

// Throws when the error indicator is set: the end of a loop over
// PyIter_Next, whose null return means "done" or "failed".
inline void require_no_error() {
  if (PyErr_Occurred()) throw PyErrOccurred{};
}

// Sets a Python exception and throws, for failures detected in our own code.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PyErrOccurred{};
}

// The same with a PyUnicode_FromFormat message.
template <class... Args>
[[noreturn]] void raise_format(PyObject* type, const char* format, Args... args) {
  PyErr_Format(type, format, args...);
  throw PyErrOccurred{};
}

// The pending exception, taken out of the error indicator and put back when
// the scope ends, so that clean-up code in between may call the C API.
class PendingError {
 public:
  PendingError() noexcept : error_(PyErr_GetRaisedException()) {}
  ~PendingError() { PyErr_SetRaisedException(error_); }
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;

 private:
  PyObject* error_;
};

// `error` as the handled exception (sys.exception()) while the scope lasts,
// as while an except clause or a with-block's __exit__ runs: an error raised
// there carries it as its context.
class HandlingScope {
 public:
  explicit HandlingScope(PyObject* error) noexcept : outer_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(error);
  }
  ~HandlingScope() {
    PyErr_SetHandledException(outer_);
    Py_XDECREF(outer_);
  }
  HandlingScope(const HandlingScope&) = delete;
  HandlingScope& operator=(const HandlingScope&) = delete;

 private:
  PyObject* outer_;
};

}  // namespace velmorin::core
