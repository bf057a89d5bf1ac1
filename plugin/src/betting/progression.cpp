// The progression rule and the colour switch. Both return a pair that the
// callers unpack; state lives with the caller.
#include "frame/published.hpp"

namespace velmorin {

// net = profit_net_on_step(...), stake = bet_amount_per_step(...), then:
// a loss above step 1 raises the step; at step 1 a total loss, or a second
// partial loss, raises it; a win worth more than one unit per step lowers a
// step above 2 by one.
Ref calculate_step_impl(PyObject* module, const std::array<PyObject*, 5>& a) {
  auto [partial_in, result, step_in, color, mode] = a;
  Ref partial = Ref::newref(partial_in);
  Ref step = Ref::newref(step_in);
  Ref net = call_name(module, Reached::profit_net_on_step, result, step_in, color, mode);
  Ref stake = call_name(module, Reached::bet_amount_per_step, step_in, mode);
  PyObject* zero = num::int_(0);
  PyObject* one = num::int_(1);
  if (ops::lt(net.get(), zero)) {
    if (ops::gt(step.get(), one)) {
      step = ops::iadd(step.get(), one);
    } else {
      Ref total_loss = ops::neg(stake.get());
      if (ops::ne(net.get(), total_loss.get())) partial = ops::iadd(partial.get(), one);
      if (ops::eq(net.get(), total_loss.get()) || ops::gt(partial.get(), one)) {
        step = ops::iadd(step.get(), one);
        partial = Ref::newref(zero);
      }
    }
  } else if (ops::gt(net.get(), zero)) {
    if (ops::gt(step.get(), num::int_(2)) && ops::gt(net.get(), step.get())) step = ops::isub(step.get(), one);
  }
  return ops::tuple(step.get(), partial.get());
}

// At the threshold (plain equality) the colour swaps and the count restarts
// at 0; returns (cons_losses, color).
Ref switch_color_impl(PyObject*, const std::array<PyObject*, 3>& a) {
  auto [color_in, losses_in, threshold] = a;
  Ref color = Ref::newref(color_in);
  Ref losses = Ref::newref(losses_in);
  if (ops::eq(losses.get(), threshold)) {
    if (ops::eq(color.get(), str::Red)) {
      color = Ref::newref(str::Black);
    } else if (ops::eq(color.get(), str::Black)) {
      color = Ref::newref(str::Red);
    }
    losses = Ref::newref(num::int_(0));
  }
  return ops::tuple(losses.get(), color.get());
}

VELMORIN_ENTRY_KW(switch_color)
VELMORIN_ENTRY_KW(calculate_step)

}  // namespace velmorin
