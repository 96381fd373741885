#include "heap_setup.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace lxcli {

void PrepareHeap() {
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
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  // Freed at once: the block merges into the top of the heap, which is kept.
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kBigPage - 1) & ~(kBigPage - 1);
  std::free(p);
  const uintptr_t b = end & ~(kBigPage - 1);
  if (reinterpret_cast<uintptr_t>(p) < end && b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
}

}  // namespace lxcli
