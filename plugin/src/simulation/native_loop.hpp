// The native path's two loops (session.hpp): the Num loop
// (session_plain.cpp), on the session's variables as plain ints and doubles,
// and the fast loop (session_fast.cpp), on doubles with each step's money made
// once, which leaves the rest of a session to the Num loop, or to the generic
// path, where it leaves its own common path.
#pragma once

#include "simulation/session.hpp"
#include "betting/wheel_number.hpp"
#include "velmorin/model/number.hpp"
#include "velmorin/model/sim_tables.hpp"

#include <cstdint>
#include <optional>

namespace velmorin::sim {

// The number of 1 to 36 that a wheel result equals, 0 when it equals none
// (0 has no class either, so it pays what they pay), -1 when the result is not
// an exact int or float.
inline int wheel_number(PyObject* r) {
  const int n = exact_wheel_number(r);
  return n == -2 ? -1 : (n < 0 ? 0 : n);
}

// round(bet_amount_per_step(step, "Agressive") * base_unit, 2)
inline model::Num stake_in_money(model::Arith& a, model::Num step, model::Num base_unit) {
  return round_money(a.mul(a.mul(model::Num::of_int(model::kStakeUnits), step), base_unit));
}

// The loop test, and the test for a session no spin can move.
bool may_play_on(model::Arith& a, const NativeState& s);
bool stands_still(model::Arith& a, const NativeState& s);

// Steps 1 to 6 of the session. False when an argument is not for this path.
bool start(const Arguments& args, NativeState& s);

// Gives the generic path the variables of `s`, and the number of a spin
// whose return is still to be booked (null when it stopped at the loop test).
NativeEnd hand_over(const Arguments& args, const NativeState& s, std::int64_t spins, Ref pending_result,
                    std::optional<Handover>& handover);

// The Num loop from `s`: from the booking of number n (`result`) when n >= 0,
// else from the loop test.
NativeEnd play_plain(PyObject* module, const Arguments& args, NativeState& s, Ref result, int n, std::int64_t& spins,
                     std::int64_t& clock, std::optional<Handover>& handover);

}  // namespace velmorin::sim
