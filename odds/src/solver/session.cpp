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
#include "solver/sums.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <queue>
#include <thread>
#include <unordered_map>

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
  std::size_t states = 0, playing_states = 0;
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

// The most states a stretch makes room for before it finds them: about 4 MB
// of index and 14 MB of states and spins a thread.
constexpr std::size_t kRoomAtOnce = std::size_t{1} << 18;

// Thrown inside a worker when the solve is being given up.
struct Cancelled {};

// The stretches of one session and the threads that solve them: each
// stretch once, as soon as some other stretch's solution shows that it is
// reached.
class Stretches {
 public:
  Stretches(const Rules& rules, StateCount& count, double tolerance)
      : rules_(rules), count_(count), tolerance_(tolerance) {}

  // Solves every stretch reached from `start`'s, on `threads` threads;
  // `tick` is called on this thread, about every 20 ms, while they work.
  void solve_all(const State& start, unsigned threads, const Tick& tick) {
    {
      std::lock_guard lock(mutex_);
      stretch_of(start);
    }
    std::vector<std::jthread> workers;
    try {
      for (unsigned t = 0; t < threads; ++t) workers.emplace_back([this] { work(); });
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
    }
    return at->second;
  }

  void work() {
    // This thread's, for every stretch it solves: their room is kept.
    Chain chain;
    Scratch scratch;
    for (;;) {
      Stretch* stretch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finished() || !queue_.empty(); });
        if (stop_ || queue_.empty()) return;
        stretch = &stretches_[queue_.top().second];  // a deque's elements stay where they are
        queue_.pop();
        ++running_;
      }
      try {
        solve_one(*stretch, chain, scratch);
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
  }

  // Finds and solves one stretch. The higher stretches it leads to are
  // queued as soon as its states are found, before it is solved: finding
  // the stretches is what the threads wait on at first.
  void solve_one(Stretch& stretch, Chain& chain, Scratch& scratch) {
    const Tick cancel = [this](std::size_t) {
      if (stop_requested()) throw Cancelled{};
    };
    // Stretches near in highest balance are near in size: room for as many
    // states as the largest so far saves growing the index step by step.
    // (At most kRoomAtOnce: room made on every thread at once must stay
    // small beside the budget's memory.)
    const std::size_t room = std::min(largest_.load(std::memory_order_relaxed), kRoomAtOnce);
    explore(rules_, stretch.entry, room, count_, scratch, chain, cancel);
    std::size_t seen = largest_.load(std::memory_order_relaxed);
    while (chain.states() > seen && !largest_.compare_exchange_weak(seen, chain.states(), std::memory_order_relaxed)) {
    }
    {
      std::lock_guard lock(mutex_);
      for (const State& exit : chain.exits) stretch.exit_to.push_back(stretch_of(exit));
    }
    changed_.notify_all();
    stretch.unit = solve(rules_, chain, {1.0}, tolerance_, scratch, cancel);
    stretch.states = chain.states();
    stretch.playing_states = chain.playing.size();
    stretch.endings = endings_of(chain, stretch.unit);
    stretch.unit.ended_probability = {};  // now in the endings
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
                          const Tick& tick) {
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
  Stretches stretches(rules, count, tolerance);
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
  // Final balance -> its probability (finals[index[balance]]); an int and a
  // float of the same value are one balance.
  std::unordered_map<double, std::size_t> index;
  std::vector<std::pair<double, Sum>> finals;
  std::array<Sum, kOutcomes> outcomes;
  Sum spins, bound;
  for (const std::size_t i : order) {
    const Stretch& s = all[i];
    const double mass = reaching[i].value();
    for (const Ending& e : s.endings) {
      const double p = mass * e.probability;
      outcomes[static_cast<std::size_t>(e.outcome)].add(p);
      const auto [at, added] = index.try_emplace(e.balance, finals.size());
      if (added) finals.push_back({e.balance, Sum{}});
      finals[at->second].second.add(p);
    }
    for (std::size_t j = 0; j < s.exit_to.size(); ++j) reaching[s.exit_to[j]].add(mass * s.unit.exit_mass[j]);
    spins.add(mass * s.unit.expected_spins);
    odds.dropped += std::fabs(mass) * s.unit.dropped;
    // The unit's own bound, scaled; the products above, each within a
    // roundoff of |mass| times a share (the shares add up to 1 within the
    // unit's bound); and the compensated sums, a few roundoffs each.
    bound.add(std::fabs(mass) * (s.unit.rounding + 4.0 * kUnitRoundoff) + 16.0 * kUnitRoundoff);
    odds.playing_states += s.playing_states;
    odds.largest_stretch = std::max(odds.largest_stretch, s.playing_states);
    odds.sweeps += s.unit.sweeps;
  }
  odds.stretches = all.size();
  // Mass taken back in the sweeps (negative mass) may leave a probability
  // of nearly nothing a little below 0; the true one is not, so 0 is nearer.
  for (std::size_t o = 0; o < kOutcomes; ++o) odds.outcome[o] = std::max(0.0, outcomes[o].value());
  std::sort(finals.begin(), finals.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Sum balance;
  for (const auto& [b, sum] : finals) {
    const double p = std::max(0.0, sum.value());
    odds.distribution.push_back({b, p});
    balance.add(b * p);
  }
  odds.expected_spins = spins.value();
  odds.expected_final_balance = balance.value();
  odds.rounding = bound.value();
  return odds;
}

}  // namespace velmorin::odds
