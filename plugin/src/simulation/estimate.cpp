// Velmorin_Percentage: the share of 10000 simulated sessions that reach the
// goal, in percent, rounded to two decimals.
#include "frame/published.hpp"
#include "simulation/reached.hpp"
#include "simulation/namespace_watch.hpp"
#include "simulation/session.hpp"

namespace velmorin {
namespace {

// print(text), with print looked up by name now.
void print_line(PyObject* module, PyObject* text) { call_name(module, Reached::print, text); }

constexpr long kRepetition = 10000;  // as num::i10000

// `answer == "yes"`; the module's own simulator answers with the interned
// "yes" or "no", whose comparison is known without asking.
bool is_yes(PyObject* answer) {
  if (answer == str::yes) return true;
  if (answer == str::no) return false;
  return ops::eq(answer, str::yes);
}

// The number of sessions that reached the goal among those that
// `for i in range(repetition)` plays. With the runtime's own range that is
// simply `repetition` sessions, without making the ints.
long count_reached(PyObject* module, const std::array<PyObject*, 6>& a) {
  long reached = 0;
  // Every session gets the same four objects, so what a session works out
  // before its first spin (and the money of each step) is worked out once.
  sim::SessionPlan plan(sim::Arguments{a[0], a[1], a[2], a[3]});
  // Plays at most `at_most` sessions, at least one; how many it played.
  auto play = [&](long at_most) -> long {
    if (namespace_as_published()) {
      // The namespace still holds the module's own simulator: its C entry
      // is what each call would reach.
      const long played = play_simulator_sessions(module, plan, at_most, reached);
      if (played < 0) throw PyErrOccurred{};
      if (played > 0) return played;
    }
    Ref answer = call_name(module, Reached::Velmorin_Simulator, a[0], a[1], a[2], a[3]);
    if (is_yes(answer.get())) ++reached;
    return 1;
  };
  if (builtin::range == reinterpret_cast<PyObject*>(&PyRange_Type)) {
    for (long i = 0; i < kRepetition;) i += play(kRepetition - i);
    return reached;
  }
  Ref sessions = ops::call(builtin::range, num::i10000);
  for_each_item(sessions.get(), [&](PyObject*) { play(1); });
  return reached;
}

}  // namespace

Ref Velmorin_Percentage_impl(PyObject* module, const std::array<PyObject*, 6>& a) {
  RecursionGuard level(" in Velmorin_Percentage");
  if (!ops::truth(a[5])) print_line(module, str::wait_probability);  // already_checked
  Ref count = require(PyLong_FromLong(count_reached(module, a)));  // username is not used
  Ref hundredfold = ops::mul(count.get(), num::i100);
  Ref share = ops::true_div(hundredfold.get(), num::i10000);
  return ops::call(builtin::round, share.get(), num::int_(2));
}

VELMORIN_ENTRY_KW(Velmorin_Percentage)

}  // namespace velmorin
