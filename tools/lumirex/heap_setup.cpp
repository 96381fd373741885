#include "heap_setup.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LXCLI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LXCLI_SANITIZED 1
#endif
#endif

namespace lxcli {

void PrepareHeap() {
#ifndef LXCLI_SANITIZED  // a sanitizer's allocator takes no such settings
  constexpr uintptr_t kBigPage = uintptr_t(2) << 20;
  // Address space only: pages are backed when first written. A quarter of
  // the memory, at most 1 GiB; the heap grows past it in small pages.
  size_t reserve = size_t(1) << 30;
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) reserve = std::min(reserve, size_t(pages) / 4 * size_t(pageSize));
  if (reserve < 16 * kBigPage) return;
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  void* p = std::malloc(reserve);
  if (!p) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p), end = reinterpret_cast<uintptr_t>(sbrk(0));
  // Freed at once: the block merges into the top of the heap, which is kept.
  std::free(p);
  const uintptr_t a = (start + kBigPage - 1) & ~(kBigPage - 1), b = end & ~(kBigPage - 1);
  if (start < end && b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#endif
}

}  // namespace lxcli
