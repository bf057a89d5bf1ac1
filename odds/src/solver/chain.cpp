// Breadth-first search of the session's states, with an open-addressing
// index from state to number so that every exact state is found once.
#include "solver/chain.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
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

// A state's key inside one stretch, in two words. Every state of a stretch
// has the stretch's highest balance, or, from a new high on, its balance as
// its highest too (the loop sets the one to the other): one bit says which.
IndexKey key_in(const State& s, double high) {
  const auto own_high = static_cast<std::uint64_t>(s.high != high);
  return {std::bit_cast<std::uint64_t>(s.balance),
          static_cast<std::uint32_t>(s.step) | std::uint64_t{s.count} << 32 | std::uint64_t{s.partial} << 48 |
              std::uint64_t{static_cast<std::uint8_t>(s.flags & kKeyFlags)} << 56 | own_high << 63};
}

// One mixing of the two words, the second first spread by an odd multiplier.
std::uint64_t hash_of(const IndexKey& k) { return mix(k.balance ^ (k.rest * 0xc2b2ae3d27d4eb4fULL)); }

// Open addressing with the keys in the slots: a look-up reads its slots
// and nothing else, and the table grows without reading any state.
class Index {
 public:
  // Room for `expected` states at half load before the first growth.
  Index(std::size_t expected, std::vector<IndexSlot>& slots) : slots_(slots) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(expected * 2, std::size_t{1} << 12)), IndexSlot{});
  }

  // Asks for the slot where a look-up of `k` starts, ahead of the look-up:
  // a state's successors are looked up one after another, and their slots
  // are far apart, so their cache misses are best waited for together.
  void prefetch(const IndexKey& k) const { __builtin_prefetch(&slots_[hash_of(k) & (slots_.size() - 1)]); }

  // The number of the state with key `k`, or kNone with the slot to fill
  // remembered.
  std::uint32_t find(const IndexKey& k) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash_of(k) & mask;; i = (i + 1) & mask) {
      const IndexSlot& slot = slots_[i];
      if (slot.id == kNone) {
        free_slot_ = i;
        free_key_ = k;
        return kNone;
      }
      if (slot.key == k) return slot.id;
    }
  }
  // Fills the slot `find` remembered; grows the table at half load.
  void insert(std::uint32_t id) {
    slots_[free_slot_] = {free_key_, id};
    if (++used_ * 2 > slots_.size()) grow();
  }

 private:
  void grow() {
    std::vector<IndexSlot> old(slots_.size() * 2);
    old.swap(slots_);  // the larger table is the one kept
    const std::size_t mask = slots_.size() - 1;
    for (const IndexSlot& slot : old) {
      if (slot.id == kNone) continue;
      std::size_t i = hash_of(slot.key) & mask;
      while (slots_[i].id != kNone) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<IndexSlot>& slots_;
  std::size_t used_ = 0;
  std::size_t free_slot_ = 0;
  IndexKey free_key_{};
};

}  // namespace

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::size_t bytes_held(const Chain& chain, const Scratch& scratch) {
  // An ending in explore's look-up: a node of a key, a number and a hash.
  constexpr std::size_t kEndingLookup = 64;
  const Scratch& s = scratch;
  return bytes_of(chain.playing) + bytes_of(chain.endings) + chain.endings.capacity() * kEndingLookup +
         bytes_of(chain.exits) + bytes_of(chain.next) + bytes_of(s.index) + bytes_of(s.keyed) + bytes_of(s.order) +
         bytes_of(s.position) + bytes_of(s.next) + bytes_of(s.first) + bytes_of(s.from) + bytes_of(s.fill) +
         bytes_of(s.reached) + bytes_of(s.leads_out) + bytes_of(s.sorts) + bytes_of(s.waiting) + bytes_of(s.before);
}

