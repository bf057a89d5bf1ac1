// Velmorin_Strategy: one call plays one whole live session through the host
// and returns None. The session record lives on this call's stack; an error
// anywhere ends the run at once, with nothing stored or sent after it.
#include "frame/published.hpp"
#include "live/live_session.hpp"

namespace velmorin {
namespace live {

PyObject* graph(const LiveSession& s) {
  if (!s.live_graph) {
    raise(PyExc_UnboundLocalError, "cannot access local variable 'live_graph' where it is not associated with a value");
  }
  return s.live_graph.get();
}

namespace {

LiveSession session_from_arguments(PyObject* module, const std::array<PyObject*, 11>& a) {
  LiveSession s(module);
  s.casino = Ref::newref(a[0]);
  s.table = Ref::newref(a[1]);
  s.currency = Ref::newref(a[2]);
  s.base_unit = Ref::newref(a[3]);
  s.initial_balance = Ref::newref(a[4]);
  s.goal = Ref::newref(a[5]);
  s.max_loss = Ref::newref(a[6]);
  s.to_addr = Ref::newref(a[8]);
  s.version = Ref::newref(a[9]);
  s.live_stats = Ref::newref(a[10]);
  s.click_pause = require(PyFloat_FromDouble(0.01));
  return s;
}

}  // namespace
}  // namespace live

Ref Velmorin_Strategy_impl(PyObject* module, const std::array<PyObject*, 11>& a) {
  RecursionGuard level(" in Velmorin_Strategy");
  live::LiveSession session = live::session_from_arguments(module, a);
  live::start_session(session, a[7]);
  live::play_spins(session);
  live::end_session(session);
  return Ref::newref(Py_None);
}

VELMORIN_ENTRY_KW(Velmorin_Strategy)

}  // namespace velmorin
