// get_color, get_dozen, get_column: the classes of a winning number.
#include "frame/published.hpp"
#include "velmorin/model/tables.hpp"
#include "betting/wheel_number.hpp"


namespace velmorin {
namespace {

// The numbers of dozen d (1 to 3) or column c (1 to 3), in increasing order.
constexpr std::array<int, 12> dozen_numbers(int d) {
  std::array<int, 12> out{};
  // For d = 2 this runs from 12 * 1 + 1 = 13 to 24.
  for (int i = 0; i < 12; ++i) out[i] = 12 * (d - 1) + 1 + i;
  return out;
}
constexpr std::array<int, 12> column_numbers(int c) {
  std::array<int, 12> out{};
  // Steps of 3 from c: column 3 gives 3, 6, up to 36.
  for (int i = 0; i < 12; ++i) out[i] = c + 3 * i;
  return out;
}

// A null label means no class and becomes the integer 0; the caller gets a new reference either
// way.
Ref label_or_zero(PyObject* label) { return Ref::newref(label ? label : num::int_(0)); }

PyObject* colour_label(int n) {
  switch (model::colour_of(n)) {
    case model::Colour::red: return str::Red;
    case model::Colour::black: return str::Black;
    default: return nullptr;
  }
}
PyObject* dozen_label(int d) {
  PyObject* labels[] = {nullptr, str::First_Dozen, str::Second_Dozen, str::Third_Dozen};
  // Indexed without a check, so d must be 0 to 3; 0 yields null, hence the integer 0.
  return labels[d];
}
PyObject* column_label(int c) {
  PyObject* labels[] = {nullptr, str::First_Column, str::Second_Column, str::Third_Column};
  return labels[c];
}

}  // namespace

Ref get_color_impl(PyObject*, PyObject* result) {
  const int n = exact_wheel_number(result);
  // From -1 up the value was an exact int or float, so this answer is final; only -2 goes on to
  // the tests below.
  if (n >= -1) return label_or_zero(n >= 0 ? colour_label(n) : nullptr);
  // Each test may run the object's own __eq__, so red before black is an order it can observe.
  if (equals_one_of(result, model::kRed)) return Ref::newref(str::Red);
  if (equals_one_of(result, model::kBlack)) return Ref::newref(str::Black);
  return label_or_zero(nullptr);
}

Ref get_dozen_impl(PyObject*, PyObject* result) {
  const int n = exact_wheel_number(result);
  if (n >= -1) return label_or_zero(n >= 0 ? dozen_label(model::dozen_of(n)) : nullptr);
  for (int d = 1; d <= 3; ++d) {
    if (equals_one_of(result, dozen_numbers(d))) return Ref::newref(dozen_label(d));
  }
  return label_or_zero(nullptr);
}

Ref get_column_impl(PyObject*, PyObject* result) {
  const int n = exact_wheel_number(result);
  if (n >= -1) return label_or_zero(n >= 0 ? column_label(model::column_of(n)) : nullptr);
  // An object equal only to 17 fails column 1's twelve tests, then matches the sixth of column 2
  // (2, 5, 8, 11, 14, 17).
  for (int c = 1; c <= 3; ++c) {
    if (equals_one_of(result, column_numbers(c))) return Ref::newref(column_label(c));
  }
  return label_or_zero(nullptr);
}

VELMORIN_ENTRY_O(get_color)
VELMORIN_ENTRY_O(get_dozen)
VELMORIN_ENTRY_O(get_column)

}  // namespace velmorin
