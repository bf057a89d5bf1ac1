// The stake schedule: every stake is an integer factor times the step,
// through the runtime's generic product (factor on the left).
#include "frame/published.hpp"
#include "velmorin/model/tables.hpp"

namespace velmorin {
namespace {

// Exactly "Conservative" selects the smaller colour stake; anything else,
// including a non-string, the larger one.
bool is_conservative(PyObject* mode) { return ops::eq(mode, str::Conservative); }

Ref times(int factor, PyObject* step) { return ops::mul(num::int_(factor), step); }

}  // namespace

Ref bet_amount_on_color_impl(PyObject*, const std::array<PyObject*, 2>& a) {
  return times(model::colour_stake(is_conservative(a[1])), a[0]);
}
Ref bet_amount_on_dozen_impl(PyObject*, PyObject* step) { return times(model::kDozenStake, step); }
Ref bet_amount_on_column_impl(PyObject*, PyObject* step) { return times(model::kColumnStake, step); }
// The stake on each double street is the step itself, returned unchanged.
Ref bet_amount_on_double_street_impl(PyObject*, PyObject* step) { return Ref::newref(step); }

// colour + dozen + column + 2 * double street, each through the namespace,
// added left to right as the expression is written.
Ref bet_amount_per_step_impl(PyObject* module, const std::array<PyObject*, 2>& a) {
  PyObject* step = a[0];
  PyObject* mode = a[1];
  Ref total = call_name(module, Reached::bet_amount_on_color, step, mode);
  Ref dozen = call_name(module, Reached::bet_amount_on_dozen, step);
  total = ops::add(total.get(), dozen.get());
  Ref column = call_name(module, Reached::bet_amount_on_column, step);
  total = ops::add(total.get(), column.get());
  Ref street = call_name(module, Reached::bet_amount_on_double_street, step);
  Ref streets = ops::mul(num::int_(2), street.get());
  return ops::add(total.get(), streets.get());
}

VELMORIN_ENTRY_KW(bet_amount_on_color)
VELMORIN_ENTRY_O(bet_amount_on_dozen)
VELMORIN_ENTRY_O(bet_amount_on_column)
VELMORIN_ENTRY_O(bet_amount_on_double_street)
VELMORIN_ENTRY_KW(bet_amount_per_step)

}  // namespace velmorin
