// The pushes of probability mass through a stretch's chain.
#include "solver/solve.hpp"
#include "solver/state_index.hpp"
#include "solver/sums.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmorin::odds {
namespace {

// The playing states renumbered in sweep order: by the balance plus every
// stake below the state's step, then by step. A losing spin (at most the
// stake lost, one step up) and the largest wins then lead forward in the
// sweep; only smaller wins (one step down) lead back, so most mass goes on
// within the sweep it is pushed in, and a sweep walks memory in order.
// (Fewer sweeps than by step and balance; sweeping the whole stretch so
// costs less than finding its strongly connected parts and sweeping each.)
struct Layout {
  // kMaxClasses per state: each successor's place in the pushes' one array
  // of sums (Pusher): a playing state's position, then, past a place no
  // spin leads to (n), the endings and then the exits. A spin back to the
  // state and a class the wheel never lands on have the state's own place
  // (their shares are 0).
  const Table<std::uint32_t>& next;
  std::uint32_t n;       // playing states to the pushes: groups of twins (lump_twins)
  std::uint32_t entry;   // where the chain's first state (the entry) went
};

// The states' numbers into `order` by their keys (Keyed, the state's
// number at its own place in `keyed`), ties by the rest: the keys' bits
// dealt into about one bucket per state by their leading bits, which keeps
// their order, each bucket then sorted. (The keys of a stretch lie close
// together, so the buckets hold a few states each.) `counts` is room.
void sort_by_key(const Table<Scratch::Keyed>& keyed, Table<std::uint32_t>& order,
                 Table<std::uint32_t>& counts) {
  const std::size_t n = keyed.size();
  order.resize(n);
  if (n == 0) return;
  std::uint64_t low = keyed[0].key, high = low;
  for (const Scratch::Keyed& k : keyed) {
    low = std::min(low, k.key);
    high = std::max(high, k.key);
  }
  // The fewest bits dropped that leave at most n buckets.
  int shift = 0;
  while (((high - low) >> shift) >= n) ++shift;
  const std::size_t buckets = static_cast<std::size_t>((high - low) >> shift) + 1;
  counts.assign(buckets + 1, 0);
  for (const Scratch::Keyed& k : keyed) ++counts[((k.key - low) >> shift) + 1];
  for (std::size_t b = 0; b < buckets; ++b) counts[b + 1] += counts[b];
  for (std::uint32_t v = 0; v < n; ++v) order[counts[(keyed[v].key - low) >> shift]++] = v;
  // counts[b] is now where bucket b + 1 begins.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const Scratch::Keyed &x = keyed[a], &y = keyed[b];
    return x.key != y.key ? x.key < y.key : x.rest < y.rest;
  };
  std::size_t begin = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t end = counts[b];
    if (end - begin > 1) std::sort(order.begin() + static_cast<std::ptrdiff_t>(begin), order.begin() + static_cast<std::ptrdiff_t>(end), before);
    begin = end;
  }
}

// Twins (twin_key) are one state to the pushes: their spins lead, class by
// class, to the same states, so whatever mass waits at either goes on
// exactly alike, and their masses are pushed as one. They are common: two
// balances of one amount of cents that differ in the last bit of a double
// (reached by different sums) book the same stake. Each playing state's
// group into `lump_of` (numbered in the chain's order of their first
// states), the first state of each into `first_of`; `slots` is room for the
// look-up and `hashes` for each state's place in it. A search with the spin
// cache gave twins one number already (Chain::twins_merged); the plain
// search did not, and its chain is grouped here alike, group for group.
// Returns the number of groups.
std::uint32_t lump_twins(const Rules& rules, const Chain& chain, Table<std::uint32_t>& lump_of,
                         Table<std::uint32_t>& first_of, Table<std::uint32_t>& slots,
                         Table<std::uint32_t>& hashes) {
  const std::size_t n = chain.playing.size();
  lump_of.resize(n);
  if (chain.twins_merged) {
    first_of.resize(n);
    for (std::uint32_t v = 0; v < n; ++v) lump_of[v] = first_of[v] = v;
    return static_cast<std::uint32_t>(n);
  }
  slots.assign(std::bit_ceil(std::max<std::size_t>(2 * n, 16)), kNone);
  const std::size_t mask = slots.size() - 1;
  // The keys' places first, in one pass, so that each look-up's slot can be
  // asked for ahead.
  hashes.resize(n);
  for (std::uint32_t v = 0; v < n; ++v) hashes[v] = static_cast<std::uint32_t>(hash_of(twin_key(rules, chain.playing[v])) & mask);
  constexpr std::uint32_t kAhead = 16;
  first_of.clear();
  for (std::uint32_t v = 0; v < n; ++v) {
    if (v + kAhead < n) prefetch(&slots[hashes[v + kAhead]]);
    const IndexKey key = twin_key(rules, chain.playing[v]);
    std::size_t i = hashes[v];
    while (slots[i] != kNone && !(twin_key(rules, chain.playing[first_of[slots[i]]]) == key)) i = (i + 1) & mask;
    if (slots[i] == kNone) {
      slots[i] = static_cast<std::uint32_t>(first_of.size());
      first_of.push_back(v);
    }
    lump_of[v] = slots[i];
  }
  return static_cast<std::uint32_t>(first_of.size());
}

