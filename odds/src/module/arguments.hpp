// The solver's arguments, checked and turned into the solver's settings.
#pragma once

#include "core/binder.hpp"
#include "core/refs.hpp"
#include "solver/solve.hpp"

#include <cstddef>
#include <string_view>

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

// The arguments of one call, as the core binder bound them to `signature`.
class Bound {
 public:
  constexpr Bound(const core::Signature& signature, PyObject* const* args) : signature_(signature), args_(args) {}
  // The argument `name` (borrowed), or null when it was not given or is no
  // parameter of the function.
  PyObject* operator[](std::string_view name) const;

 private:
  const core::Signature& signature_;
  PyObject* const* args_;
};

// Checks solve(...)'s or trace(...)'s arguments. Throws PyErrOccurred with a
// TypeError or ValueError naming the argument.
Request parse_request(const Bound& given);

}  // namespace velmorin::odds
