/*
 * Maps zero-filled pages straight from the system and gives them back, by VirtualAlloc on Windows
 * and mmap elsewhere; a refusal becomes std::bad_alloc.
 */
#include "solver/pages.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace velmorin::odds {

void* map_pages(std::size_t bytes) {
#if defined(_WIN32)
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
  return p;
}

void unmap_pages(void* p, std::size_t bytes) noexcept {
#if defined(_WIN32)
  static_cast<void>(bytes);
  // MEM_RELEASE requires a size of 0 and frees the whole reservation; only munmap needs `bytes`.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

}  // namespace velmorin::odds
