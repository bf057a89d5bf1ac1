// The whole session, stretch by stretch: from each highest balance the
// session reaches to the end or the next one.
//
// Each stretch is solved from its entry with one unit of probability: what
// a unit entering brings to each of its ending states and to each higher
// stretch. Solved so, no stretch waits for the mass of another, and the
// stretches found are solved on several threads at once. Then the units are
// scaled by the probability of reaching each entry, stretch after stretch in
// increasing order of their highest balance (mass only ever moves up).
#include "solver/solve.hpp"
#include "solver/spin_cache.hpp"
#include "solver/sums.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <queue>
#include <system_error>
#include <thread>

namespace velmorin::odds {
namespace {

// Where a unit entering a stretch ends: one entry per final balance and
// outcome (Chain::endings).
struct Ending {
  double balance;
  Outcome outcome;
  double probability;
};

// One stretch, solved for a unit entering at its entry.
struct Stretch {
  State entry;
  std::vector<Ending> endings;
  std::vector<std::size_t> exit_to;  // the stretch each exit enters
  Solution unit;
  std::size_t playing_states = 0;
};

// Where a unit entering the solved chain ends.
std::vector<Ending> endings_of(const Chain& chain, const Solution& unit) {
  std::vector<Ending> out;
  out.reserve(chain.endings.size());
  for (std::size_t j = 0; j < chain.endings.size(); ++j) {
    out.push_back({chain.endings[j].balance, chain.endings[j].outcome, unit.ended_probability[j]});
  }
  return out;
}

// What the threads' spin caches may hold in all: a quarter of the budget's
// memory at most. (0.1 at 100/20/50 on one thread needs some 8 MB; a
// thread's cache growing to hold it asks for 12, which 16 threads at the
// default budget have.)
constexpr std::size_t kCacheBytes = std::size_t{256} << 20;

// The most states a stretch makes room for before it finds them: about 4 MB
// of index and 14 MB of states and spins a thread.
constexpr std::size_t kRoomAtOnce = std::size_t{1} << 18;

// Two stretches are swept side by side only while the largest found has at
// most this many states: a thread then holds two stretches' tables, some
// 10 MB.
constexpr std::size_t kPairedStates = std::size_t{1} << 16;
constexpr std::size_t kPairingThreads = 2;

// What the session keeps of a stretch, beyond its endings and exits: the
// stretch itself, its node in the index of entries and its place in the
// queue, and the order and mass of the last pass over them.
constexpr std::size_t kStretchBytes = sizeof(Stretch) + 128;
// And of each ending: itself, and its share of the final balances' table.
constexpr std::size_t kEndingBytes = sizeof(Ending) + 40;

// The bytes a solve of `chain` adds to `scratch`'s tables: what each of
// them needs beyond the room it has.
std::size_t solve_growth(const Chain& chain, const Scratch& scratch) {
  const std::size_t n = chain.playing.size();
  std::size_t on = 0;  // spins to playing states: the search backwards lists each
  for (const std::uint32_t w : chain.next) on += w != kNone && !(w & kKinds);
  std::size_t growth = 0;
  const auto need = [&](const auto& table, std::size_t count) {
    const std::size_t bytes = count * sizeof(table[0]), room = table.capacity() * sizeof(table[0]);
    growth += bytes > room ? bytes - room : 0;
  };
  // The look-up of twins (solve.cpp) uses `first` as its slots and `from`,
  // `order` and `reached` a state each; the pushes' tables are per lump, at
  // most a state each.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * n, 16));
  need(scratch.keyed, n), need(scratch.order, n), need(scratch.position, n + chain.endings.size() + chain.exits.size() + 1), need(scratch.next, n * kMaxClasses);
  need(scratch.first, std::max(n + 1, slots)), need(scratch.from, std::max(on, n)), need(scratch.fill, n);
  need(scratch.reached, n);
  need(scratch.leads_out, n), need(scratch.sorts, n), need(scratch.waiting, n), need(scratch.before, n);
  return growth;
}

// After a stretch past the room made at once, its tables are let go, so that
// a thread holds no more than the stretch it works on needs.
void let_go_if_large(Chain& chain, Scratch& scratch) {
  if (chain.playing.capacity() <= kRoomAtOnce && scratch.index.size() <= 2 * kRoomAtOnce) return;
  const std::size_t held = scratch.held;
  chain = Chain{};
  scratch = Scratch{};
  scratch.held = held;
}

// The probability of each final balance, gathered from every stretch: open
// addressing on the balance's bits (0 and -0 as one; an int and a float of
// one value are one double here).
class Finals {
 public:
  void add(double balance, double p) {
    if ((finals_.size() + 1) * 2 > slots_.size()) grow();
    balance += 0.0;  // -0 as +0
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(balance);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = spread(bits) & mask;
    while (slots_[i] != kEmpty && finals_[slots_[i]].first != balance) i = (i + 1) & mask;
    if (slots_[i] == kEmpty) {
      slots_[i] = static_cast<std::uint32_t>(finals_.size());
      finals_.push_back({balance, Sum{}});
    }
    finals_[slots_[i]].second.add(p);
  }
  // By increasing balance.
  std::vector<std::pair<double, Sum>> sorted() && {
    std::sort(finals_.begin(), finals_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::move(finals_);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static std::size_t spread(std::uint64_t bits) {
    bits ^= bits >> 29;
    bits *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(bits ^ (bits >> 32));
  }
  void grow() {
    slots_.assign(std::max<std::size_t>(slots_.size() * 2, 1024), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t j = 0; j < finals_.size(); ++j) {
      std::size_t i = spread(std::bit_cast<std::uint64_t>(finals_[j].first)) & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = j;
    }
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::pair<double, Sum>> finals_;
};

// Thrown inside a worker when the solve is being given up.
struct Cancelled {};

// The stretches of one session and the threads that solve them: each
// stretch once, as soon as some other stretch's solution shows that it is
// reached.
class Stretches {
 public:
  Stretches(const Rules& rules, StateCount& count, double tolerance, bool reuse_spins)
      : rules_(rules), count_(count), tolerance_(tolerance), reuse_spins_(reuse_spins) {}

  // Solves every stretch reached from `start`'s, on `threads` threads;
  // `tick` is called on this thread, about every 20 ms, while they work.
  void solve_all(const State& start, unsigned threads, const Tick& tick) {
    cache_allowance_ = std::min(kCacheBytes, count_.bytes_budget() / 4) / threads;
    threads_ = threads;
    {
      std::lock_guard lock(mutex_);
      stretch_of(start);
    }
    std::vector<std::jthread> workers;
    try {
      start_workers(workers, threads);
      std::unique_lock lock(mutex_);
      while (!finished()) {
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        lock.unlock();
        tick(count_.total());
        lock.lock();
      }
    } catch (...) {
      give_up();
      throw;
    }
    give_up();  // the workers are idle: let them return
    workers.clear();
    if (error_) std::rethrow_exception(error_);
  }

  std::deque<Stretch>& all() { return stretches_; }

 private:
  // Up to `threads` workers: as many as the system lets start (a limit on
  // threads or on address space), at least one. The result is the same on
  // any number of them.
  void start_workers(std::vector<std::jthread>& workers, unsigned threads) {
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error& e) {
        if (workers.empty()) throw NoThread(e.what());
        return;
      }
    }
  }

  bool finished() const { return stop_ || (queue_.empty() && running_ == 0); }
  void give_up() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  // The stretch `entry` begins, added (and queued) when new. Under the lock.
  std::size_t stretch_of(const State& entry) {
    const auto [at, added] = index_.try_emplace(entry, stretches_.size());
    if (added) {
      stretches_.emplace_back().entry = entry;
      queue_.push({entry.high, at->second});
      keep(kStretchBytes);
    }
    return at->second;
  }
  // The session's own tables grew by `bytes`. Under the lock.
  void keep(std::size_t bytes) {
    session_bytes_ += bytes;
    count_.hold(session_held_, session_bytes_);
  }

  // Whether a worker taking a stretch takes a second to sweep beside it
  // (solve_two): on one thread or two (on more, the stretches run side by
  // side on processors, and a second stretch's tables on every thread
  // would cost more memory than the sweeps gain), while the stretches are
  // small and enough are waiting that the other thread does not go
  // without. Under the lock.
  bool pairs() const {
    return threads_ <= kPairingThreads && !queue_.empty() && queue_.size() >= threads_ &&
           largest_.load(std::memory_order_relaxed) <= kPairedStates;
  }
  Stretch* take() {
    Stretch* stretch = &stretches_[queue_.top().second];  // a deque's elements stay where they are
    queue_.pop();
    return stretch;
  }

  void work() {
    // This thread's, for every stretch it solves: their room is kept. The
    // second of each is used when two stretches are swept side by side.
    Chain chains[2];
    Scratch scratches[2];
    SpinCache cache(cache_allowance_);
    SpinCache* reuse = reuse_spins_ ? &cache : nullptr;
    for (;;) {
      Stretch* taken[2] = {nullptr, nullptr};
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finished() || !queue_.empty(); });
        if (stop_ || queue_.empty()) break;
        taken[0] = take();
        if (pairs()) taken[1] = take();
        ++running_;
      }
      try {
        solve_taken(taken, chains, scratches, reuse);
      } catch (const Cancelled&) {
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
        stop_ = true;
      }
      {
        std::lock_guard lock(mutex_);
        --running_;
      }
      changed_.notify_all();
    }
    cache.release(count_);
  }

