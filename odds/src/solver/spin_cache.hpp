// The spins of a session's states, followed once for the whole session.
//
// A stretch holds every state the session can reach below its highest
// balance, so the stretches of one session hold the same states over and
// over (on 0.1 at 100/20/50, 8 million states in 360 stretches are some 32
// thousand states). Where a spin takes a state does not depend on the
// stretch but for one comparison: whether the balance after it reaches the
// stretch's highest balance (a new high: step 1 from there). So the cache
// keeps each state once, without its highest balance, with the balance after
// each spin and the state it leads to on either side of that comparison,
// and explore, stretch by stretch, reads them instead of following the
// spins again. Plain C++, no Python.h.
#pragma once

#include "solver/chain.hpp"
#include "solver/state_index.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmorin::odds {

// Thrown when the cache may not grow: the stretch being explored is explored
// again without it.
struct CacheFull {};

class SpinCache {
 public:
  // `allowance`: the most bytes the cache may hold (the state count's room
  // decides too, through its `grow_cache`).
  explicit SpinCache(std::size_t allowance) : allowance_(allowance) {}

  // What a spin from a cached state does: the balance after it, and the
  // state it leads to below the stretch's high and at or above it (kNone:
  // not yet followed on that side).
  struct Spin {
    double balance = 0.0;
    std::uint32_t below = kNone, above = kNone;
  };
  struct Node {
    State state;                    // as first found; its highest balance is not kept
    bool followed = false;          // whether its spins' balances are filled in
  };
  static_assert(sizeof(Node) == 32, "a node in one cache line");

  std::size_t nodes() const { return nodes_.size(); }
  Node& node(std::uint32_t g) { return nodes_[g]; }
  // The ending's number of node `g` (kNone: it plays on). Kept with the
  // node's number in the stretch (Mark), which a stretch looks up for every
  // spin: a node it finds is then near, and the node itself is read only
  // once its spins are followed.
  std::uint32_t ending_of_node(std::uint32_t g) const { return marks_[g].ending; }
  // The group of twins (twin_key) of playing node `g`: their spins lead to
  // the same nodes in every stretch where they play.
  std::uint32_t twins_of_node(std::uint32_t g) const { return marks_[g].twins; }
  Spin* spins(std::uint32_t g) { return &spins_[std::size_t{g} * kMaxClasses]; }
  // Asks for node `g` and its spins (two cache lines: the table is aligned
  // to them).
  void prefetch(std::uint32_t g) const {
    const Spin* spins = &spins_[std::size_t{g} * kMaxClasses];
    odds::prefetch(spins);
    odds::prefetch(spins + kMaxClasses / 2);
    odds::prefetch(&nodes_[g]);
  }
  // Asks for the stretch's numbers of the nodes node `g`'s spins lead to
  // below and at `high` (its spins asked for before).
  void prefetch_successors(std::uint32_t g, double high) const {
    const Spin* spins = &spins_[std::size_t{g} * kMaxClasses];
    for (int k = 0; k < kMaxClasses; ++k) {
      const std::uint32_t n = spins[k].balance >= high ? spins[k].above : spins[k].below;
      if (n == kNone) continue;
      odds::prefetch(&marks_[n]);
    }
  }
  // The ending (final balance and outcome) of each ending number.
  const Chain::Ending& ending(std::uint32_t e) const { return endings_[e]; }

  // The number of the node of `s`, added when new (whether it ends is asked
  // of the rules then). Throws CacheFull when the cache may not grow.
  std::uint32_t node_of(const Rules& rules, const State& s, StateCount& count);

  // The numbers of the nodes and endings in the stretch being explored: a
  // stretch begins with none (those the last stretch numbered are listed,
  // and unnumbered then).
  void begin_stretch();
  std::uint32_t local(std::uint32_t g) const { return marks_[g].local; }
  void set_local(std::uint32_t g, std::uint32_t id) {
    marks_[g].local = id;
    marked_.push_back(g);  // never grows: room for every node (make_room)
  }
  // The stretch's number of a group of twins: that of the first of them it
  // numbered.
  std::uint32_t local_twins(std::uint32_t t) const { return local_twins_[t]; }
  void set_local_twins(std::uint32_t t, std::uint32_t id) {
    local_twins_[t] = id;
    marked_twins_.push_back(t);  // never grows: room for a group a node (make_room)
  }
  std::uint32_t local_ending(std::uint32_t e) const { return local_ending_[e]; }
  void set_local_ending(std::uint32_t e, std::uint32_t id) {
    local_ending_[e] = id;
    marked_endings_.push_back(e);  // never grows: room for every ending (make_room)
  }

  // Lets every node go, and the room, and tells the state count.
  void release(StateCount& count);
  // The bytes the cache's tables hold.
  std::size_t bytes() const;
  // Set once the cache could not hold a single stretch: no use trying again.
  bool given_up = false;

 private:
  // Room for one more node (and one more ending), asked of the allowance
  // and of the state count before any table grows.
  void make_room(StateCount& count);
  std::uint32_t ending_of(double balance, Outcome outcome, StateCount& count);
  std::uint32_t twins_of(const Rules& rules, const State& s);
  void place_twins(std::size_t size);
  IndexKey twin_key_of(std::uint32_t t) const;
  const Rules* rules_ = nullptr;  // the session's, for the twins' keys

  std::size_t allowance_;
  std::size_t held_ = 0;  // the bytes last given to the state count
  // Per ending: its number in the stretch being explored (kNone: none yet).
  Table<std::uint32_t> local_ending_, marked_endings_;
  // Per node: its number in the stretch being explored (kNone: none yet),
  // its ending's number (kNone: it plays on) and, when it plays on, its
  // group of twins. One look-up.
  struct Mark {
    std::uint32_t local = kNone, ending = kNone, twins = kNone;
  };
  Table<Mark> marks_;
  Table<std::uint32_t> marked_;  // the nodes given a number in the stretch
  Table<Node> nodes_;
  Table<Spin> spins_;
  Table<IndexSlot> slots_;
  Index index_{0, slots_};
  Table<Chain::Ending> endings_;
  Table<IndexSlot> ending_slots_;
  Index ending_index_{0, ending_slots_};
  // Per group of twins: its number in the stretch (kNone: none yet) and its
  // first node; the groups numbered in the stretch; and the groups by their
  // key, open addressing on the group's number alone (a key is worked out
  // again from the group's first node: a look-up is made once a node).
  Table<std::uint32_t> local_twins_, first_twin_, marked_twins_, twin_slots_;
};

}  // namespace velmorin::odds
