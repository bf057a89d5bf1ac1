// The states a session can reach, found by following every kind of spin
// from the start, and the spins between them. Plain C++, no Python.h.
#pragma once

#include "solver/pages.hpp"
#include "solver/rules.hpp"

#include <atomic>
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

// More states than the budget allows, or more memory held than its states
// may take (`held`: the bytes, 0 when the states were too many).
struct BudgetExceeded : std::runtime_error {
  BudgetExceeded(std::size_t reached, std::size_t budget, std::size_t held = 0)
      : std::runtime_error("state budget exceeded"), reached(reached), budget(budget), held(held) {}
  std::size_t reached, budget, held;
};

// Not even one thread could be started to solve on.
struct NoThread : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a budget of states allows to be held at once, all threads' tables
// together: kBytesPerState a state and kFixedBytes besides (each thread's
// smallest tables, the room made at once). Counted as the tables'
// capacities are; the allocator's own keeping adds up to about a tenth
// (measured), the interpreter some 30 MB.
inline constexpr std::size_t kBytesPerState = 64;
inline constexpr std::size_t kFixedBytes = std::size_t{64} << 20;
// The default budget's memory: the tables of a solve at most this, so that
// the whole process stays under 1 GB.
inline constexpr std::size_t kDefaultTableBytes = std::size_t{768} << 20;

// The states found so far, by every stretch being explored, against the
// budget; and the bytes held at once by each thread's tables and the
// session's, against the budget's memory. The bytes held per counted state
// range from about 25 (many small stretches, each thread's tables reused) to
// about 250 (a few huge stretches being explored and solved at once), so
// the states alone cannot bound the memory: a solve is refused at whichever
// is passed first. Stretches are explored on several threads at once, so
// each adds its states in batches of kCountBatch (one atomic addition per
// batch): the total may pass the budget by a batch per thread before a
// stretch notices, and solve_session checks the exact total once all are
// found.
class StateCount {
 public:
  explicit StateCount(std::size_t budget) : budget_(budget), bytes_budget_(kFixedBytes + budget * kBytesPerState) {}
  // Adds `n` states; throws BudgetExceeded once the total passes the budget.
  void add(std::size_t n) {
    const std::size_t total = total_.fetch_add(n, std::memory_order_relaxed) + n;
    if (total > budget_) throw BudgetExceeded(total, budget_);
  }
  // One holder's tables (a thread's, the session's) now hold `now` bytes;
  // `held` is the figure it gave last, updated. Throws BudgetExceeded when
  // a growth takes the total past the budget's memory.
  void hold(std::size_t& held, std::size_t now) {
    const std::size_t change = now - held;  // modulo 2^64: a shrinking is a wrapped addition
    const std::size_t total = held_.fetch_add(change, std::memory_order_relaxed) + change;
    const bool grew = now > held;
    held = now;
    if (grew && total > bytes_budget_) throw BudgetExceeded(this->total(), budget_, total);
  }
  // Takes back `n` states added by a search begun again.
  void remove(std::size_t n) { total_.fetch_sub(n, std::memory_order_relaxed); }
  std::size_t total() const { return total_.load(std::memory_order_relaxed); }
  std::size_t budget() const { return budget_; }
  std::size_t bytes_budget() const { return bytes_budget_; }

  // The spin caches' bytes (spin_cache.hpp), counted apart: a cache only
  // takes room the tables leave, and gives it back when they need it. A
  // cache now holding `now` bytes, `held` what it gave last: false, and
  // nothing changed, when the growth does not fit.
  bool grow_cache(std::size_t& held, std::size_t now) {
    const std::size_t change = now - held;  // modulo 2^64, as in hold
    const std::size_t total = cached_.fetch_add(change, std::memory_order_relaxed) + change;
    if (now > held && total + held_.load(std::memory_order_relaxed) > bytes_budget_) {
      cached_.fetch_sub(change, std::memory_order_relaxed);
      return false;
    }
    held = now;
    return true;
  }
  void release_cache(std::size_t& held) {
    cached_.fetch_sub(held, std::memory_order_relaxed);
    held = 0;
  }
  // Whether the tables and the caches together hold more than the budget's
  // memory: the caches then let go.
  bool crowded() const {
    return held_.load(std::memory_order_relaxed) + cached_.load(std::memory_order_relaxed) > bytes_budget_;
  }