  // Finds and solves one stretch or two (the second may be null), two swept
  // side by side: each is solved as it would be alone, bit for bit.
  void solve_taken(Stretch* const (&taken)[2], Chain (&chains)[2], Scratch (&scratches)[2], SpinCache* cache) {
    const Tick cancel = [this](std::size_t) {
      if (stop_requested()) throw Cancelled{};
    };
    for (int j = 0; j < 2 && taken[j]; ++j) explore_one(*taken[j], chains[j], scratches[j], cache, cancel);
    if (taken[1]) {
      auto [a, b] = solve_two(rules_, chains[0], scratches[0], chains[1], scratches[1], tolerance_, cancel);
      taken[0]->unit = std::move(a);
      taken[1]->unit = std::move(b);
    } else {
      taken[0]->unit = solve(rules_, chains[0], tolerance_, scratches[0], cancel);
    }
    for (int j = 0; j < 2 && taken[j]; ++j) keep_solution(*taken[j], chains[j], scratches[j]);
  }

  // Finds the states of one stretch. The higher stretches it leads to are
  // queued as soon as its states are found, before it is solved: finding
  // the stretches is what the threads wait on at first.
  void explore_one(Stretch& stretch, Chain& chain, Scratch& scratch, SpinCache* cache, const Tick& cancel) {
    // Stretches near in highest balance are near in size: room for as many
    // states as the largest so far saves growing the index step by step.
    // (At most kRoomAtOnce: room made on every thread at once must stay
    // small beside the budget's memory.)
    const std::size_t room = std::min(largest_.load(std::memory_order_relaxed), kRoomAtOnce);
    explore(rules_, stretch.entry, room, count_, scratch, chain, cancel, cache);
    if (scratch.index.size() > 2 * kRoomAtOnce) decltype(scratch.index)().swap(scratch.index);  // the solve needs none
    count_.hold(scratch.held, bytes_held(chain, scratch) + solve_growth(chain, scratch));
    std::size_t seen = largest_.load(std::memory_order_relaxed);
    while (chain.states() > seen && !largest_.compare_exchange_weak(seen, chain.states(), std::memory_order_relaxed)) {
    }
    {
      std::lock_guard lock(mutex_);
      for (const State& exit : chain.exits) stretch.exit_to.push_back(stretch_of(exit));
    }
    changed_.notify_all();
  }