// The layout, and with it each lump's sorts for the pushes (Scratch::Sorts:
// the classes that lead back to it and the colour it plays). The pushes see
// lumps (lump_twins) only: a playing state's place is its lump's.
Layout layout_of(const Rules& rules, const Chain& chain, Scratch& scratch) {
  // Without the colour in the states, every state plays the entry's.
  const bool colours = rules.colour_kept();
  Table<std::uint32_t>& position = scratch.position;
  Table<std::uint32_t>& first_of = scratch.from;
  const std::uint32_t n = lump_twins(rules, chain, position, first_of, scratch.first, scratch.order);
  using Keyed = Scratch::Keyed;
  Table<Keyed>& keyed = scratch.keyed;
  keyed.clear();
  for (std::uint32_t l = 0; l < n; ++l) {
    const State& s = chain.playing[first_of[l]];
    // A double's bits in the order of its value: flipped whole when it is
    // negative, its sign flipped when not.
    const auto bits = std::bit_cast<std::uint64_t>(rules.sweep_key(s) + 0.0);  // -0 as +0
    const std::uint64_t key = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    keyed.push_back({key, std::uint64_t{static_cast<std::uint32_t>(s.step)} << 32 | l});
  }
  Table<std::uint32_t>& order = scratch.order;
  Table<std::uint32_t>& lump_at = scratch.reached;  // each lump's place in the sweep
  sort_by_key(keyed, order, lump_at);
  lump_at.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) lump_at[order[i]] = i;
  for (std::uint32_t& p : position) p = lump_at[p];
  // Every successor's place by one look-up, whatever its kind: after the
  // playing states' positions, the endings' places, the exits' and, for a
  // class the wheel never lands on, kNone; `begin`, by a successor's kind
  // bits, is where its kind's places begin (kNone's own number is past them
  // all, modulo 2^32, by as much as it has beyond its kind bits).
  const auto playing = static_cast<std::uint32_t>(position.size());
  const auto endings = static_cast<std::uint32_t>(chain.endings.size());
  const auto exits = static_cast<std::uint32_t>(chain.exits.size());
  for (std::uint32_t e = 0; e < endings + exits; ++e) position.push_back(n + 1 + e);
  position.push_back(kNone);
  static_assert(kEnded >> 30 == 2 && kExit >> 30 == 1 && kNone >> 30 == 3);
  const std::uint32_t begin[4] = {0, playing + endings, playing, playing + endings + exits - (kNone & ~kKinds)};
  const std::uint8_t colour = (chain.playing[0].flags & State::kBlack) ? 1 : 0;
  Table<std::uint32_t>& next = scratch.next;
  Table<Scratch::Sorts>& sorts = scratch.sorts;
  next.resize(std::size_t{n} * kMaxClasses);
  sorts.resize(n);
  // Lump by lump in the chain's order, its first state's places written at
  // the lump's position: the chain is read nearly in order, and the writes,
  // which nothing waits for, go wherever the sweep order puts them.
  for (std::uint32_t l = 0; l < n; ++l) {
    const std::uint32_t v = first_of[l];
    const std::uint32_t i = lump_at[l];
    const std::uint32_t* from = &chain.next[std::size_t{v} * kMaxClasses];
    std::uint32_t* to = &next[std::size_t{i} * kMaxClasses];
    Scratch::Sorts sort;
    for (int k = 0; k < kMaxClasses; ++k) {
      const std::uint32_t w = from[k];
      const std::uint32_t place = position[(w & ~kKinds) + begin[w >> 30]];
      sort.back |= static_cast<std::uint8_t>((place == i) << k);
      to[k] = place == kNone ? i : place;  // a class the wheel never lands on stays at home
    }
    sort.colour = colours ? ((chain.playing[v].flags & State::kBlack) ? 1 : 0) : colour;
    sorts[i] = sort;
  }
  return {next, n, position[0]};
}

