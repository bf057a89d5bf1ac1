// Every name that a simulated session, the estimate and the base unit search
// reach by name while they run, declared once. The code of those paths (and
// of the betting functions they call) looks these names up through
// `Reached`, so a name missing here does not compile there; the namespace
// watch follows the names whose changes the native path must see; the test
// hooks hand the list to the tests, which check it against the calls a
// recording namespace sees.
//
// X(name, kind):
//   wheel     the host's wheel module, asked at every spin
//   session   a betting function, reached by a session directly or through
//             another betting function
//   estimate  reached by the estimate (its sessions)
//   search    reached by the base unit search only (no native path)
//   output    the wait lines' print: a built-in unless the namespace has one
#pragma once

#include "frame/frame.hpp"

#include <cstddef>
#include <iterator>

#define VELMORIN_REACHED_NAMES(X)        \
  X(Percentages, wheel)                  \
  X(get_color, session)                  \
  X(get_dozen, session)                  \
  X(get_column, session)                 \
  X(bet_amount_on_color, session)        \
  X(bet_amount_on_dozen, session)        \
  X(bet_amount_on_column, session)       \
  X(bet_amount_on_double_street, session) \
  X(bet_amount_per_step, session)        \
  X(profit_on_color, session)            \
  X(profit_on_dozen, session)            \
  X(profit_on_column, session)           \
  X(profit_on_double_street, session)    \
  X(profit_brut_on_step, session)        \
  X(profit_net_on_step, session)         \
  X(calculate_step, session)             \
  X(Velmorin_Simulator, estimate)        \
  X(Velmorin_Percentage, search)         \
  X(Tavrinox, search)                    \
  X(print, output)

namespace velmorin {

enum class ReachedKind { wheel, session, estimate, search, output };

enum class Reached : int {
#define VELMORIN_REACHED_ENUM(name, kind) name,
  VELMORIN_REACHED_NAMES(VELMORIN_REACHED_ENUM)
#undef VELMORIN_REACHED_ENUM
};

struct ReachedEntry {
  PyObject* const* name;  // the interned name (frame/names.hpp), made at initialisation
  ReachedKind kind;
};

inline constexpr ReachedEntry kReachedNames[] = {
#define VELMORIN_REACHED_ENTRY(name, kind) {&str::name, ReachedKind::kind},
    VELMORIN_REACHED_NAMES(VELMORIN_REACHED_ENTRY)
#undef VELMORIN_REACHED_ENTRY
};
inline constexpr std::size_t kReachedCount = std::size(kReachedNames);

inline constexpr std::size_t index_of(Reached r) { return static_cast<std::size_t>(r); }
inline PyObject* name_of(Reached r) { return *kReachedNames[index_of(r)].name; }

// The lookups and calls of the paths above, by a declared name.
inline Ref lookup_name(PyObject* module, Reached r) { return lookup_name(module, name_of(r)); }

template <class... Args>
Ref call_name(PyObject* module, Reached r, Args... args) {
  return call_name(module, name_of(r), args...);
}

}  // namespace velmorin
