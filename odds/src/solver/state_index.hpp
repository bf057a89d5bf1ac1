// An open-addressing index from a state's key to its number, for explore's
// stretch by stretch and for the spins followed once per session
// (spin_cache.hpp). Plain C++, no Python.h.
#pragma once

#include "solver/chain.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>
#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

namespace velmorin::odds {

// Asks for the cache line at `p` ahead of its use.
inline void prefetch(const void* p) {
#if defined(_MSC_VER) && !defined(__clang__)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  __builtin_prefetch(p);
#endif
}

// Whether an amount is an int or a float does not enter a key: an int and
// a float of the same value behave alike in everything the loop does with
// them (ints stay within 2^53, where the conversion is exact; beyond it the
// rules refuse to go on).
inline constexpr std::uint8_t kKeyFlags = static_cast<std::uint8_t>(~(State::kBalanceInt | State::kHighInt));

inline State key_of(State s) {
  s.flags &= kKeyFlags;
  return s;
}

// Everything of a state's key but its highest balance, in two words.
inline IndexKey key_without_high(const State& s) {
  return {std::bit_cast<std::uint64_t>(s.balance),
          static_cast<std::uint32_t>(s.step) | std::uint64_t{s.count} << 32 | std::uint64_t{s.partial} << 48 |
              std::uint64_t{static_cast<std::uint8_t>(s.flags & kKeyFlags)} << 56};
}

// A state's key inside one stretch. Every state of a stretch has the
// stretch's highest balance, or, from a new high on, its balance as its
// highest too (the loop sets the one to the other): one bit says which.
inline IndexKey key_in(const State& s, double high) {
  IndexKey k = key_without_high(s);
  k.rest |= static_cast<std::uint64_t>(s.high != high) << 63;
  return k;
}

// The key of a playing state's twins: the states that book the same
// balance (the balance less the stake, rounded) at the same step, with the
// same losses, count and colour. Whatever else tells them apart (the last
// bits of the balance, the first spin), a spin no longer does: their spins
// lead to the same states, and the pushes take them as one (solve.cpp).
inline IndexKey twin_key(const Rules& rules, const State& s) {
  constexpr auto kTwinFlags = static_cast<std::uint8_t>(kKeyFlags & ~State::kFirstSpin);
  return {std::bit_cast<std::uint64_t>(rules.booked(s).as_double() + 0.0),  // -0 as +0
          static_cast<std::uint32_t>(s.step) | std::uint64_t{s.count} << 32 | std::uint64_t{s.partial} << 48 |
              std::uint64_t{static_cast<std::uint8_t>(s.flags & kTwinFlags)} << 56};
}

inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// One mixing of the two words, the second first spread by an odd multiplier.
inline std::uint64_t hash_of(const IndexKey& k) { return mix(k.balance ^ (k.rest * 0xc2b2ae3d27d4eb4fULL)); }

// Open addressing with the keys in the slots: a look-up reads its slots
// and nothing else, and the table grows without reading any state.
class Index {
 public:
  // Room for `expected` states at half load before the first growth.
  Index(std::size_t expected, Table<IndexSlot>& slots) : slots_(slots) {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(expected * 2, std::size_t{1} << 12)), IndexSlot{});
  }

  // Asks for the slot where a look-up of `k` starts, ahead of the look-up:
  // a state's successors are looked up one after another, and their slots
  // are far apart, so their cache misses are best waited for together.
  void prefetch(const IndexKey& k) const { odds::prefetch(&slots_[hash_of(k) & (slots_.size() - 1)]); }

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
  // Room for `n` states without a growth.
  void reserve(std::size_t n) {
    while (n * 2 > slots_.size()) grow();
  }
  // Forgets every state and gives the room back.
  void reset() {
    Table<IndexSlot>(std::size_t{1} << 12).swap(slots_);
    used_ = 0;
  }

 private:
  void grow() {
    Table<IndexSlot> old(slots_.size() * 2);
    old.swap(slots_);  // the larger table is the one kept
    const std::size_t mask = slots_.size() - 1;
    for (const IndexSlot& slot : old) {
      if (slot.id == kNone) continue;
      std::size_t i = hash_of(slot.key) & mask;
      while (slots_[i].id != kNone) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  Table<IndexSlot>& slots_;
  std::size_t used_ = 0;
  std::size_t free_slot_ = 0;
  IndexKey free_key_{};
};

}  // namespace velmorin::odds
