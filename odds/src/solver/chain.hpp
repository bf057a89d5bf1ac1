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

// Bytes the chain and its solution take per state, all arrays together
// (measured: about 68 on 64-bit Linux, growth of the arrays included). Only
// one stretch is held at a time, but a stretch may in principle hold every
// state, so the default budget is sized with this.
inline constexpr std::size_t kBytesPerState = 80;

// A successor: a playing state's index, an ending state's with kEnded set,
// or a state of a higher high's stretch with kExit set.
inline constexpr std::uint32_t kEnded = 0x80000000u;
inline constexpr std::uint32_t kExit = 0x40000000u;
inline constexpr std::uint32_t kKinds = kEnded | kExit;
inline constexpr std::uint32_t kNone = 0xffffffffu;

// The states of one stretch of a session: from reaching a highest balance
// (the entries) until the session ends or reaches a higher one. The highest
// balance never falls, and every state of the stretch has the same one.
struct Chain {
  std::vector<State> playing;                  // states at which the loop plays on; the entries first
  std::vector<State> ended;                    // states at which it stops
  std::vector<Outcome> outcome;                // per ended state
  std::vector<State> exits;                    // first states of higher stretches
  std::vector<std::uint32_t> next;             // per playing state, kMaxClasses successors (kNone: unused)
  std::size_t states() const { return playing.size() + ended.size(); }
};

// Whether two states are the same state of the chain.
bool same_state(const State& a, const State& b);

// Finds every state of the stretch the entries (all with one highest balance)
// begin. `found` states were found before it; throws BudgetExceeded when the
// total passes `budget`.
Chain explore(const Rules& rules, const std::vector<State>& entries, std::size_t found, std::size_t budget,
              const Tick& tick);

}  // namespace velmorin::odds
