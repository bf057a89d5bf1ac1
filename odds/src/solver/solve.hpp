// The chain solved: where a session ends and with what probability, and how
// long it plays. Plain C++, no Python.h.
//
// Method. Probability mass enters a stretch at its entry and is pushed
// along the spins: a state's mass is its expected number of visits, and
// each push hands mass times the spin's probability to the next state (a
// spin back to the same state is summed as a geometric series). The pushes
// go over the playing states in one order (solve.cpp), sweep after sweep,
// until the mass still waiting, in absolute value, is below the tolerance
// times the mass that entered; that mass is dropped. Once the sweeps shrink
// the waiting mass by a steady ratio, a sweep pushes the waiting mass
// magnified by the sum of the sweeps still to come and takes the excess
// back, as negative mass pushed like any other. (The mass entering the
// stretches adds up to the expected number of stretches a session passes
// through, so the mass dropped in all is at most the tolerance times that;
// the solver reports what it dropped.) A group of states no session leaves
// is found before any push and refused (EndlessSession). Twins (states whose
// spins lead to the same states: solve.cpp) are one state to the pushes.
//
// Bound. Pushes keep an exact account: a unit waiting at a state ends
// exactly as the units pushed from it do, whatever amount is pushed and of
// whichever sign. So each ending probability is what has reached that
// ending state plus what the mass still waiting would bring it; and the mass
// dropped, of either sign, had it been pushed on, would have ended
// somewhere, each unit of it at most once in all. So each ending probability
// (and each sum of them: an outcome, a final balance) lies within the
// absolute dropped mass of the computed value. The rounding of every
// operation is bounded as it happens and added (solve.cpp: a push's in
// proportion to the mass it pushes, however often that mass would come
// back; session.cpp: the session's sums in proportion to the mass they
// carry); the bound reported is the dropped mass plus that.
#pragma once

#include "solver/chain.hpp"

#include <array>
#include <utility>
#include <cstddef>
#include <vector>

namespace velmorin::odds {

// One stretch solved.
struct Solution {
  std::vector<double> ended_probability;  // per ending (Chain::endings)
  std::vector<double> exit_mass;          // per exit: the probability of reaching it
  double expected_spins = 0.0;
  double dropped = 0.0;                    // mass left waiting by the last sweep, in absolute value
  double rounding = 0.0;                   // bound on the rounding error
  std::size_t sweeps = 0;
};

// One stretch, for one unit of probability entering at its entry (the
// chain's first state). `tolerance`: the most mass to drop, per unit of mass
// that entered.
Solution solve(const Rules& rules, const Chain& chain, double tolerance, Scratch& scratch, const Tick& tick);
// Two stretches at once, swept side by side on this thread (each its own
// scratch): each solution is the one `solve` gives, bit for bit, in less
// time than the two one after the other.
std::pair<Solution, Solution> solve_two(const Rules& rules, const Chain& a, Scratch& scratch_a, const Chain& b,
                                        Scratch& scratch_b, double tolerance, const Tick& tick);

// The whole session: every stretch solved for a unit entering it, on up to
// `threads` threads at once, then the units scaled stretch by stretch in
// increasing order of their highest balance (mass only ever moves to higher
// ones). A stretch's states are let go once it is solved. `tick` is called
// on the calling thread only.
struct SessionOdds {
  std::array<double, kOutcomes> outcome{};
  std::vector<std::pair<double, double>> distribution;  // (final balance, probability), increasing balances
  double expected_spins = 0.0, expected_final_balance = 0.0;
  double expected_profit = 0.0;  // the final balance's expected difference from the start
  double dropped = 0.0, rounding = 0.0;
  double error_bound() const { return dropped + rounding; }
  std::size_t states = 0, playing_states = 0, stretches = 0, largest_stretch = 0, sweeps = 0;
};

// `reuse_spins`: each state's spins followed once for the session rather
// than once per stretch (spin_cache.hpp); the result is the same.
SessionOdds solve_session(const Rules& rules, std::size_t budget, double tolerance, unsigned threads,
                          const Tick& tick, bool reuse_spins = true);

// The threads a solve uses unless told: one per processor, at most kMostThreads.
inline constexpr unsigned kMostThreads = 16;
unsigned default_threads();

}  // namespace velmorin::odds