bool search_backwards(const Layout& layout, Scratch& scratch);
constexpr int kMarkingPasses = 4;

// Whether a session can end (or reach a higher stretch) from every playing
// state: one that cannot is in a group of states no session ever leaves.
bool every_state_leads_out(const Layout& layout, Scratch& scratch) {
  const std::size_t n = layout.n;
  // Most spins lead forward in the sweep order, so passes backwards over it,
  // each marking the states with a spin out or to a state marked, mark
  // nearly all at the first; a pass that marks none more has marked every
  // state that leads out. After a few passes, the search below.
  Table<std::uint8_t>& marked = scratch.leads_out;
  marked.assign(n, 0);
  std::size_t count = 0;
  for (int pass = 0; pass < kMarkingPasses; ++pass) {
    const std::size_t before = count;
    for (std::size_t v = n; v-- > 0;) {
      if (marked[v]) continue;
      const std::uint32_t* next = &layout.next[v * kMaxClasses];
      for (int k = 0; k < kMaxClasses; ++k) {
        const std::uint32_t w = next[k];
        if (w > n || marked[w]) {  // an ending, an exit, or a state marked
          marked[v] = 1;
          ++count;
          break;
        }
      }
    }
    if (count == n) return true;
    if (count == before) return false;
  }
  return search_backwards(layout, scratch);
}

