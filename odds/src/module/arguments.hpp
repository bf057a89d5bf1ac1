// The solver's arguments, checked and turned into the solver's settings.
#pragma once

#include "core/refs.hpp"
#include "solver/solve.hpp"

#include <cstddef>

namespace velmorin::odds {

using core::PyErrOccurred;
using core::raise;
using core::Ref;
using core::require;
using core::require_status;

struct Request {
  Settings settings;
  std::size_t budget = 0;   // states
  unsigned threads = 1;     // solving stretches at once
  bool reuse_spins = true;  // false: every stretch follows its spins afresh (the reference)
  PyObject* progress = nullptr;  // borrowed; null when none
};

// Default budget: the states whose memory (kDefaultTableBytes) keeps the
// whole solve under 1 GB.
std::size_t default_budget();

// Parses solve(...)'s or trace(...)'s keywords. Throws PyErrOccurred with a
// TypeError or ValueError naming the argument.
Request parse_request(PyObject* args, PyObject* kwargs, bool with_numbers, PyObject** numbers);

}  // namespace velmorin::odds
