// The betting rules of a session on the model's numbers: the progression
// step, the loop test and the test for a session no spin can move. The
// plug-in's native loops and the odds solver take them from here; the
// published functions (calculate_step and the simulator's generic path) are
// the same rules on the runtime's objects.
#pragma once

#include "velmorin/model/number.hpp"

namespace velmorin::model {

// The step and the count of partial losses at step 1.
template <class Int>
struct Progress {
  Int step;
  Int partial;
};

// calculate_step for a step of 1 or more, from the gross return of the spin
// and the stake of a spin, both per step in base units: every amount it
// compares is the step times a fixed number of units, so the signs, the
// total loss (no bet won) and `net > step` (more than one unit a step) are
// those of the units. A loss above step 1 raises the step; at step 1 a
// total loss, or a second partial loss, raises it; a win worth more than one
// unit a step lowers a step above 2 by one. Without branches: the wheel's
// number is what decides, and it cannot be foreseen.
template <class Int>
constexpr Progress<Int> next_step(Progress<Int> p, int gross_units, int stake_units) noexcept {
  const int net_per_step = gross_units - stake_units;
  const bool loss = net_per_step < 0;
  const bool total_loss = gross_units == 0;
  const bool at_one = loss && p.step <= 1;
  const Int counted = p.partial + static_cast<Int>(at_one && !total_loss);
  const bool leave_one = at_one && (total_loss || counted > 1);
  const bool lower = net_per_step > 1 && p.step > 2;
  return {static_cast<Int>(p.step + static_cast<Int>(loss && p.step > 1) + static_cast<Int>(leave_one) -
                           static_cast<Int>(lower)),
          leave_one ? Int{0} : counted};
}

// The loop test: the balance covers the next stake within the loss limit
// (`floor`: initial_balance - max_loss) and is below the goal (`target`:
// initial_balance + goal).
inline bool plays_on(model::Arith& a, model::Num balance, model::Num floor, model::Num bet, model::Num target) {
  return model::ge(balance, a.add(floor, bet)) && model::lt(balance, target);
}

// Whether no spin can ever move the session: at step 1 with the balance at
// its high (`high`), every return the model can pay at step 1 (`money` of
// each of `returns`, already rounded) leaves the balance after the spin
// equal to the balance before it; the new-high test then restarts step 1,
// and the next spin finds the session as the last one did.
template <class Returns, class Money>
bool stands_still(model::Arith& a, model::Num balance, model::Num high, model::Num bet, const Returns& returns, Money money) {
  if (!model::ge(balance, high)) return false;
  const model::Num booked = model::round_money(a.sub(balance, bet));
  for (const auto& r : returns) {
    if (!model::eq(a.add(booked, money(r)), balance)) return false;
  }
  return true;
}

static_assert(next_step(Progress<int>{1, 0}, 0, 15).step == 2);                  // total loss at step 1
static_assert(next_step(Progress<int>{1, 0}, 9, 15).partial == 1);               // first partial loss
static_assert(next_step(Progress<int>{1, 1}, 9, 15).step == 2);                  // the second
static_assert(next_step(Progress<int>{4, 0}, 31, 15).step == 3);                 // a win lowers
static_assert(next_step(Progress<int>{2, 0}, 31, 15).step == 2);                 // not below 2
static_assert(next_step(Progress<int>{5, 0}, 16, 15).step == 5);                 // one unit a step: kept

}  // namespace velmorin::model