  // What the session keeps of a solved stretch; its tables let go if large.
  void keep_solution(Stretch& stretch, Chain& chain, Scratch& scratch) {
    stretch.playing_states = chain.playing_states();
    stretch.endings = endings_of(chain, stretch.unit);
    stretch.unit.ended_probability = {};  // now in the endings
    {
      std::lock_guard lock(mutex_);
      keep(stretch.endings.capacity() * kEndingBytes +
           (stretch.exit_to.capacity() + stretch.unit.exit_mass.capacity()) * sizeof(double));
    }
    let_go_if_large(chain, scratch);
    count_.hold(scratch.held, bytes_held(chain, scratch));
  }
  bool stop_requested() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  struct Before {
    bool operator()(const State& a, const State& b) const { return state_before(a, b); }
  };

  const Rules& rules_;
  StateCount& count_;
  const double tolerance_;
  const bool reuse_spins_;
  std::size_t cache_allowance_ = 0;  // each thread's spin cache's
  std::size_t threads_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Stretch> stretches_;
  std::map<State, std::size_t, Before> index_;
  // Stretches found and not yet taken, the highest first: the higher the
  // highest balance, the further the loss limit lies below it and the more
  // states a stretch has, so the largest start early and the last ones
  // taken are small.
  std::priority_queue<std::pair<double, std::size_t>> queue_;
  std::size_t running_ = 0;
  std::size_t session_bytes_ = 0, session_held_ = 0;  // the session's tables, and what the count was told
  std::atomic<std::size_t> largest_{0};  // states of the largest stretch found
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace

unsigned default_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMostThreads);
}

