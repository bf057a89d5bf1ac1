// The C entries of the published functions and the macros that define them,
// from the table of published_table.hpp.
#pragma once

#include "frame/frame.hpp"
#include "frame/published_table.hpp"

namespace velmorin {

// Each function's C entry `py_<name>` (defined by VELMORIN_ENTRY_O /
// VELMORIN_ENTRY_KW beside its body `<name>_impl`) and, for a KW function,
// its signature `params::<name>`.
VELMORIN_PUBLISHED(VELMORIN_CORE_DECLARE_O, VELMORIN_CORE_DECLARE_KW)

}  // namespace velmorin

// Defines the C entry of the published function `name` beside its body.
#define VELMORIN_ENTRY_O(name) VELMORIN_CORE_ENTRY_O("Velmorin", name)
#define VELMORIN_ENTRY_KW(name) VELMORIN_CORE_ENTRY_KW("Velmorin", name, ::velmorin::params::name)