 private:
  std::atomic<std::size_t> total_{0}, held_{0}, cached_{0};
  const std::size_t budget_, bytes_budget_;
};
inline constexpr std::size_t kCountBatch = 256;

// A successor: a playing state's index, an ending's (below) with kEnded set,
// or a state of a higher high's stretch with kExit set.
inline constexpr std::uint32_t kEnded = 0x80000000u;
inline constexpr std::uint32_t kExit = 0x40000000u;
inline constexpr std::uint32_t kKinds = kEnded | kExit;
inline constexpr std::uint32_t kNone = 0xffffffffu;

// The states of one stretch of a session: from reaching a highest balance
// (the entry) until the session ends or reaches a higher one. The highest
// balance never falls, and every state of the stretch has the same one.
struct Chain {
  Table<State> playing;                  // states at which the loop plays on; the entry first
  std::size_t ended = 0;                       // states at which it stops (only counted)
  // Ended states alike in all that is asked of them, the final balance and
  // the outcome, are one ending: the spins lead to endings.
  struct Ending {
    double balance;
    Outcome outcome;
  };
  Table<Ending> endings;
  Table<State> exits;                    // first states of higher stretches
  Table<std::uint32_t> next;             // per playing state, kMaxClasses successors (kNone: unused)
  // Playing states that are twins of one in `playing` (their spins lead to
  // the same states: solve.cpp) and were given its number, only counted;
  // and whether the search merged every twin so (then `playing` holds one
  // state of each group of twins).
  std::size_t twins = 0;
  bool twins_merged = false;
  std::size_t states() const { return playing.size() + twins + ended; }
  std::size_t playing_states() const { return playing.size() + twins; }
  // Empties the chain and keeps its room (the next stretch's).
  void clear() {
    playing.clear();
    ended = 0;
    twins = 0;
    twins_merged = false;
    endings.clear();
    exits.clear();
    next.clear();
  }
};

// A slot of explore's state index: a state's key and number (kNone: empty).
struct IndexKey {
  std::uint64_t balance = 0, rest = 0;
  bool operator==(const IndexKey&) const = default;
};
struct IndexSlot {
  IndexKey key;
  std::uint32_t id = kNone;
};

// Buffers a thread reuses from stretch to stretch, so that their pages are
// touched once per thread rather than once per stretch (fresh pages cost
// more than a small stretch's work). Each is the business of the function
// that uses it; what is left in one is garbage to the next use.
struct Scratch {
  Table<IndexSlot> index;  // explore: the state index
  // solve: the sweep order and the states renumbered in it
  struct Keyed {
    std::uint64_t key;   // the sweep key's bits, in the order of the key
    std::uint64_t rest;  // step, then the state's number
  };
  Table<Keyed> keyed;
  Table<std::uint32_t> order, position, next;
  // solve: the search backwards for states no session leaves
  Table<std::uint32_t> first, from, fill, reached;
  Table<std::uint8_t> leads_out;
  // solve: the pushes
  struct Sorts {
    std::uint8_t back = 0, colour = 0;
  };
  Table<Sorts> sorts;
  Table<double> waiting, before;
  // The bytes of this thread's tables (its chain's and these) last given
  // to the state count.
  std::size_t held = 0;
};

// The bytes a table holds, by its capacity.
template <class T, class A>
std::size_t bytes_of(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}

// The bytes `chain` and `scratch` hold, by their tables' capacities (an
// ending's look-up in explore included).
std::size_t bytes_held(const Chain& chain, const Scratch& scratch);

// An order of states in which one state of the chain (an int and a float of
// one value alike) is one: by highest balance first, so that a stretch
// comes before every higher one.
bool state_before(const State& a, const State& b);

class SpinCache;

// Finds every state of the stretch `entry` begins, into `chain` (emptied
// first), counting them in `count` (which throws BudgetExceeded past its
// budget). `expected`: about how many states to make room for at once.
// With a `cache` (this thread's), the spins it keeps from earlier stretches
// are read rather than followed again: the chain is the same.
void explore(const Rules& rules, const State& entry, std::size_t expected, StateCount& count, Scratch& scratch,
             Chain& chain, const Tick& tick, SpinCache* cache = nullptr);

}  // namespace velmorin::odds
