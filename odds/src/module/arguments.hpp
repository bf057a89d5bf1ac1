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

// The parameters of solve(...) and trace(...), all by name, with the
// defaults that parse_request applies as the signatures show them.
inline constexpr core::Param kSolveParams[] = {
    {"rules", "'live'"}, "base_unit", "balance", "goal", "max_loss", {"mode", "'Agressive'"}, {"swap_after", "0"},
    {"table_max", "None"}, {"wheel", "None"}, {"max_states", "None"}, {"progress", "None"}, {"color", "'Red'"},
    {"keep_colour", "False"}, {"threads", "None"}, {"reuse_spins", "True"},
};
inline constexpr core::Param kTraceParams[] = {
    {"rules", "'live'"}, "base_unit", "balance", "goal", "max_loss", "numbers", {"mode", "'Agressive'"},
    {"swap_after", "0"}, {"table_max", "None"}, {"color", "'Red'"},
};
inline constexpr core::Signature kSolve = core::keyword_only("solve", kSolveParams);
inline constexpr core::Signature kTrace = core::keyword_only("trace", kTraceParams);

// The name of a parameter of solve or trace: another does not compile.
struct ParamName {
  consteval ParamName(const char* name) : text(name) {
    for (const core::Signature* sig : {&kSolve, &kTrace}) {
      for (std::size_t i = 0; i < sig->count; ++i) {
        if (std::string_view(name) == sig->params[i].name) return;
      }
    }
    throw "not a parameter of solve or trace";
  }
  const char* text;
};

// The arguments of one call, as the core binder bound them to `signature`.
class Bound {
 public:
  constexpr Bound(const core::Signature& signature, PyObject* const* args) : signature_(signature), args_(args) {}
  // The argument `name` (borrowed), or null when it was not given or is no
  // parameter of this function.
  PyObject* operator[](ParamName name) const;

 private:
  const core::Signature& signature_;
  PyObject* const* args_;
};

// Checks solve(...)'s or trace(...)'s arguments. Throws PyErrOccurred with a
// TypeError or ValueError naming the argument.
Request parse_request(const Bound& given);

}  // namespace velmorin::odds