// The same by a search backwards from the states with a spin out of the
// stretch, along the spins turned round.
bool search_backwards(const Layout& layout, Scratch& scratch) {
  const std::size_t n = layout.n;
  Table<std::uint32_t>& first = scratch.first;  // where each state's predecessors start in `from`
  first.assign(n + 1, 0);
  for (const std::uint32_t w : layout.next) {
    if (w < n) ++first[w + 1];
  }
  for (std::size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  Table<std::uint32_t>& from = scratch.from;
  Table<std::uint32_t>& fill = scratch.fill;
  Table<std::uint32_t>& reached = scratch.reached;
  Table<std::uint8_t>& leads_out = scratch.leads_out;
  from.resize(first[n]);
  fill.assign(first.begin(), first.end() - 1);
  reached.clear();
  leads_out.assign(n, 0);
  for (std::uint32_t v = 0; v < n; ++v) {
    for (int k = 0; k < kMaxClasses; ++k) {
      const std::uint32_t w = layout.next[std::size_t{v} * kMaxClasses + static_cast<std::size_t>(k)];
      if (w < n) {
        from[fill[w]++] = v;
      } else if (!leads_out[v]) {
        leads_out[v] = 1;
        reached.push_back(v);
      }
    }
  }
  for (std::size_t q = 0; q < reached.size(); ++q) {
    const std::uint32_t w = reached[q];
    for (std::uint32_t j = first[w]; j < first[w + 1]; ++j) {
      if (leads_out[from[j]]) continue;
      leads_out[from[j]] = 1;
      reached.push_back(from[j]);
    }
  }
  return reached.size() == n;
}

// When the sweeps of a stretch are magnified: after this many sweeps in a
// row that shrank the waiting mass by a steady ratio (within kSteady of the
// one before), between kSlowRatio (faster than that, sweeps are cheap) and
// kFastestRatio (close to 1, the factor would be too large to trust).
// (Measured on 100/20/50: half the sweeps of plain ones; the results
// unchanged to 1e-13.)
constexpr int kSettleSweeps = 1;
constexpr double kSteady = 0.2;
constexpr double kSlowRatio = 0.05, kFastestRatio = 0.999;
// A sweep passes over a state whose waiting mass is below this share of the
// average mass waiting per state after the last sweep: that mass waits for
// a later sweep, or is dropped with the rest. After the first sweeps most of
// the mass waits at a few states (90 % at a seventh of them on 100/20/50),
// so this saves many of the later sweeps' pushes for a few more sweeps
// (measured: 1/8 of the average, 2 % more sweeps, the fewest pushes). A
// magnified sweep pushes more than waits, so it passes over more: below the
// average itself (measured on 100/20/50: 4 % more sweeps, 6 % less time than
// at 1/8; half or twice that were slower).
constexpr double kPassOver = 1.0 / 8, kPassOverMagnified = 1.0;
// The least mass pushed: any but none.
constexpr double kLeastMass = std::numeric_limits<double>::denorm_min();

// What one push adds up: the mass pushed (the visits, whose sum is the
// expected number of spins) and the roundoffs counted. Returned, so that
// the sweep keeps its sums in registers.
struct Pushed {
  double visits = 0.0, roundoffs = 0.0;
};

class Pusher {
 public:
  // Pushes along the layout's places (scratch.next) with its sorts
  // (scratch.sorts): one array of sums holds the playing states' waiting
  // masses, a place no spin leads to, the endings' probabilities and the
  // exits' masses.
  Pusher(const Rules& rules, const Chain& chain, const Layout& layout, Scratch& scratch)
      : n_(layout.n),
        endings_(chain.endings.size()),
        next_(scratch.next),
        sums_(scratch.waiting),
        sorts_(scratch.sorts) {
    sums_.assign(std::size_t{n_} + 1 + chain.endings.size() + chain.exits.size(), 0.0);
    // The shares of the sorts the stretch has only: a few of the 512.
    bool used[2][kMasks] = {};
    for (std::uint32_t v = 0; v < n_; ++v) used[sorts_[v].colour][sorts_[v].back] = true;
    for (int colour = 0; colour < 2; ++colour) {
      State probe;
      probe.flags = colour ? State::kBlack : 0;
      double p[kMaxClasses] = {};
      for (int k = 0; k < rules.classes(probe); ++k) p[k] = rules.spin_class(probe, k).probability;
      for (unsigned back = 0; back < kMasks; ++back) {
        if (used[colour][back]) spins_[colour][back] = spins_of(p, back);
      }
    }
  }
  void enter(std::uint32_t v, double mass) { sums_[v] += mass; }

  const double* waiting_at(std::uint32_t v) const { return &sums_[v]; }
  void drop(std::uint32_t v) { sums_[v] = 0.0; }
  // What reached the endings and the exits, into `solution`.
  void gather(Solution& solution) const {
    const auto endings = sums_.begin() + n_ + 1;
    solution.ended_probability.assign(endings, endings + static_cast<std::ptrdiff_t>(endings_));
    solution.exit_mass.assign(endings + static_cast<std::ptrdiff_t>(endings_), sums_.end());
  }

 private:
  // The spins of a state back to itself, one bit per class, and the colour
  // played: which shares its mass goes on with. Two bytes a state.
  using Sorts = Scratch::Sorts;
  // Per unit of mass waiting at a state whose spins of the classes in
  // `back` lead back to it: each class's share, p[k] / leave, where leave
  // is the sum of the probabilities of the spins that leave (the chance of
  // a spin that leaves, given one does), 0 for the classes in `back`; and
  // the visits, 1 / (1 - stay). The share is computed from the spins that
  // leave, not as 1 - stay, so that its relative error does not grow as
  // the stay nears 1.
  static constexpr unsigned kMasks = 1u << kMaxClasses;
  struct Spins {
    double share[kMaxClasses] = {};
    double visits = 1.0;
  };
  // Each exact share is the ratio of the wheel's exact sums of its numbers'
  // probabilities, as given, so their common scale cancels. A class's
  // probability is a sum of at most 37 of them, each scaled by a rounded
  // division: within 37 roundoffs relatively. `leave` adds up to
  // kMaxClasses of those: within 37 + 7 more. The division and the
  // product with the mass add one each: 83, and a margin for the products
  // of the relative errors.
  static constexpr double kShareRoundoffs = 86.0;
  static Spins spins_of(const double* p, unsigned back) {
    double stay = 0.0, leave = 0.0;
    for (int k = 0; k < kMaxClasses; ++k) ((back >> k) & 1u ? stay : leave) += p[k];
    Spins spins;
    for (int k = 0; k < kMaxClasses; ++k) spins.share[k] = (back >> k) & 1u ? 0.0 : p[k] / leave;
    spins.visits = (stay + leave) / leave;
    return spins;
  }

 public:
  // The pushes, on the tables as plain pointers: a sweep keeps them in
  // registers (through the tables, every push would read their data
  // pointers again: as far as the compiler knows, a store to a sum may
  // have changed them).
  struct Lane {
    double* sums;
    const std::uint32_t* next;
    const Sorts* sorts;
    const std::array<Spins, kMasks>* spins;

    // Pushes the mass waiting at `v` on; the mass that would come straight
    // back is pushed with it (a geometric series).
    //
    // The mass may be negative (sweep takes mass back), so every term below
    // is an absolute value. The roundoffs counted bound, in unit roundoffs,
    // the error of every operation: each sum is within one roundoff of its
    // exact value computed from the operands, and each amount pushed on,
    // mass times a share, within kShareRoundoffs of mass times the exact
    // share (Spins), so that the amounts' errors add up to at most |mass|
    // times that. A wrong amount is mass made, lost or sent astray, pushed
    // on from there like any other: it changes the ending probabilities by
    // at most itself in all.
    // Never called where no mass waits (the sweeps pass over those states).
    Pushed push(std::uint32_t v) const {
      const double mass = sums[v];
      sums[v] = 0.0;
      const std::uint32_t* to = &next[std::size_t{v} * kMaxClasses];
      const Sorts sort = sorts[v];
      const Spins& s = spins[sort.colour][sort.back];
      // The mass goes on by one multiplication and one addition, every
      // class alike (a spin back, one the wheel never lands on and a class
      // the rules do not have add 0 to the state's own place): a state's
      // push takes no branch, and the next state's often waits for it, so
      // the way is kept short.
      double error = 0.0;
      for (int k = 0; k < kMaxClasses; ++k) {
        double& sum = sums[to[k]];
        sum += mass * s.share[k];
        error += std::fabs(sum);  // the sum (the product's below)
      }
      return {mass * s.visits, error + std::fabs(mass) * kShareRoundoffs};
    }
    // Pushes the mass waiting at `v` and `excess` more, and leaves the
    // excess waiting there as negative mass: taken back at once, to be
    // pushed on like any other. `excess` (a product the caller made) and the
    // sum are each within a roundoff of their exact values; after the push
    // nothing waits at `v`, so what is left is -excess exactly.
    Pushed push_more(std::uint32_t v, double excess) const {
      sums[v] += excess;
      const double roundoffs = std::fabs(sums[v]) + std::fabs(excess);
      Pushed pushed = push(v);
      sums[v] -= excess;
      pushed.roundoffs += roundoffs;
      return pushed;
    }
  };
  Lane lane() { return {sums_.data(), next_.data(), sorts_.data(), spins_.data()}; }

 private:
  std::uint32_t n_;
  std::size_t endings_;
  Table<std::uint32_t>& next_;
  Table<double>& sums_;
  Table<Sorts>& sorts_;
  std::vector<std::array<Spins, kMasks>> spins_ = std::vector<std::array<Spins, kMasks>>(2);
};

// The mass left waiting at the first `n` states, in absolute value.
// An upper bound: eight plain sums side by side (they do not wait for one
// another), each of at most n terms, so within n roundoffs of exact.
double left_waiting(const Pusher& pusher, std::size_t n) {
  constexpr std::size_t kParts = 8;
  const double* w = pusher.waiting_at(0);
  double part[kParts] = {};
  std::size_t i = 0;
  for (; i + kParts <= n; i += kParts) {
    for (std::size_t j = 0; j < kParts; ++j) part[j] += std::fabs(w[i + j]);
  }
  for (; i < n; ++i) part[0] += std::fabs(w[i]);
  for (std::size_t half = kParts / 2; half > 0; half /= 2) {
    for (std::size_t j = 0; j < half; ++j) part[j] += part[j + half];
  }
  return part[0] * (1.0 + 2.0 * kUnitRoundoff * static_cast<double>(n + kParts));
}

// What the pushes of a solve add up: the mass pushed (the expected spins)
// and the roundoffs counted, each gathered once per sweep.
struct Totals {
  Sum pushed, dropped, rounding;
};

// One sweep's sums (Pushed, added up): the roundoffs a plain sum of
// positive terms, one a state pushed, so at most one a state (the bound's
// count of terms, PositiveSum's: the sweep counts none).
struct SweepSums {
  double pushed = 0.0, roundoffs = 0.0;
};

// The sweeps of a stretch's `n` playing states, pushing them in order, until
// the mass left waiting is the tolerance's share of what came in; that
// mass is dropped. (Where no spin leads back in the sweep order, one sweep
// leaves nothing waiting.) A sweep goes state by state (step), so that two
// stretches can be swept side by side: a push's sums often feed the next
// push of the same stretch, and the pushes of another stretch fill that
// wait. Each stretch's operations are the same whatever is swept beside it.
//
// A sweep is linear in the masses waiting when it starts, and once the
// sweeps settle into shrinking the waiting mass by a steady ratio r, the
// waiting mass is close to a direction the sweep only shrinks by r: all the
// sweeps still to come then push about 1 / (1 - r) times what this one
// does. So the sweep is made on the waiting masses magnified by that factor
// and the excess taken back after it, which leaves waiting only what the
// estimate missed. Pushing any amounts keeps the account exact: a unit
// waiting at a state ends exactly as the units pushed from it do, wherever
// they go, so mass taken back (negative mass) is pushed on like any other,
// and what is left waiting, of either sign, changes every ending
// probability by at most its absolute value (each unit of it would end
// somewhere, with probabilities adding up to at most 1).
class Sweeps {
 public:
  Sweeps(Pusher& pusher, std::uint32_t n, double tolerance, Table<double>& before, Totals& totals,
         std::size_t& sweeps)
      : pusher_(pusher), n_(n), before_(before), totals_(totals), sweeps_(sweeps),
        share_(tolerance * left_waiting(pusher, n)) {
    before_.resize(n);
    // The first sweep passes over as though the mass that entered waited
    // spread over every state (measured: 1 % less time than passing over
    // none, with the same sweeps).
    average_ = left_waiting(pusher, n) / n;
    begin_sweep();
  }
  bool finished() const { return finished_; }

  // The sweep under way, taken out to be run (Run) and put back.
  struct Run {
    Pusher::Lane pusher;
    const double* before;
    double more, small;
    std::uint32_t at, n;
    SweepSums sums;
    bool at_end() const { return at == n; }
    // The next state of the sweep pushed, or passed over when its waiting
    // mass is below `small` (at least the least double above 0: no state
    // without mass is pushed); a magnified sweep (`more` not 0) pushes
    // `more` times the mass that waited at it when the sweep began more
    // than it has, and keeps that much back. The run is the caller's own
    // copy, so that its fields stay in registers while masses are stored.
    void step() {
      const std::uint32_t v = at++;
      const double waiting = pusher.sums[v];
      Pushed p;
      if (more != 0.0) {
        const double excess = more * before[v];
        if (std::fabs(waiting + excess) < small) return;
        p = pusher.push_more(v, excess);
      } else {
        if (std::fabs(waiting) < small) return;
        p = pusher.push(v);
      }
      sums.pushed += p.visits;
      sums.roundoffs += p.roundoffs;
    }
  };
  Run run() const { return {pusher_.lane(), before_.data(), more_, small_, at_, n_, sums_}; }
  void put_back(const Run& run) {
    at_ = run.at;
    sums_ = run.sums;
  }

  // The sweep's sums added to the totals, and either the mass left dropped
  // (the stretch is finished) or the next sweep begun.
  void end_sweep() {
    at_ = 0;
    const double roundoffs_bound = sums_.roundoffs * (1.0 + 2.0 * kUnitRoundoff * static_cast<double>(n_));
    totals_.pushed.add(sums_.pushed);
    totals_.rounding.add(roundoffs_bound);
    ++sweeps_;
    const double left = left_waiting(pusher_, n_);
    if (left <= share_) {
      for (std::uint32_t v = 0; v < n_; ++v) pusher_.drop(v);
      totals_.dropped.add(left);
      finished_ = true;
      return;
    }
    // The ratio counts as steady when two sweeps in a row shrank the mass
    // by nearly the same ratio, well below 1.
    const double ratio = last_left_ > 0.0 ? left / last_left_ : 0.0;
    const bool steady = ratio > kSlowRatio && ratio < kFastestRatio && std::fabs(ratio - last_ratio_) <= kSteady * ratio;
    settled_ = more_ != 0.0 ? 0 : steady ? settled_ + 1 : 0;
    last_left_ = left;
    last_ratio_ = ratio;
    average_ = left / n_;
    begin_sweep();
  }

 private:
  void begin_sweep() {
    more_ = settled_ >= kSettleSweeps ? 1.0 / (1.0 - last_ratio_) - 1.0 : 0.0;
    small_ = std::max((more_ != 0.0 ? kPassOverMagnified : kPassOver) * average_, kLeastMass);
    if (more_ != 0.0) std::copy(pusher_.waiting_at(0), pusher_.waiting_at(0) + n_, before_.begin());
    sums_ = {};
  }

  Pusher& pusher_;
  const std::uint32_t n_;
  Table<double>& before_;
  Totals& totals_;
  std::size_t& sweeps_;
  const double share_;
  double last_left_ = 0.0, last_ratio_ = 0.0;
  int settled_ = 0;           // sweeps since the last magnified one
  double average_ = 0.0;       // the mass left waiting per state by the last sweep
  double small_ = kLeastMass;  // waiting mass passed over
  double more_ = 0.0;         // the magnified sweep's excess per unit waiting (0: a plain sweep)
  SweepSums sums_;
  std::uint32_t at_ = 0;
  bool finished_ = false;
};

// Sweeps one stretch, or two side by side (`b` may be null), until both
// are finished; `tick` now and then.
void sweep(Sweeps& a, Sweeps* b, const Tick& tick, std::size_t states) {
  while (b && !a.finished() && !b->finished()) {
    Sweeps::Run x = a.run(), y = b->run();
    while (!x.at_end() && !y.at_end()) {
      const std::uint32_t stop = std::min(x.at + std::min(x.n - x.at, y.n - y.at), x.at + static_cast<std::uint32_t>(kTickEvery));
      while (x.at < stop) {
        x.step();
        y.step();
      }
      if (!x.at_end() && !y.at_end()) tick(states);
    }
    a.put_back(x);
    b->put_back(y);
    if (x.at_end()) a.end_sweep();
    if (y.at_end()) b->end_sweep();
  }
  for (Sweeps* s : {&a, b}) {
    while (s && !s->finished()) {
      Sweeps::Run x = s->run();
      while (!x.at_end()) {
        const std::uint32_t stop = std::min(x.n, x.at + static_cast<std::uint32_t>(kTickEvery));
        while (x.at < stop) x.step();
        if (!x.at_end()) tick(states);
      }
      s->put_back(x);
      s->end_sweep();
    }
  }
}

// One stretch's layout, its check, and its pushes under way.
struct Prepared {
  Prepared(const Rules& rules, const Chain& chain, double tolerance, Scratch& scratch)
      : layout(checked_layout(rules, chain, scratch)),
        pusher(rules, chain, layout, scratch),
        sweeps((pusher.enter(layout.entry, 1.0), pusher), layout.n, tolerance, scratch.before, totals,
               solution.sweeps) {}
  static Layout checked_layout(const Rules& rules, const Chain& chain, Scratch& scratch) {
    const Layout layout = layout_of(rules, chain, scratch);
    if (!every_state_leads_out(layout, scratch)) throw EndlessSession("some sessions with these settings never end");
    return layout;
  }
  Solution finish() {
    pusher.gather(solution);
    solution.expected_spins = totals.pushed.value();
    solution.dropped = totals.dropped.value();
    // A rounding error moves some mass from where it belongs to nowhere or
    // to where it does not; from there on it is pushed like any other mass,
    // so it changes the ending probabilities by at most itself in all. The
    // margin covers the errors of the bound's own arithmetic and of the
    // compensated sums above.
    solution.rounding = (totals.rounding.value() + 16.0) * kUnitRoundoff * (1.0 + 1e-6);
    return std::move(solution);
  }
  Solution solution;
  Totals totals;
  Layout layout;
  Pusher pusher;
  Sweeps sweeps;
};

}  // namespace

Solution solve(const Rules& rules, const Chain& chain, double tolerance, Scratch& scratch, const Tick& tick) {
  Prepared one(rules, chain, tolerance, scratch);
  sweep(one.sweeps, nullptr, tick, chain.states());
  return one.finish();
}

std::pair<Solution, Solution> solve_two(const Rules& rules, const Chain& a, Scratch& scratch_a, const Chain& b,
                                        Scratch& scratch_b, double tolerance, const Tick& tick) {
  Prepared first(rules, a, tolerance, scratch_a);
  Prepared second(rules, b, tolerance, scratch_b);
  sweep(first.sweeps, &second.sweeps, tick, a.states() + b.states());
  return {first.finish(), second.finish()};
}

}  // namespace velmorin::odds
