// Profit accounting: the gross return of each bet and of a whole spin, and
// the spin's net result, in base units. Each per-bet function starts from the
// integer 0 and adds its winning amount at most once, as `brut_profit += x`.
#include "frame/published.hpp"
#include "velmorin/model/tables.hpp"
#include "betting/wheel_number.hpp"

namespace velmorin {
namespace {

// `label_fn(result) == label and color == playing`, with the short circuit of
// a Python `and`.
bool classified_and_playing(PyObject* module, Reached label_fn, PyObject* result, PyObject* label, PyObject* color,
                            PyObject* playing) {
  Ref cls = call_name(module, label_fn, result);
  return ops::eq(cls.get(), label) && ops::eq(color, playing);
}

// 0 + factor * amount, where amount is what `stake_fn(args...)` returns.
template <class... Args>
Ref won(PyObject* module, int factor, Reached stake_fn, Args... args) {
  Ref stake = call_name(module, stake_fn, args...);
  Ref amount = ops::mul(num::int_(factor), stake.get());
  return ops::iadd(num::int_(0), amount.get());
}

Ref nothing_won() { return Ref::newref(num::int_(0)); }

}  // namespace

Ref profit_on_color_impl(PyObject* module, const std::array<PyObject*, 4>& a) {
  auto [result, step, color, mode] = a;
  if (classified_and_playing(module, Reached::get_color, result, str::Red, color, str::Red) ||
      classified_and_playing(module, Reached::get_color, result, str::Black, color, str::Black)) {
    return won(module, 2, Reached::bet_amount_on_color, step, mode);
  }
  return nothing_won();
}

Ref profit_on_dozen_impl(PyObject* module, const std::array<PyObject*, 2>& a) {
  auto [result, step] = a;
  Ref dozen = call_name(module, Reached::get_dozen, result);
  if (ops::eq(dozen.get(), str::Second_Dozen)) return won(module, 3, Reached::bet_amount_on_dozen, step);
  return nothing_won();
}

Ref profit_on_column_impl(PyObject* module, const std::array<PyObject*, 3>& a) {
  auto [result, color, step] = a;
  if (classified_and_playing(module, Reached::get_column, result, str::Second_Column, color, str::Black) ||
      classified_and_playing(module, Reached::get_column, result, str::Third_Column, color, str::Red)) {
    return won(module, 3, Reached::bet_amount_on_column, step);
  }
  return nothing_won();
}

Ref profit_on_double_street_impl(PyObject* module, const std::array<PyObject*, 2>& a) {
  auto [result, step] = a;
  if (equals_one_of(result, model::kDoubleStreets)) return won(module, 6, Reached::bet_amount_on_double_street, step);
  return nothing_won();
}

// colour + dozen + column + double streets, left to right.
Ref profit_brut_on_step_impl(PyObject* module, const std::array<PyObject*, 4>& a) {
  auto [result, step, color, mode] = a;
  Ref total = call_name(module, Reached::profit_on_color, result, step, color, mode);
  Ref dozen = call_name(module, Reached::profit_on_dozen, result, step);
  total = ops::add(total.get(), dozen.get());
  Ref column = call_name(module, Reached::profit_on_column, result, color, step);
  total = ops::add(total.get(), column.get());
  Ref streets = call_name(module, Reached::profit_on_double_street, result, step);
  return ops::add(total.get(), streets.get());
}

Ref profit_net_on_step_impl(PyObject* module, const std::array<PyObject*, 4>& a) {
  auto [result, step, color, mode] = a;
  Ref gross = call_name(module, Reached::profit_brut_on_step, result, step, color, mode);
  Ref stake = call_name(module, Reached::bet_amount_per_step, step, mode);
  return ops::sub(gross.get(), stake.get());
}

VELMORIN_ENTRY_KW(profit_on_color)
VELMORIN_ENTRY_KW(profit_on_dozen)
VELMORIN_ENTRY_KW(profit_on_column)
VELMORIN_ENTRY_KW(profit_on_double_street)
VELMORIN_ENTRY_KW(profit_brut_on_step)
VELMORIN_ENTRY_KW(profit_net_on_step)

}  // namespace velmorin
