// The C entries of the published functions and the macros that define them,
// from the table of published_table.hpp.
#pragma once

#include "frame/frame.hpp"
#include "frame/published_table.hpp"

#include <array>
#include <iterator>

namespace velmorin {

// Each function's C entry `py_<name>` and the body `<name>_impl` it runs
// (defined by VELMORIN_ENTRY_O / VELMORIN_ENTRY_KW beside the body).
#define VELMORIN_DECLARE_O(name)                   \
  PyObject* py_##name(PyObject* module, PyObject* arg); \
  Ref name##_impl(PyObject* module, PyObject* arg);
#define VELMORIN_DECLARE_KW(name, ...)                                                                   \
  namespace params {                                                                                     \
  inline constexpr const char* name[] = {__VA_ARGS__};                                                   \
  }                                                                                                      \
  PyObject* py_##name(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);    \
  Ref name##_impl(PyObject* module, const std::array<PyObject*, std::size(params::name)>& a);
VELMORIN_PUBLISHED(VELMORIN_DECLARE_O, VELMORIN_DECLARE_KW)
#undef VELMORIN_DECLARE_O
#undef VELMORIN_DECLARE_KW

}  // namespace velmorin

// Defines the C entry of the published function `name` beside its body.
#define VELMORIN_ENTRY_O(name) VELMORIN_CORE_ENTRY_O("Velmorin", name)
#define VELMORIN_ENTRY_KW(name) VELMORIN_CORE_ENTRY_KW("Velmorin", name, ::velmorin::params::name)
