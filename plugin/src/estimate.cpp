// Velmorin_Percentage: the share of 10000 simulated sessions that reach the
// goal, in percent, rounded to two decimals.
#include "exports.hpp"

namespace velmorin {
namespace {

// print(text), with print looked up by name now.
void print_line(PyObject* module, PyObject* text) { call_name(module, str::print, text); }

}  // namespace

Ref Velmorin_Percentage_impl(PyObject* module, const std::array<PyObject*, 6>& a) {
  auto [base_unit, initial_balance, goal, max_loss, username, already_checked] = a;
  (void)username;  // accepted, not used
  if (!ops::truth(already_checked)) print_line(module, str::wait_probability);
  long reached = 0;
  Ref sessions = ops::call(builtin::range, num::i10000);  // for i in range(repetition)
  Ref it = require(PyObject_GetIter(sessions.get()));
  while (Ref i = Ref::steal(PyIter_Next(it.get()))) {
    Ref answer = call_name(module, str::Velmorin_Simulator, base_unit, initial_balance, goal, max_loss);
    if (ops::eq(answer.get(), str::yes)) ++reached;
  }
  if (PyErr_Occurred()) throw PyErrOccurred{};
  Ref count = require(PyLong_FromLong(reached));
  Ref hundredfold = ops::mul(count.get(), num::i100);
  Ref share = ops::true_div(hundredfold.get(), num::i10000);
  return ops::call(builtin::round, share.get(), num::int_(2));
}

VELMORIN_ENTRY_KW(Velmorin_Percentage, 1, "base_unit", "initial_balance", "goal", "max_loss", "username",
                  "already_checked")

}  // namespace velmorin
