// Breadth-first search of a stretch's states, so that every exact state is
// found once: through an open-addressing index from state to number, or
// through the spins the session's earlier stretches followed (spin_cache).
#include "solver/chain.hpp"
#include "solver/spin_cache.hpp"
#include "solver/state_index.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace velmorin::odds {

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
std::size_t growth_ahead(const Chain& chain, const Scratch& scratch, bool indexed = true) {
  constexpr std::size_t kAhead = kCountBatch * kMaxClasses;
  std::size_t growth = 0;
  const auto ahead = [&](const auto& table, std::size_t size, std::size_t room, std::size_t coming) {
    if (size + coming > room) growth += 2 * std::max<std::size_t>(table.capacity(), 1) * sizeof(table[0]);
  };
  // The index grows at half load; it holds every state looked up.
  if (indexed) ahead(scratch.index, 2 * (chain.playing.size() + chain.ended + chain.exits.size()), scratch.index.size(), 2 * kAhead);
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

namespace {

// The plain search: every spin of every state followed.
void explore_plain(const Rules& rules, const State& entry, std::size_t expected, StateCount& count, Scratch& scratch,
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

// The same search on the spins `cache` keeps: the spins of a state not yet
// in it are followed and kept, and every other state's are read. The chain
// is the plain search's, state for state and number for number. `added`:
// the states counted so far, for a search given up half way (CacheFull).
constexpr std::size_t kSpinsAhead = 8;

void explore_cached(const Rules& rules, const State& entry, std::size_t expected, StateCount& count,
                    Scratch& scratch, Chain& chain, const Tick& tick, SpinCache& cache, std::size_t& added) {
  chain.clear();
  chain.playing.reserve(expected);
  chain.next.reserve(expected * kMaxClasses);
  const double high = entry.high;
  const std::uint8_t high_int = entry.flags & State::kHighInt;
  cache.begin_stretch();
  chain.twins_merged = true;
  Table<std::uint32_t>& node_at = scratch.order;  // each playing state's node
  node_at.clear();
  std::size_t uncounted = 0;
  auto counted = [&] {
    if (++uncounted < kCountBatch) return;
    count.add(uncounted);
    added += uncounted;
    count.hold(scratch.held, bytes_held(chain, scratch) + growth_ahead(chain, scratch, false));
    uncounted = 0;
  };
  // Node `g` added to this stretch, and its number there (`past_high`: the
  // balance of the spin that reached it is above the stretch's high). Whether
  // it ends is the node's own; a node above the high was reached by a spin
  // to a new high (its balance is its highest balance), and so it is the
  // first state of a higher stretch. A state that plays on is written into
  // the chain when its spins are followed (state_at), by which time its
  // node has been asked for ahead; reading the node here would wait for it.
  auto add = [&](std::uint32_t g, bool past_high) -> std::uint32_t {
    std::uint32_t id;
    const std::uint32_t ending = cache.ending_of_node(g);
    if (ending != kNone) {
      counted();
      ++chain.ended;
      std::uint32_t e = cache.local_ending(ending);
      if (e == kNone) {
        e = static_cast<std::uint32_t>(chain.endings.size());
        chain.endings.push_back(cache.ending(ending));
        cache.set_local_ending(ending, e);
      }
      id = e | kEnded;
    } else if (past_high) {
      State s = cache.node(g).state;
      s.high = s.balance;
      s.flags = static_cast<std::uint8_t>((s.flags & ~State::kHighInt) | ((s.flags & State::kBalanceInt) ? State::kHighInt : 0));
      id = static_cast<std::uint32_t>(chain.exits.size()) | kExit;
      chain.exits.push_back(s);
    } else {
      counted();
      // A twin of a node numbered already takes its number: their spins
      // are the same.
      const std::uint32_t twins = cache.twins_of_node(g);
      id = cache.local_twins(twins);
      if (id != kNone) {
        ++chain.twins;
      } else {
        id = static_cast<std::uint32_t>(chain.playing.size());
        chain.playing.emplace_back();
        node_at.push_back(g);
        cache.set_local_twins(twins, id);
      }
    }
    cache.set_local(g, id);
    return id;
  };
  // The state that plays on at node `g` in this stretch.
  auto state_at = [&](std::uint32_t g) {
    State s = cache.node(g).state;
    s.high = high;
    s.flags = static_cast<std::uint8_t>((s.flags & ~State::kHighInt) | high_int);
    return s;
  };
  // Most look-ups find a node numbered already: that way is kept short.
  auto number_of = [&](std::uint32_t g, bool past_high) -> std::uint32_t {
    const std::uint32_t id = cache.local(g);
    return id != kNone ? id : add(g, past_high);
  };
  // The node a spin of class `k` from playing state `s` leads to, followed
  // now: whether the balance after it reaches the high decides which of the
  // spin's two successors it is.
  auto follow = [&](const State& s, std::size_t k, Num booked, std::uint32_t g) -> std::uint32_t {
    const State t = rules.after_booked(s, rules.spin_classes(s)[k], booked);
    const bool above = t.balance >= high;
    if (above ? t.high != t.balance : t.high != high) throw std::logic_error("a new high not where the balance says");
    const std::uint32_t n = cache.node_of(rules, t, count);
    SpinCache::Spin& spin = cache.spins(g)[k];
    spin.balance = t.balance;
    (above ? spin.above : spin.below) = n;
    return n;
  };
  number_of(cache.node_of(rules, entry, count), false);
  for (std::size_t i = 0; i < chain.playing.size(); ++i) {
    // A node and its spins are a cache miss each, and so are the marks of
    // the nodes its spins lead to; the states to come are known. So a node
    // and its spins are asked for two steps of kSpinsAhead ahead, and one
    // step later, its spins near by then, the marks they lead to.
    if (i + 2 * kSpinsAhead < node_at.size()) cache.prefetch(node_at[i + 2 * kSpinsAhead]);
    if (i + kSpinsAhead < node_at.size()) cache.prefetch_successors(node_at[i + kSpinsAhead], high);
    const std::uint32_t g = node_at[i];
    const State s = state_at(g);  // kept in registers: the copy in the chain is not read back
    chain.playing[i] = s;
    const std::vector<SpinClass>& classes = rules.spin_classes(s);
    std::uint32_t to[kMaxClasses];
    bool past_high[kMaxClasses] = {};  // the balance after the spin is above the high
    const bool followed = cache.node(g).followed;
    Num booked{};
    bool booked_yet = false;
    for (std::size_t k = 0; k < classes.size(); ++k) {
      if (!(classes[k].probability > 0.0)) continue;
      std::uint32_t n = kNone;
      if (followed) {
        const SpinCache::Spin& spin = cache.spins(g)[k];
        n = spin.balance >= high ? spin.above : spin.below;
      }
      if (n == kNone) {
        if (!booked_yet) booked = rules.booked(s), booked_yet = true;
        n = follow(s, k, booked, g);
      }
      to[k] = n;
      past_high[k] = cache.spins(g)[k].balance > high;
    }
    cache.node(g).followed = true;
    std::uint32_t next[kMaxClasses];
    std::fill(next, next + kMaxClasses, kNone);  // a class the wheel never lands on leads nowhere
    for (std::size_t k = 0; k < classes.size(); ++k) {
      if (classes[k].probability > 0.0) next[k] = number_of(to[k], past_high[k]);
    }
    chain.next.insert(chain.next.end(), next, next + kMaxClasses);
    if (i % kTickEvery == 0) tick(chain.states());
  }
  count.add(uncounted);
  added += uncounted;
  count.hold(scratch.held, bytes_held(chain, scratch));
}

}  // namespace

void explore(const Rules& rules, const State& entry, std::size_t expected, StateCount& count, Scratch& scratch,
             Chain& chain, const Tick& tick, SpinCache* cache) {
  if (cache && !cache->given_up) {
    // The cache's room goes first when the tables need it.
    if (count.crowded()) cache->release(count);
    const bool fresh = cache->nodes() == 0;
    std::size_t added = 0;
    try {
      explore_cached(rules, entry, expected, count, scratch, chain, tick, *cache, added);
      return;
    } catch (const CacheFull&) {
      count.remove(added);
      cache->release(count);
      cache->given_up = fresh;  // not even this one stretch fits
    }
  }
  explore_plain(rules, entry, expected, count, scratch, chain, tick);
}

}  // namespace velmorin::odds
