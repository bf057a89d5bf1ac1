#include "solver/spin_cache.hpp"

#include <algorithm>
#include <bit>

namespace velmorin::odds {
namespace {

// The first room made: enough for a small session's nodes at once.
constexpr std::size_t kFirstNodes = std::size_t{1} << 12;

}  // namespace

std::size_t SpinCache::bytes() const {
  return bytes_of(nodes_) + bytes_of(marks_) + bytes_of(marked_) + bytes_of(spins_) + bytes_of(slots_) +
         bytes_of(endings_) + bytes_of(ending_slots_) + bytes_of(local_ending_) + bytes_of(marked_endings_) +
         bytes_of(local_twins_) + bytes_of(first_twin_) + bytes_of(marked_twins_) + bytes_of(twin_slots_);
}

void SpinCache::begin_stretch() {
  for (const std::uint32_t g : marked_) marks_[g].local = kNone;
  marked_.clear();
  for (const std::uint32_t t : marked_twins_) local_twins_[t] = kNone;
  marked_twins_.clear();
  for (const std::uint32_t e : marked_endings_) local_ending_[e] = kNone;
  marked_endings_.clear();
}

void SpinCache::release(StateCount& count) {
  decltype(nodes_)().swap(nodes_);
  decltype(marks_)().swap(marks_);
  decltype(marked_)().swap(marked_);
  decltype(spins_)().swap(spins_);
  decltype(endings_)().swap(endings_);
  decltype(local_ending_)().swap(local_ending_);
  decltype(marked_endings_)().swap(marked_endings_);
  decltype(local_twins_)().swap(local_twins_);
  decltype(marked_twins_)().swap(marked_twins_);
  decltype(first_twin_)().swap(first_twin_);
  decltype(twin_slots_)().swap(twin_slots_);
  index_.reset();
  ending_index_.reset();
  count.release_cache(held_);
}

// Every table grows to twice its room at once, the old tables held until
// the new ones are filled: the bytes asked for are the old and the new.
void SpinCache::make_room(StateCount& count) {
  const bool nodes_full = nodes_.size() == nodes_.capacity();
  const bool endings_full = endings_.size() == endings_.capacity();
  if (!nodes_full && !endings_full) return;
  const std::size_t nodes = nodes_full ? std::max(2 * nodes_.capacity(), kFirstNodes) : nodes_.capacity();
  const std::size_t endings = endings_full ? std::max(2 * endings_.capacity(), kFirstNodes) : endings_.capacity();
  // A node may begin a group of twins: a group's number, first node and
  // place in the list, as many as for the nodes.
  const std::size_t per_node =
      sizeof(Node) + sizeof(Mark) + 4 * sizeof(std::uint32_t) + kMaxClasses * sizeof(Spin);
  const std::size_t per_ending = sizeof(Chain::Ending) + 2 * sizeof(std::uint32_t);
  const auto slots = [](std::size_t n) { return std::bit_ceil(std::max<std::size_t>(2 * n, std::size_t{1} << 12)); };
  const std::size_t after = nodes * per_node + slots(nodes) * (sizeof(IndexSlot) + sizeof(std::uint32_t)) +
                            endings * per_ending +
                            slots(endings) * sizeof(IndexSlot);
  const std::size_t peak = bytes() + after;
  if (peak > allowance_ || !count.grow_cache(held_, peak)) throw CacheFull{};
  if (nodes_full) {
    nodes_.reserve(nodes);
    marks_.reserve(nodes);
    marked_.reserve(nodes);
    spins_.reserve(nodes * kMaxClasses);
    index_.reserve(nodes);
    local_twins_.reserve(nodes);
    first_twin_.reserve(nodes);
    marked_twins_.reserve(nodes);
    place_twins(slots(nodes));
  }
  if (endings_full) {
    endings_.reserve(endings);
    local_ending_.reserve(endings);
    marked_endings_.reserve(endings);
    ending_index_.reserve(endings);
  }
  if (!count.grow_cache(held_, bytes())) throw CacheFull{};  // less than the peak: never refused
}

std::uint32_t SpinCache::ending_of(double balance, Outcome outcome, StateCount& count) {
  // 0 and -0 end alike.
  const IndexKey key{std::bit_cast<std::uint64_t>(balance + 0.0), static_cast<std::uint64_t>(outcome)};
  const std::uint32_t found = ending_index_.find(key);
  if (found != kNone) return found;
  make_room(count);
  ending_index_.find(key);  // the slot to fill, in the table make_room may have grown
  const auto e = static_cast<std::uint32_t>(endings_.size());
  endings_.push_back({balance, outcome});
  local_ending_.push_back(kNone);
  ending_index_.insert(e);
  return e;
}

// The groups of twins into `size` slots (a power of two).
void SpinCache::place_twins(std::size_t size) {
  twin_slots_.assign(size, kNone);
  for (std::uint32_t t = 0; t < first_twin_.size(); ++t) {
    std::size_t i = hash_of(twin_key_of(t)) & (size - 1);
    while (twin_slots_[i] != kNone) i = (i + 1) & (size - 1);
    twin_slots_[i] = t;
  }
}

IndexKey SpinCache::twin_key_of(std::uint32_t t) const { return twin_key(*rules_, nodes_[first_twin_[t]].state); }

// The group of the node about to be made for `s` (at number nodes()); a new
// one when none has its key. The slots have room (make_room: at most half
// full, as many groups as nodes).
std::uint32_t SpinCache::twins_of(const Rules& rules, const State& s) {
  const IndexKey key = twin_key(rules, s);
  const std::size_t mask = twin_slots_.size() - 1;
  std::size_t i = hash_of(key) & mask;
  for (; twin_slots_[i] != kNone; i = (i + 1) & mask) {
    if (twin_key_of(twin_slots_[i]) == key) return twin_slots_[i];
  }
  const auto t = static_cast<std::uint32_t>(local_twins_.size());
  local_twins_.push_back(kNone);
  first_twin_.push_back(static_cast<std::uint32_t>(nodes_.size()));
  twin_slots_[i] = t;
  return t;
}

std::uint32_t SpinCache::node_of(const Rules& rules, const State& s, StateCount& count) {
  rules_ = &rules;
  const IndexKey key = key_without_high(s);
  const std::uint32_t found = index_.find(key);
  if (found != kNone) return found;
  Outcome outcome;
  const bool ends = rules.ends(s, outcome);
  const std::uint32_t ending = ends ? ending_of(s.balance, outcome, count) : kNone;
  make_room(count);
  const std::uint32_t twins = ends ? kNone : twins_of(rules, s);
  index_.find(key);  // the slot to fill, in the table make_room may have grown
  const auto g = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.state = s;
  node.state.high = 0.0;
  nodes_.push_back(node);
  marks_.push_back({kNone, ending, twins});
  spins_.resize(spins_.size() + kMaxClasses);
  index_.insert(g);
  return g;
}

}  // namespace velmorin::odds
