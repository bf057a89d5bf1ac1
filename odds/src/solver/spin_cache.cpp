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
         bytes_of(local_twins_) + bytes_of(marked_twins_) + bytes_of(twin_slots_);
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
  index_.reset();
  ending_index_.reset();
  twin_index_.reset();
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
  // A node may begin a group of twins: a group's number and its place in
  // the list, and a slot in the groups' index, as many as for the nodes.
  const std::size_t per_node =
      sizeof(Node) + sizeof(Mark) + 3 * sizeof(std::uint32_t) + kMaxClasses * sizeof(Spin);
  const std::size_t per_ending = sizeof(Chain::Ending) + 2 * sizeof(std::uint32_t);
  const auto slots = [](std::size_t n) { return std::bit_ceil(std::max<std::size_t>(2 * n, std::size_t{1} << 12)); };
  const std::size_t after = nodes * per_node + 2 * slots(nodes) * sizeof(IndexSlot) + endings * per_ending +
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
    marked_twins_.reserve(nodes);
    twin_index_.reserve(nodes);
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

std::uint32_t SpinCache::twins_of(const Rules& rules, const State& s) {
  const IndexKey key = twin_key(rules, s);
  const std::uint32_t found = twin_index_.find(key);
  if (found != kNone) return found;
  const auto t = static_cast<std::uint32_t>(local_twins_.size());
  local_twins_.push_back(kNone);
  twin_index_.insert(t);  // room made with the node's (make_room)
  return t;
}

std::uint32_t SpinCache::node_of(const Rules& rules, const State& s, StateCount& count) {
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
