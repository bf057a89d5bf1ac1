// The states a session can reach, found by following every kind of spin
// from the start, and the spins between them. Plain C++, no Python.h.
#pragma once

#include "solver/rules.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace velmorin::odds {

// Called now and then during a long computation with the number of states
// found so far; it may throw to stop the computation (a Ctrl-C, say).
using Tick = std::function<void(std::size_t states)>;
inline constexpr std::size_t kTickEvery = 1 << 14;

// More states than the budget allows.
struct BudgetExceeded : std::runtime_error {
  BudgetExceeded(std::size_t reached, std::size_t budget)
      : std::runtime_error("state budget exceeded"), reached(reached), budget(budget) {}
  std::size_t reached, budget;
};

// Bytes the chain and its solution take per state at their peak, all arrays
// together (measured: about 68 on 64-bit Linux, growth of the arrays included); the
// default budget is sized with it.
inline constexpr std::size_t kBytesPerState = 80;

// A successor: a playing state's index, or an ending state's with kEnded set.
inline constexpr std::uint32_t kEnded = 0x80000000u;
inline constexpr std::uint32_t kNone = 0xffffffffu;

struct Chain {
  std::vector<State> playing;                  // states at which the loop plays on
  std::vector<State> ended;                    // states at which it stops
  std::vector<Outcome> outcome;                // per ended state
  std::vector<std::uint32_t> next;             // per playing state, kMaxClasses successors (kNone: unused)
  std::size_t states() const { return playing.size() + ended.size(); }
};

// Finds every state reachable from the start. Throws BudgetExceeded past
// `budget` states.
Chain explore(const Rules& rules, std::size_t budget, const Tick& tick);

}  // namespace velmorin::odds
