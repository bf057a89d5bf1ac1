// The calling frame of the installer's functions: the shared C-API core
// (owning references, errors, the keyword binder with the runtime's
// messages, the noexcept entry shim with its traceback entry), used
// unqualified here.
#pragma once

#include "core/entry.hpp"
#include "core/ops.hpp"

#include <array>
#include <iterator>

namespace velmorin::installer {
using namespace velmorin::core;
}  // namespace velmorin::installer

// Defines `PyObject* py_<name>(module, args, nargsf, kwnames)` for a function
// whose parameters (all required, by position or by keyword) are the given
// names and whose body is
// `Ref <name>_impl(PyObject* module, const std::array<PyObject*, N>& a)`.
#define INSTALLER_ENTRY(name, ...)                                  \
  constexpr const char* name##_params[] = {__VA_ARGS__};            \
  VELMORIN_CORE_ENTRY_KW("Add_strategy_Velmorin", name, name##_params)
