// How much of this thread's C stack is left, from the bounds the system
// gives for it. The interpreter's own count of nested calls stops a
// recursion after a number of levels, not of bytes: on Windows, in 3.12.9,
// a wheel written in C that calls the simulator again runs out of the main
// thread's 2 MB long before that count is reached.
#include "frame/frame.hpp"

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits: Windows 8 and later
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmorin {
namespace {

struct StackBounds {
  bool known = false;
  std::uintptr_t low = 0;   // the lowest address the stack may grow to; 0 when not told
  std::uintptr_t size = 0;
};

StackBounds read_bounds() noexcept {
  StackBounds b;
  b.known = true;
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  b.low = low;
  b.size = high - low;
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
      b.low = reinterpret_cast<std::uintptr_t>(address);
      b.size = size;
    }
    pthread_attr_destroy(&attr);
  }
#endif
  return b;
}

// Read once per thread: the main thread's bounds take a look at the process's
// memory map.
thread_local StackBounds t_bounds;

}  // namespace

bool stack_has_room() noexcept {
  if (!t_bounds.known) t_bounds = read_bounds();
  if (t_bounds.low == 0) return true;
  // Enough for a level of callbacks and for the error's way back out.
  const std::uintptr_t margin = std::min<std::uintptr_t>(128 * 1024, t_bounds.size / 8);
  // The frame's own address: a sanitizer may keep locals elsewhere.
  const auto address = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return address > t_bounds.low && address - t_bounds.low > margin;
}

}  // namespace velmorin
