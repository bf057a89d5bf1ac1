// The whole session, stretch by stretch: from each highest balance the
// session reaches, in increasing order, to the end or the next one.
#include "solver/solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace velmorin::odds {
namespace {

// The entries of one stretch, each state once, with the probability of
// reaching it.
struct Entries {
  std::vector<State> states;
  std::vector<double> mass;

  void add(const State& s, double p) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (same_state(states[i], s)) {
        mass[i] += p;
        return;
      }
    }
    states.push_back(s);
    mass.push_back(p);
  }
};

}  // namespace

SessionOdds solve_session(const Rules& rules, std::size_t budget, double tolerance, const Tick& tick) {
  SessionOdds odds;
  const State start = rules.start();
  Outcome outcome;
  if (rules.ends(start, outcome)) {  // the loop does not run at all
    odds.outcome[static_cast<std::size_t>(outcome)] = 1.0;
    odds.distribution.push_back({start.balance, 1.0});
    odds.expected_final_balance = start.balance;
    odds.states = 1;
    return odds;
  }
  // Pending stretches by their highest balance; an int and a float of the
  // same value are one key, as they are one state.
  std::map<double, Entries> pending;
  pending[start.high].add(start, 1.0);
  std::map<double, std::pair<double, double>> finals;  // balance -> compensated sum
  std::array<std::pair<double, double>, kOutcomes> outcomes{};
  auto gather = [](std::pair<double, double>& sum, double x) {
    const double t = sum.first + x;
    sum.second += std::fabs(sum.first) >= std::fabs(x) ? (sum.first - t) + x : (x - t) + sum.first;
    sum.first = t;
  };
  std::pair<double, double> spins{}, dropped{}, rounding{};
  while (!pending.empty()) {
    auto node = pending.extract(pending.begin());
    const Entries& entries = node.mapped();
    const Chain chain = explore(rules, entries.states, odds.states, budget, tick);
    // The solve reports its own stretch's states; the caller sees the total.
    const Tick stretch_tick = [&](std::size_t) { tick(odds.states + chain.states()); };
    const Solution solution = solve(rules, chain, entries.mass, tolerance, stretch_tick);
    odds.states += chain.states();
    odds.playing_states += chain.playing.size();
    ++odds.stretches;
    odds.components += solution.components;
    odds.largest_component = std::max(odds.largest_component, solution.largest_component);
    odds.sweeps += solution.sweeps;
    gather(spins, solution.expected_spins);
    gather(dropped, solution.dropped);
    gather(rounding, solution.rounding);
    for (std::size_t j = 0; j < chain.ended.size(); ++j) {
      const double p = solution.ended_probability[j];
      gather(outcomes[static_cast<std::size_t>(chain.outcome[j])], p);
      gather(finals[chain.ended[j].balance], p);
    }
    for (std::size_t j = 0; j < chain.exits.size(); ++j) {
      pending[chain.exits[j].high].add(chain.exits[j], solution.exit_mass[j]);
    }
  }
  // Mass taken back in the sweeps (negative mass) may leave a probability
  // of nearly nothing a little below 0; the true one is not, so 0 is nearer.
  for (std::size_t o = 0; o < kOutcomes; ++o) odds.outcome[o] = std::max(0.0, outcomes[o].first + outcomes[o].second);
  std::pair<double, double> balance{};
  for (const auto& [b, sum] : finals) {
    const double p = std::max(0.0, sum.first + sum.second);
    odds.distribution.push_back({b, p});
    gather(balance, b * p);
  }
  odds.expected_spins = spins.first + spins.second;
  odds.expected_final_balance = balance.first + balance.second;
  odds.dropped = dropped.first + dropped.second;
  // Each stretch's rounding bound, and a few roundoffs for every sum here
  // (compensated, so a few roundoffs of each result) and for the mass handed
  // from stretch to stretch.
  constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;
  odds.rounding = (rounding.first + rounding.second) + 16.0 * kUnitRoundoff * static_cast<double>(odds.stretches);
  return odds;
}

}  // namespace velmorin::odds
