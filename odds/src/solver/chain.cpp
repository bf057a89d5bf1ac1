// Breadth-first search of the session's states, with an open-addressing
// index from state to number so that every exact state is found once.
#include "solver/chain.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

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
  // The third word built in a register: stored field by field and read back
  // whole, it would wait for the stores to drain.
  const std::uint64_t tail = static_cast<std::uint32_t>(s.step) | std::uint64_t{s.count} << 32 |
                             std::uint64_t{s.partial} << 48 | std::uint64_t{static_cast<std::uint8_t>(s.flags & kKeyFlags)} << 56;
  // One mixing of the three words, each first spread by its own odd
  // multiplier, so that equal words in different places do not cancel.
  return mix(std::bit_cast<std::uint64_t>(s.balance) ^ (std::bit_cast<std::uint64_t>(s.high) * 0x9e3779b97f4a7c15ULL) ^
             (tail * 0xc2b2ae3d27d4eb4fULL));
}

// Each slot holds a state's number and the upper half of its hash, which
// also says where the state's probes start: a probe reads a state only when
// the halves agree (nearly always the state looked for), and the table
// grows without reading any.
class Index {
 public:
  // Room for `expected` states at half load before the first growth.
  Index(const Chain& chain, std::size_t expected, std::vector<std::uint64_t>& slots) : chain_(chain), slots_(slots) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(expected * 2, std::size_t{1} << 12)), kEmpty);
  }

  // The number of `s`, or kNone with the slot to fill remembered.
  std::uint32_t find(const State& s) {
    const auto tag = static_cast<std::uint32_t>(hash_of(s) >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == kEmpty) {
        free_slot_ = i;
        free_tag_ = tag;
        return kNone;
      }
      const auto id = static_cast<std::uint32_t>(slot);
      if (static_cast<std::uint32_t>(slot >> 32) == tag && key_of(state(id)) == key_of(s)) return id;
    }
  }
  // Fills the slot `find` remembered; grows the table at half load.
  void insert(std::uint32_t id) {
    slots_[free_slot_] = std::uint64_t{free_tag_} << 32 | id;
    if (++used_ * 2 > slots_.size()) grow();
  }

 private:
  static constexpr std::uint64_t kEmpty = kNone;  // no state has number kNone
  const State& state(std::uint32_t id) const {
    if (id & kEnded) return chain_.ended[id & ~kKinds];
    if (id & kExit) return chain_.exits[id & ~kKinds];
    return chain_.playing[id];
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);  // the larger table is the one kept
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t slot : old) {
      if (slot == kEmpty) continue;
      std::size_t i = (slot >> 32) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  const Chain& chain_;
  std::vector<std::uint64_t>& slots_;
  std::size_t used_ = 0;
  std::size_t free_slot_ = 0;
  std::uint32_t free_tag_ = 0;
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

void explore(const Rules& rules, const State& entry, std::size_t expected, StateCount& count, Scratch& scratch,
             Chain& chain, const Tick& tick) {
  chain.clear();
  Index index(chain, expected, scratch.index);
  chain.playing.reserve(expected);
  chain.next.reserve(expected * kMaxClasses);
  const double high = entry.high;
  std::size_t uncounted = 0;
  auto counted = [&] {
    if (++uncounted < kCountBatch) return;
    count.add(uncounted);
    uncounted = 0;
  };
  struct EndingKey {
    double balance;
    Outcome outcome;
    bool operator==(const EndingKey&) const = default;
  };
  struct EndingHash {
    std::size_t operator()(const EndingKey& k) const {
      return std::hash<double>{}(k.balance) ^ static_cast<std::size_t>(k.outcome);
    }
  };
  std::unordered_map<EndingKey, std::uint32_t, EndingHash> endings;
  // The successor number of the state numbered `id` in the index.
  auto successor = [&](std::uint32_t id) {
    return (id & kEnded) ? kEnded | chain.ending_of[id & ~kKinds] : id;
  };
  // The number of `s`, adding it when it is new.
  auto number_of = [&](const State& s) -> std::uint32_t {
    std::uint32_t id = index.find(s);
    if (id != kNone) return successor(id);
    Outcome outcome;
    if (rules.ends(s, outcome)) {
      counted();
      id = static_cast<std::uint32_t>(chain.ended.size()) | kEnded;
      chain.ended.push_back(s);
      const auto [at, added] = endings.try_emplace({s.balance, outcome}, static_cast<std::uint32_t>(chain.endings.size()));
      if (added) chain.endings.push_back({s.balance, outcome});
      chain.ending_of.push_back(at->second);
    } else if (s.high != high) {  // a new highest balance: the next stretch's
      id = static_cast<std::uint32_t>(chain.exits.size()) | kExit;
      chain.exits.push_back(s);
    } else {
      counted();
      id = static_cast<std::uint32_t>(chain.playing.size());
      chain.playing.push_back(s);
    }
    index.insert(id);
    return successor(id);
  };
  number_of(entry);
  for (std::size_t i = 0; i < chain.playing.size(); ++i) {
    const State s = chain.playing[i];
    const int classes = rules.classes(s);
    const Num booked = rules.booked(s);
    std::uint32_t next[kMaxClasses];
    for (int k = 0; k < kMaxClasses; ++k) {
      // A class the wheel never lands on leads nowhere.
      const bool lands = k < classes && rules.spin_class(s, k).probability > 0.0;
      if (!lands) {
        next[k] = kNone;
        continue;
      }
      const State t = rules.after_booked(s, rules.spin_class(s, k), booked);
      // A spin that leaves everything as it was (a break-even one, say)
      // needs no look-up.
      next[k] = key_of(t) == key_of(s) ? static_cast<std::uint32_t>(i) : number_of(t);
    }
    chain.next.insert(chain.next.end(), next, next + kMaxClasses);
    if (i % kTickEvery == 0) tick(chain.states());
  }
  count.add(uncounted);
}

}  // namespace velmorin::odds
