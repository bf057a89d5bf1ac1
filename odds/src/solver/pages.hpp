// The allocator of the solver's tables. Plain C++, no Python.h.
//
// A table of four megabytes or more is mapped from the system on its own and
// given back to it when freed. Through the C runtime's heap, a freed table
// may stay with the process: the heap raises the size it maps directly to
// the largest block freed, and keeps what is freed below that in each
// thread's arena, out of reach of every other thread. On many threads the
// process then held a third more than its tables did, and most at the
// moment a solve was refused (the tables of every thread let go at once);
// mapped tables keep the process at what the state count counts. Smaller
// tables come from the heap, each on a cache line of its own (a spin
// cache's node in one line, its spins in two).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace velmorin::odds {

// `bytes` of fresh pages, or std::bad_alloc; and their return.
void* map_pages(std::size_t bytes);
void unmap_pages(void* p, std::size_t bytes) noexcept;

template <class T>
struct PageBacked {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  static constexpr std::size_t kMapped = std::size_t{1} << 22;
  PageBacked() = default;
  template <class U>
  PageBacked(const PageBacked<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMapped) return static_cast<T*>(map_pages(bytes));
    return static_cast<T*>(::operator new(bytes, kLine));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMapped) return unmap_pages(p, bytes);
    ::operator delete(p, kLine);
  }
  bool operator==(const PageBacked&) const = default;
};

// A table of the solver: a state's, a stretch's, a cache's.
template <class T>
using Table = std::vector<T, PageBacked<T>>;

}  // namespace velmorin::odds