SessionOdds solve_session(const Rules& rules, std::size_t budget, double tolerance, unsigned threads,
                          const Tick& tick, bool reuse_spins) {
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
  StateCount count(budget);
  Stretches stretches(rules, count, tolerance, reuse_spins);
  stretches.solve_all(start, std::max(threads, 1u), tick);
  std::deque<Stretch>& all = stretches.all();
  odds.states = count.total();
  if (odds.states > budget) throw BudgetExceeded(odds.states, budget);

  // Every exit leads to a higher highest balance, so in this order a
  // stretch's mass is complete before it is handed on.
  std::vector<std::size_t> order(all.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return state_before(all[a].entry, all[b].entry); });
  std::vector<Sum> reaching(all.size());
  reaching[0].add(1.0);  // the start's stretch was added first
  Finals finals;
  std::array<Sum, kOutcomes> outcomes;
  Sum spins, bound;
  // Every product below (a share of a stretch's mass) and every term the
  // compensated sums add up, in absolute value, and how many terms.
  PositiveSum products;
  std::size_t terms = 1;
  for (const std::size_t i : order) {
    const Stretch& s = all[i];
    const double mass = reaching[i].value();
    for (const Ending& e : s.endings) {
      const double p = mass * e.probability;
      outcomes[static_cast<std::size_t>(e.outcome)].add(p);
      finals.add(e.balance, p);
      products.add(std::fabs(p));
    }
    for (std::size_t j = 0; j < s.exit_to.size(); ++j) {
      const double p = mass * s.unit.exit_mass[j];
      reaching[s.exit_to[j]].add(p);
      products.add(std::fabs(p));
    }
    terms += s.endings.size() + s.exit_to.size();
    spins.add(mass * s.unit.expected_spins);
    odds.dropped += std::fabs(mass) * s.unit.dropped;
    // The unit's own bound, scaled; and the error of the mass itself, a
    // compensated sum within 2 roundoffs of its value (and the part that
    // grows with the terms, below), which reaches the endings scaled by
    // at most 1 (a unit ends somewhere once at most).
    bound.add(std::fabs(mass) * (s.unit.rounding + 2.0 * kUnitRoundoff));
    odds.playing_states += s.playing_states;
    odds.largest_stretch = std::max(odds.largest_stretch, s.playing_states);
    odds.sweeps += s.unit.sweeps;
  }
  // Each product within a roundoff of its exact value; each probability
  // reported, a compensated sum, within 2 roundoffs of its value (at most
  // 1, but for the bound); and every compensated sum within n u^2 times
  // 4 of the sum of its n terms' absolute values as well (Neumaier).
  const double u = kUnitRoundoff;
  bound.add(products.bound() * u + 2.0 * u * 1.01 +
            4.0 * static_cast<double>(terms) * u * u * products.bound());
  odds.stretches = all.size();
  // Mass taken back in the sweeps (negative mass) may leave a probability
  // of nearly nothing a little below 0; the true one is not, so 0 is nearer.
  for (std::size_t o = 0; o < kOutcomes; ++o) odds.outcome[o] = std::max(0.0, outcomes[o].value());
  // The profit as the sum of each final balance's difference from the
  // start: a large bankroll's digits would swamp it in a difference of sums.
  const double initial = rules.initial_balance().as_double();
  Sum balance, profit;
  for (const auto& [b, sum] : std::move(finals).sorted()) {
    const double p = std::max(0.0, sum.value());
    odds.distribution.push_back({b, p});
    balance.add(b * p);
    profit.add((b - initial) * p);
  }
  odds.expected_spins = spins.value();
  odds.expected_final_balance = balance.value();
  odds.expected_profit = profit.value();
  // The margin covers the bound's own arithmetic and the errors carried
  // on by a unit of mass that ends with a probability a little above 1.
  odds.rounding = bound.value() * (1.0 + 1e-6);
  return odds;
}

}  // namespace velmorin::odds