namespace {

// What explore's tables will add when they next grow, if they may before the
// next count: a table grows into a new one twice its size while the old one
// is still held, and the count is told before that, not after. Within a
// batch of kCountBatch states, at most kMaxClasses look-ups each.
std::size_t growth_ahead(const Chain& chain, const Scratch& scratch) {
  constexpr std::size_t kAhead = kCountBatch * kMaxClasses;
  std::size_t growth = 0;
  const auto ahead = [&](const auto& table, std::size_t size, std::size_t room, std::size_t coming) {
    if (size + coming > room) growth += 2 * std::max<std::size_t>(table.capacity(), 1) * sizeof(table[0]);
  };
  // The index grows at half load; it holds every state looked up.
  ahead(scratch.index, 2 * (chain.playing.size() + chain.ended + chain.exits.size()), scratch.index.size(), 2 * kAhead);
  ahead(chain.playing, chain.playing.size(), chain.playing.capacity(), kCountBatch);
  // A playing state's successors are added once it is followed, perhaps
  // long after it was counted: as many as the states counted will need.
  ahead(chain.next, kMaxClasses * chain.playing.size(), chain.next.capacity(), kMaxClasses * kCountBatch);
  ahead(chain.exits, chain.exits.size(), chain.exits.capacity(), kAhead);
  return growth;
}

}  // namespace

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
  Index index(expected, scratch.index);
  chain.playing.reserve(expected);
  chain.next.reserve(expected * kMaxClasses);
  const double high = entry.high;
  std::size_t uncounted = 0;
  auto counted = [&] {
    if (++uncounted < kCountBatch) return;
    count.add(uncounted);
    count.hold(scratch.held, bytes_held(chain, scratch) + growth_ahead(chain, scratch));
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
  // The number of `s`, adding it when it is new.
  auto number_of = [&](const State& s) -> std::uint32_t {
    std::uint32_t id = index.find(key_in(s, high));
    if (id != kNone) return id;
    if (s.high != high && s.high != s.balance) throw std::logic_error("a state's highest balance is neither");
    Outcome outcome;
    if (rules.ends(s, outcome)) {
      counted();
      ++chain.ended;
      // The index keeps the state's key: its number is its ending's.
      const auto [at, added] = endings.try_emplace({s.balance, outcome}, static_cast<std::uint32_t>(chain.endings.size()));
      if (added) chain.endings.push_back({s.balance, outcome});
      id = at->second | kEnded;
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
  // The states after each spin, worked out one state ahead of their
  // look-ups, with their slots asked for at once: the look-ups of a state's
  // successors then find them on their way (a slot is a cache miss, and
  // working a state's spins out takes about as long as one).
  struct Successors {
    State after[kMaxClasses];
    std::size_t classes = 0;
  };
  const auto successors_of = [&](const State& s, Successors& out) {
    const std::vector<SpinClass>& classes = rules.spin_classes(s);
    const Num booked = rules.booked(s);
    out.classes = classes.size();
    for (std::size_t k = 0; k < classes.size(); ++k) {
      if (!(classes[k].probability > 0.0)) continue;
      out.after[k] = rules.after_booked(s, classes[k], booked);
      index.prefetch(key_in(out.after[k], high));
    }
  };
  number_of(entry);
  Successors ahead[2];
  successors_of(chain.playing[0], ahead[0]);
  for (std::size_t i = 0; i < chain.playing.size(); ++i) {
    const State s = chain.playing[i];
    const bool ahead_of_time = i + 1 < chain.playing.size();
    if (ahead_of_time) successors_of(chain.playing[i + 1], ahead[(i + 1) & 1]);
    const Successors& these = ahead[i & 1];
    const std::vector<SpinClass>& classes = rules.spin_classes(s);
    std::uint32_t next[kMaxClasses];
    std::fill(next, next + kMaxClasses, kNone);  // a class the wheel never lands on leads nowhere
    for (std::size_t k = 0; k < these.classes; ++k) {
      if (!(classes[k].probability > 0.0)) continue;
      const State& t = these.after[k];
      // A spin that leaves everything as it was (a break-even one, say)
      // needs no look-up.
      next[k] = key_of(t) == key_of(s) ? static_cast<std::uint32_t>(i) : number_of(t);
    }
    chain.next.insert(chain.next.end(), next, next + kMaxClasses);
    // The state after this one may have been found just now.
    if (!ahead_of_time && i + 1 < chain.playing.size()) successors_of(chain.playing[i + 1], ahead[(i + 1) & 1]);
    if (i % kTickEvery == 0) tick(chain.states());
  }
  count.add(uncounted);
  count.hold(scratch.held, bytes_held(chain, scratch));
}

}  // namespace velmorin::odds
