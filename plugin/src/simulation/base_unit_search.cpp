// Velmorin_Optimal_Base_Unit: the host's candidate base unit with the best
// estimate, first in the host's order among equals, with that estimate.
#include "frame/published.hpp"
#include "simulation/reached.hpp"

namespace velmorin {
namespace {

// base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss,
// left to right, stopping at the first false one.
bool fits(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
  return ops::le(base_unit, goal) && ops::le(base_unit, initial_balance) && ops::le(base_unit, max_loss);
}

// Tavrinox.get_base_units(casino, table, currency), both names looked up now.
Ref candidates(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency) {
  Ref host = lookup_name(module, Reached::Tavrinox);
  Ref get = ops::getattr(host.get(), str::get_base_units);
  return ops::call(get.get(), casino, table, currency);
}

}  // namespace

Ref Velmorin_Optimal_Base_Unit_impl(PyObject* module, const std::array<PyObject*, 7>& a) {
  RecursionGuard level(" in Velmorin_Optimal_Base_Unit");
  auto [casino, table, currency, initial_balance, goal, max_loss, username] = a;
  call_name(module, Reached::print, str::wait_base_unit);
  Ref percentages = new_list();
  Ref base_units = candidates(module, casino, table, currency);
  for_each_item(base_units.get(), [&](PyObject* base_unit) {
    // A candidate that does not fit scores 0.0 without any estimate.
    Ref percentage = fits(base_unit, initial_balance, goal, max_loss)
                         ? call_name(module, Reached::Velmorin_Percentage, base_unit, initial_balance, goal, max_loss,
                                     username, Py_True)
                         : Ref::newref(num::f0);
    append(percentages.get(), percentage.get());
  });
  Ref best = ops::call(builtin::max, percentages.get());
  Ref index = ops::call_method(percentages.get(), str::index, best.get());
  Ref chosen = ops::getitem(base_units.get(), index.get());
  return ops::tuple(chosen.get(), best.get());
}

VELMORIN_ENTRY_KW(Velmorin_Optimal_Base_Unit)

}  // namespace velmorin
