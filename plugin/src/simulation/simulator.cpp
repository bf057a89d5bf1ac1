// Velmorin_Simulator: one simulated session, "yes" when it reached its goal.
#include "frame/published.hpp"
#include "simulation/namespace_watch.hpp"
#include "simulation/session.hpp"

#include <cstring>
#include <optional>

namespace velmorin {
namespace sim {

// The round fixed at initialisation is the runtime's own built-in when it is
// the builtins module's C function of that name. One put there before the
// import (any other object) may round differently: then every rounding is a
// call of it, on the generic path. Decided once per object fixed.
bool round_is_the_runtimes() {
  static PyObject* decided_for = nullptr;
  static bool answer = false;
  PyObject* round = builtin::round;
  if (round != decided_for) {
    decided_for = round;
    answer = round && PyCFunction_CheckExact(round) && PyCFunction_GET_SELF(round) == builtin::module &&
             std::strcmp(reinterpret_cast<PyCFunctionObject*>(round)->m_ml->ml_name, "round") == 0;
  }
  return answer;
}

bool native_allowed() { return round_is_the_runtimes() && namespace_as_published(); }

bool simulate(PyObject* module, const Arguments& args, PathReport* report) {
  SessionPlan plan(args);  // worked out only if the native path may play
  return simulate(module, plan, report);
}

bool simulate(PyObject* module, SessionPlan& plan, PathReport* report) {
  const Arguments& args = plan.args;
  PathReport local;
  PathReport& r = report ? *report : local;
  if (native_allowed()) {
    if (plan.kind == SessionPlan::Kind::finished) {  // no spin: nothing to call
      r.path = PathReport::Path::native;
      return plan.reached;
    }
    std::optional<Handover> handover;
    const NativeEnd end = play_native(module, plan, handover, r.native_spins);
    if (end != NativeEnd::not_eligible) r.path = PathReport::Path::native;
    switch (end) {
      case NativeEnd::goal_reached: return true;
      case NativeEnd::goal_missed: return false;
      case NativeEnd::handed_over:
        r.path = PathReport::Path::handed_over;
        return play_generic(module, handover->state, std::move(handover->pending_result));
      case NativeEnd::not_eligible: break;
    }
  }
  r.path = PathReport::Path::generic;
  State s = start_generic(module, args);
  return play_generic(module, s, Ref());
}

}  // namespace sim

Ref Velmorin_Simulator_impl(PyObject* module, const std::array<PyObject*, 4>& a) {
  RecursionGuard level(" in Velmorin_Simulator");
  const bool reached = sim::simulate(module, sim::Arguments{a[0], a[1], a[2], a[3]});
  return Ref::newref(reached ? str::yes : str::no);
}

VELMORIN_ENTRY_KW(Velmorin_Simulator)

namespace {

// The traceback entry of a session that the estimate plays without the call:
// the one the simulator's own entry adds.
core::TracebackSite g_session_site{"Velmorin", "Velmorin.Velmorin_Simulator"};

}  // namespace

long play_simulator_sessions(PyObject* module, sim::SessionPlan& plan, long at_most, long& reached) noexcept {
  long played = 0;
  Ref done = Ref::steal(core::guarded(g_session_site, module, [&] {
    while (played < at_most && namespace_as_published()) {
      // Working the plan out calls nothing of the runtime, so it may as
      // well be done before the first session needs it.
      if (plan.kind == sim::SessionPlan::Kind::unprepared && sim::native_allowed()) sim::prepare(plan);
      if (const long fast = sim::play_native_sessions(module, plan, at_most - played, reached)) {
        played += fast;
        continue;
      }
      reached += sim::simulate(module, plan) ? 1 : 0;
      ++played;
    }
    return Ref::newref(Py_None);
  }));
  return done ? played : -1;
}

}  // namespace velmorin
