// Owning references and error propagation for the installer module.
//
// Ownership rules, stated once:
//  * `Ref` owns exactly one strong reference or nothing. `Ref::steal(p)` takes
//    over a new reference (the usual C API return), `Ref::newref(p)` increfs a
//    borrowed pointer. The reference is released on every path; `release()`
//    hands it to the caller, which is how a result goes back to Python.
//  * A raw `PyObject*` is always borrowed.
//  * A failed C API call (null or negative result) becomes a thrown
//    `PyErrOccurred` through `require`, with the Python error left set. Only
//    the entry shims catch it; no C++ exception reaches CPython.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <utility>

namespace installer {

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

  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  static Ref newref(PyObject* p) noexcept { return Ref(Py_XNewRef(p)); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

inline Ref require(PyObject* p) {
  if (!p) throw PyErrOccurred{};
  return Ref::steal(p);
}

inline int require_status(int status) {
  if (status < 0) throw PyErrOccurred{};
  return status;
}

inline Ref getattr(PyObject* o, PyObject* name) { return require(PyObject_GetAttr(o, name)); }

// callable(*args), positional only.
template <class... Args>
Ref call(PyObject* callable, Args... args) {
  std::array<PyObject*, sizeof...(Args) + 1> stack{nullptr, args...};
  return require(PyObject_Vectorcall(callable, stack.data() + 1,
                                     sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(*args), positional only.
template <class... Args>
Ref call_method(PyObject* obj, PyObject* name, Args... args) {
  std::array<PyObject*, sizeof...(Args) + 1> stack{obj, args...};
  return require(PyObject_VectorcallMethod(name, stack.data(),
                                           (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The pending exception, taken out of the error indicator and put back when
// the guard ends, so clean-up code can call the C API safely in between.
class PendingError {
 public:
  PendingError() noexcept : error_(PyErr_GetRaisedException()) {}
  ~PendingError() { PyErr_SetRaisedException(error_); }
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;

 private:
  PyObject* error_;
};

}  // namespace installer
