// Breadth-first search of the session's states, with an open-addressing
// index from state to number so that every exact state is found once.
#include "solver/chain.hpp"

#include <cstring>

namespace velmorin::odds {
namespace {

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Whether an amount is an int or a float does not enter the key: an int and
// a float of the same value behave alike in everything the loop does with
// them (ints stay within 2^53, where the conversion is exact; beyond it the
// rules refuse to go on).
constexpr std::uint8_t kKeyFlags = static_cast<std::uint8_t>(~(State::kBalanceInt | State::kHighInt));

State key_of(State s) {
  s.flags &= kKeyFlags;
  return s;
}

std::uint64_t hash_of(const State& s) {
  std::uint64_t words[3];
  const State key = key_of(s);
  std::memcpy(words, &key, sizeof words);
  // One mixing of the three words, each first spread by its own odd
  // multiplier, so that equal words in different places do not cancel.
  return mix(words[0] ^ (words[1] * 0x9e3779b97f4a7c15ULL) ^ (words[2] * 0xc2b2ae3d27d4eb4fULL));
}

class Index {
 public:
  explicit Index(const Chain& chain) : chain_(chain) { slots_.assign(1 << 12, kNone); }

  // The number of `s`, or kNone with the slot to fill remembered.
  std::uint32_t find(const State& s) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_of(s) & mask;
    for (;; i = (i + 1) & mask) {
      const std::uint32_t id = slots_[i];
      if (id == kNone) {
        free_slot_ = i;
        return kNone;
      }
      if (key_of(state(id)) == key_of(s)) return id;
    }
  }
  // Fills the slot `find` remembered; grows the table at half load.
  void insert(std::uint32_t id) {
    slots_[free_slot_] = id;
    if (++used_ * 2 > slots_.size()) grow();
  }

 private:
  const State& state(std::uint32_t id) const {
    if (id & kEnded) return chain_.ended[id & ~kKinds];
    if (id & kExit) return chain_.exits[id & ~kKinds];
    return chain_.playing[id];
  }
  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kNone);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t id : old) {
      if (id == kNone) continue;
      std::size_t i = hash_of(state(id)) & mask;
      while (slots_[i] != kNone) i = (i + 1) & mask;
      slots_[i] = id;
    }
  }

  const Chain& chain_;
  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
  std::size_t free_slot_ = 0;
};

}  // namespace

bool same_state(const State& a, const State& b) { return key_of(a) == key_of(b); }

bool state_before(const State& a, const State& b) {
  const State x = key_of(a), y = key_of(b);
  if (x.high != y.high) return x.high < y.high;
  if (x.balance != y.balance) return x.balance < y.balance;
  if (x.step != y.step) return x.step < y.step;
  if (x.count != y.count) return x.count < y.count;
  if (x.partial != y.partial) return x.partial < y.partial;
  return x.flags < y.flags;
}

Chain explore(const Rules& rules, const State& entry, StateCount& count, const Tick& tick) {
  Chain chain;
  Index index(chain);
  const double high = entry.high;
  std::size_t uncounted = 0;
  auto counted = [&] {
    if (++uncounted < kCountBatch) return;
    count.add(uncounted);
    uncounted = 0;
  };
  // The number of `s`, adding it when it is new.
  auto number_of = [&](const State& s) -> std::uint32_t {
    std::uint32_t id = index.find(s);
    if (id != kNone) return id;
    Outcome outcome;
    if (rules.ends(s, outcome)) {
      counted();
      id = static_cast<std::uint32_t>(chain.ended.size()) | kEnded;
      chain.ended.push_back(s);
      chain.outcome.push_back(outcome);
    } else if (s.high != high) {  // a new highest balance: the next stretch's
      id = static_cast<std::uint32_t>(chain.exits.size()) | kExit;
      chain.exits.push_back(s);
    } else {
      counted();
      id = static_cast<std::uint32_t>(chain.playing.size());
      chain.playing.push_back(s);
    }
    index.insert(id);
    return id;
  };
  number_of(entry);
  for (std::size_t i = 0; i < chain.playing.size(); ++i) {
    const State s = chain.playing[i];
    const int classes = rules.classes(s);
    std::uint32_t next[kMaxClasses];
    for (int k = 0; k < kMaxClasses; ++k) {
      // A class the wheel never lands on leads nowhere.
      const bool lands = k < classes && rules.spin_class(s, k).probability > 0.0;
      next[k] = lands ? number_of(rules.after(s, k)) : kNone;
    }
    chain.next.insert(chain.next.end(), next, next + kMaxClasses);
    if (i % kTickEvery == 0) tick(chain.states());
  }
  count.add(uncounted);
  return chain;
}

}  // namespace velmorin::odds
